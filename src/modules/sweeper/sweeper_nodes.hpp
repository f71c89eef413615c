#pragma once

#include <string>

#include "modules/common/module_param_factory.hpp"

namespace vornak::detail {

// The 28 parameters of the sweep module, in the order the implementations register them.
struct SweeperNodes {
  static const ModuleNode<std::string>& device;
  static const ModuleNode<std::string>& gridNode;
  static const ModuleNode<double>& start;
  static const ModuleNode<double>& stop;
  static const ModuleNode<long long>& loopCount;
  static const ModuleNode<long long>& endless;
  static const ModuleNode<long long>& sampleCount;
  static const ModuleNode<double>& settlingTime;
  static const ModuleNode<double>& settlingTc;
  static const ModuleNode<double>& settlingInaccuracy;
  static const ModuleNode<long long>& xMapping;
  static const ModuleNode<long long>& phaseUnwrap;
  static const ModuleNode<long long>& scan;
  static const ModuleNode<long long>& order;
  static const ModuleNode<double>& bandwidth;
  static const ModuleNode<double>& maxBandwidth;
  static const ModuleNode<long long>& bandwidthOverlap;
  static const ModuleNode<double>& omegaSuppression;
  static const ModuleNode<double>& averagingTc;
  static const ModuleNode<long long>& averagingSample;
  static const ModuleNode<double>& averagingTime;
  static const ModuleNode<long long>& bandwidthControl;
  static const ModuleNode<long long>& sincFilter;
  static const ModuleNode<long long>& clearHistory;
  static const ModuleNode<long long>& historyLength;
  static const ModuleNode<double>& remainingTime;
  static const ModuleNode<long long>& awgControl;
  static const ModuleNode<long long>& filterMode;
};

// Outside the automatic mode a bandwidth of 0 or below has no time constant. Both sweepers
// then switch to the automatic mode with this warning; one that leaves the automatic mode with
// such a bandwidth takes `forcedBandwidth` instead.
inline constexpr const char* nonPositiveBandwidthWarning =
    "Bandwidth is smaller or equal to zero. Will switch to auto bandwidth mode. Set the bandwidth to a positive "
    "value to avoid this message.";
inline constexpr double forcedBandwidth = 10.0;

}  // namespace vornak::detail
