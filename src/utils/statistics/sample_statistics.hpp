#pragma once

#include <cstdint>
#include <functional>

#include "qvInterface/qvCore/qvTypes.h"
#include "utils/statistics/statistics.hpp"

// Statistics of instrument samples, split into their signals, with amplitude and phase derived
// from the x/y (or real/imaginary) pair. With unwrapping, the phase accumulates multiples of
// 2 pi whenever consecutive phases jump by more than pi, so samples must arrive in time order.
namespace vornak::detail {

class DemodStatistics {
public:
  explicit DemodStatistics(bool unwrap);

  // Samples whose x or y is NaN are ignored as a whole.
  void addSample(const QVDemodSample& sample);

  Statistics& x() { return x_; }
  Statistics& y() { return y_; }
  Statistics& frequency() { return frequency_; }
  Statistics& phase() { return phase_; }
  Statistics& r() { return r_; }
  Statistics& atan() { return atan_; }
  Statistics& auxIn0() { return auxIn0_; }
  Statistics& auxIn1() { return auxIn1_; }
  std::size_t size() const { return x_.size(); }

private:
  Statistics x_;
  Statistics y_;
  Statistics frequency_;
  Statistics phase_;
  Statistics r_;
  Statistics atan_;
  Statistics auxIn0_;
  Statistics auxIn1_;
  std::function<double(double)> phaseTransform_;
};

class AuxInStatistics {
public:
  // NaN values are taken as they are.
  void addSample(const QVAuxInSample& sample);

  Statistics& ch0() { return ch0_; }
  Statistics& ch1() { return ch1_; }
  std::size_t size() const { return ch0_.size(); }

private:
  Statistics ch0_;
  Statistics ch1_;
};

class ImpedanceStatistics {
public:
  explicit ImpedanceStatistics(bool unwrap);

  // Samples whose real or imaginary part is NaN are ignored as a whole.
  void addSample(const QVImpedanceSample& sample);

  Statistics& realz() { return realz_; }
  Statistics& imagz() { return imagz_; }
  Statistics& frequency() { return frequency_; }
  Statistics& phase() { return phase_; }
  Statistics& absz() { return absz_; }
  Statistics& atanz() { return atanz_; }
  Statistics& param0() { return param0_; }
  Statistics& param1() { return param1_; }
  Statistics& drive() { return drive_; }
  Statistics& bias() { return bias_; }
  // The OR of the flags of every sample taken.
  std::uint64_t flags() const { return flags_; }
  std::size_t size() const { return realz_.size(); }

private:
  Statistics realz_;
  Statistics imagz_;
  Statistics frequency_;
  Statistics phase_;
  Statistics absz_;
  Statistics atanz_;
  Statistics param0_;
  Statistics param1_;
  Statistics drive_;
  Statistics bias_;
  std::uint64_t flags_ = 0;
  std::function<double(double)> phaseTransform_;
};

}  // namespace vornak::detail
