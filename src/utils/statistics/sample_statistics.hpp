#pragma once

#include <cstdint>
#include <optional>

#include "qvTypes.h"
#include "utils/statistics/phase_unwrapper.hpp"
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
  const Statistics& x() const { return x_; }
  Statistics& y() { return y_; }
  const Statistics& y() const { return y_; }
  Statistics& frequency() { return frequency_; }
  const Statistics& frequency() const { return frequency_; }
  Statistics& phase() { return phase_; }
  const Statistics& phase() const { return phase_; }
  Statistics& r() { return r_; }
  const Statistics& r() const { return r_; }
  Statistics& atan() { return atan_; }
  const Statistics& atan() const { return atan_; }
  Statistics& auxIn0() { return auxIn0_; }
  const Statistics& auxIn0() const { return auxIn0_; }
  Statistics& auxIn1() { return auxIn1_; }
  const Statistics& auxIn1() const { return auxIn1_; }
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
  // Engaged when the phase is unwrapped.
  std::optional<PhaseUnwrapper> phaseUnwrapper_;
};

// Statistics of the demodulator vectors of the WQT family: blocks of raw (x, y) integer pairs
// that the vector's extra header scales.
class WqtDemodStatistics {
public:
  explicit WqtDemodStatistics(bool unwrap);

  // Takes every pair of the vector, scaled by its header's factor; NaN is not filtered.
  template <class WqtDemodulatorVector>
  void addVectorData(const WqtDemodulatorVector& vector) {
    const auto view = vector.getXyView();
    const double scale = vector.extraHeader().scaling;
    for (std::size_t i = 0; i < view.count; ++i) {
      addPair(view.pairs[i].x, view.pairs[i].y, scale);
    }
  }
  void addPair(std::int64_t rawX, std::int64_t rawY, double scale);

  Statistics& x() { return x_; }
  const Statistics& x() const { return x_; }
  Statistics& y() { return y_; }
  const Statistics& y() const { return y_; }
  Statistics& r() { return r_; }
  const Statistics& r() const { return r_; }
  Statistics& atan() { return atan_; }
  const Statistics& atan() const { return atan_; }
  std::size_t size() const { return x_.size(); }

private:
  Statistics x_;
  Statistics y_;
  Statistics r_;
  Statistics atan_;
  // Engaged when the phase is unwrapped.
  std::optional<PhaseUnwrapper> phaseUnwrapper_;
};

class AuxInStatistics {
public:
  // NaN values are taken as they are.
  void addSample(const QVAuxInSample& sample);

  Statistics& ch0() { return ch0_; }
  const Statistics& ch0() const { return ch0_; }
  Statistics& ch1() { return ch1_; }
  const Statistics& ch1() const { return ch1_; }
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
  const Statistics& realz() const { return realz_; }
  Statistics& imagz() { return imagz_; }
  const Statistics& imagz() const { return imagz_; }
  Statistics& frequency() { return frequency_; }
  const Statistics& frequency() const { return frequency_; }
  Statistics& phase() { return phase_; }
  const Statistics& phase() const { return phase_; }
  Statistics& absz() { return absz_; }
  const Statistics& absz() const { return absz_; }
  Statistics& atanz() { return atanz_; }
  const Statistics& atanz() const { return atanz_; }
  Statistics& param0() { return param0_; }
  const Statistics& param0() const { return param0_; }
  Statistics& param1() { return param1_; }
  const Statistics& param1() const { return param1_; }
  Statistics& drive() { return drive_; }
  const Statistics& drive() const { return drive_; }
  Statistics& bias() { return bias_; }
  const Statistics& bias() const { return bias_; }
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
  // Engaged when the phase is unwrapped.
  std::optional<PhaseUnwrapper> phaseUnwrapper_;
};

}  // namespace vornak::detail
