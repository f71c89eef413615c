#pragma once

#include <cstdint>

namespace vornak {

// Conversions between time constant, 3 dB bandwidth and noise-equivalent bandwidth of the
// demodulators' low-pass filter, a cascade of `order` identical first-order stages, and the
// time a step needs to settle. Time constants are in seconds, bandwidths in hertz. Order 0
// acts as a single stage with both bandwidth factors 1.
class DemodulatorFilter {
public:
  // The order is checked by the conversions, not here.
  explicit DemodulatorFilter(std::uint64_t order) : order_(order) {}

  std::uint64_t order() const noexcept { return order_; }

  // QVAPIException "Illegal order for demodulator." for an order above 8.
  double factor3dB() const;
  double factorNebw() const;

  // Arguments below 1e-15 (zero, negative) count as 1e-15.
  double tc2bw3dB(double tc) const;
  double bw3dB2tc(double bw) const;
  double tc2nebw(double tc) const;
  double nebw2tc(double nebw) const;
  double bw3dB2nebw(double bw) const;
  double nebw2bw3dB(double nebw) const;
  // Time constants until a step has settled to the relative inaccuracy; interpolated in a
  // table over -ln(inaccuracy). Orders above 8 settle like order 8.
  double inaccuracy2tc(double inaccuracy) const;

private:
  std::uint64_t order_;
};

// Samples of a demodulator stream at `rate` in one period of `frequency`; 1000 for frequencies
// below 2e-7 Hz, at least 1.
std::uint64_t getSamplesPerPeriod(double frequency, double rate);
bool allowsOnePeriod(std::uint64_t sampleCount);
bool allowsOnePeriod(double frequency, double rate);
// The step with which a run of `count` samples is thinned to about a million at most.
std::uint64_t useNthSamples(std::uint64_t count);
// The samples left of `count` after thinning with useNthSamples.
std::uint64_t getAdjustedNumberOfSamples(std::uint64_t count);

}  // namespace vornak
