#pragma once

#include <string>
#include <utility>
#include <vector>

#include "device/common/device_family.hpp"
#include "nodes/paths_and_props/pather.hpp"

// Device settings that one block of compensation measurements changes for its duration: the
// constructor writes them, the destructor puts them back, never throws and logs a failed restore
// as a warning. A guard whose constructor failed restores nothing.
namespace vornak {

class ClientSession;

namespace detail {

// Switches the JN family's voltage input off (other families: nothing).
class DisableInputVoltage {
public:
  DisableInputVoltage(DeviceFamily family, const std::string& device, ClientSession& session);
  ~DisableInputVoltage();
  DisableInputVoltage(const DisableInputVoltage&) = delete;
  DisableInputVoltage& operator=(const DisableInputVoltage&) = delete;

private:
  std::string path_;
  ClientSession& session_;
  bool switchedOff_ = false;
};

// Two-terminal measurement; four-terminal again afterwards.
class Set2TMode {
public:
  Set2TMode(const std::string& device, ClientSession& session);
  ~Set2TMode();
  Set2TMode(const Set2TMode&) = delete;
  Set2TMode& operator=(const Set2TMode&) = delete;

private:
  std::string path_;
  ClientSession& session_;
};

// Manual current range with automatic voltage range; automatic input ranges again afterwards.
class SetCurrentManualVoltageAuto {
public:
  SetCurrentManualVoltageAuto(const std::string& device, ClientSession& session);
  ~SetCurrentManualVoltageAuto();
  SetCurrentManualVoltageAuto(const SetCurrentManualVoltageAuto&) = delete;
  SetCurrentManualVoltageAuto& operator=(const SetCurrentManualVoltageAuto&) = delete;

private:
  ClientSession& session_;
  Pather pather_;
};

// The frequency limits of the minimum current ranges that an open measurement needs; the
// instrument's own limits again afterwards.
class SetOpenFreqLimits {
public:
  using Limits = std::vector<std::pair<double, double>>;

  SetOpenFreqLimits(const std::string& device, ClientSession& session);
  ~SetOpenFreqLimits();
  SetOpenFreqLimits(const SetOpenFreqLimits&) = delete;
  SetOpenFreqLimits& operator=(const SetOpenFreqLimits&) = delete;

  void saveOriginalLimits();
  void restoreOriginalLimits();

private:
  ClientSession& session_;
  Pather pather_;
  // Pairs (current range, frequency) as read from the instrument.
  Limits freqLimit4T_;
  Limits freqLimit2T_;
};

}  // namespace detail
}  // namespace vornak
