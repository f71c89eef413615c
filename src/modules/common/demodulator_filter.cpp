#include "modules/common/demodulator_filter.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "foundation/Exception.hpp"

namespace vornak {

namespace {

constexpr double twoPi = 6.283185307179586;
constexpr double smallest = 1e-15;

// sqrt(2^(1/n) - 1), as the instruments' documentation states it.
constexpr std::array<double, 8> factors3dB = {1.0,
                                              0.643594252905583,
                                              0.509824528533959,
                                              0.434979442046082,
                                              0.385614256734674,
                                              0.349945779099238,
                                              0.322629065141088,
                                              0.300845030979835};
constexpr std::array<double, 8> factorsNebw = {1.570796326794897, 0.785398163397448, 0.589048622548086,
                                               0.490873852123405, 0.429512264413489, 0.386562922927733,
                                               0.354349660176354, 0.329039104803442};

// -ln(inaccuracy) at which the settling times below were measured.
constexpr std::array<double, 8> breakpoints = {0.5, 1.0, 2.0, 4.0, 8.0, 16.0, 20.0, 30.0};
constexpr std::array<std::array<double, 8>, 8> settling = {{
    {0.5, 1.0, 2.0, 4.0, 8.0, 16.0, 20.0, 30.0},
    {1.358, 2.147, 3.505, 5.937, 10.44, 19.0, 23.19, 33.5},
    {2.261, 3.259, 4.878, 7.631, 12.52, 21.54, 25.89, 36.58},
    {3.182, 4.352, 6.187, 9.208, 14.43, 23.85, 28.35, 39.31},
    {4.114, 5.434, 7.457, 10.71, 16.23, 26.02, 30.65, 41.7},
    {5.054, 6.509, 8.698, 12.17, 17.95, 28.08, 32.83, 44.34},
    {5.999, 7.576, 9.919, 13.58, 19.62, 30.05, 34.92, 46.77},
    {6.948, 8.639, 11.12, 14.97, 21.24, 31.97, 36.95, 48.85},
}};

double factorOf(const std::array<double, 8>& table, std::uint64_t order) {
  if (order == 0) {
    return 1.0;
  }
  if (order > table.size()) {
    QV_THROW(QVAPIException("Illegal order for demodulator."));
  }
  return table[order - 1];
}

// Truncation toward zero; NaN and negative products give 0, and products beyond the range
// saturate, where a plain cast would be undefined.
std::uint64_t truncated(double x) {
  if (!(x >= 1.0)) {
    return 0;
  }
  if (x >= 18446744073709551616.0) {
    return UINT64_MAX;
  }
  return static_cast<std::uint64_t>(x);
}

}  // namespace

double DemodulatorFilter::factor3dB() const { return factorOf(factors3dB, order_); }
double DemodulatorFilter::factorNebw() const { return factorOf(factorsNebw, order_); }

double DemodulatorFilter::tc2bw3dB(double tc) const { return factor3dB() / (twoPi * std::max(tc, smallest)); }
double DemodulatorFilter::bw3dB2tc(double bw) const { return factor3dB() / (twoPi * std::max(bw, smallest)); }
double DemodulatorFilter::tc2nebw(double tc) const { return factorNebw() / (twoPi * std::max(tc, smallest)); }
double DemodulatorFilter::nebw2tc(double nebw) const {
  return factorNebw() / (twoPi * std::max(nebw, smallest));
}
double DemodulatorFilter::bw3dB2nebw(double bw) const { return factorNebw() * bw / factor3dB(); }
double DemodulatorFilter::nebw2bw3dB(double nebw) const { return factor3dB() * nebw / factorNebw(); }

double DemodulatorFilter::inaccuracy2tc(double inaccuracy) const {
  const auto& row = settling[std::clamp<std::uint64_t>(order_, 1, settling.size()) - 1];
  const double v = -std::log(std::max(inaccuracy, smallest));
  const auto k = static_cast<std::size_t>(std::upper_bound(breakpoints.begin(), breakpoints.end(), v) -
                                          breakpoints.begin());
  if (k == 0) {
    return row.front();
  }
  if (k == breakpoints.size()) {
    return row.back();
  }
  const double t = (v - breakpoints[k]) / (breakpoints[k - 1] - breakpoints[k]);
  return row[k] + (row[k - 1] - row[k]) * t;
}

std::uint64_t getSamplesPerPeriod(double frequency, double rate) {
  if (frequency < 2e-7) {
    return 1000;
  }
  const std::uint64_t samples = truncated((1.0 / frequency) * rate);
  return samples == 0 ? 1 : samples;
}

bool allowsOnePeriod(std::uint64_t sampleCount) { return sampleCount >= 1000; }

bool allowsOnePeriod(double frequency, double rate) {
  if (frequency < 2e-7) {
    return true;
  }
  return truncated((1.0 / frequency) * rate) >= 1000;
}

std::uint64_t useNthSamples(std::uint64_t count) { return count / 1000000 + 1; }

std::uint64_t getAdjustedNumberOfSamples(std::uint64_t count) {
  return count <= 1000000 ? count : count / (count / 1000000 + 1);
}

}  // namespace vornak
