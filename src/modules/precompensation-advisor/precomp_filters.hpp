#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace vornak::detail {

// The precompensation chain of an AWG output as the hardware computes it (block-wise models
// in its number formats, the forward direction) and as exact linear filters (whose inverses
// give the backward direction). fs is the sampling frequency in Hz.

// Block length of the block-wise models and the interleave of the exponential model.
inline constexpr std::size_t kSamplesPerCycle = 8;
inline constexpr std::size_t kExpFilterInterleave = 2;
inline constexpr std::size_t kFirCoefficientCount = 40;
// The bounce correction reaches back at most this many samples.
inline constexpr double kMaxBounceSamples = 248.0;

// A linear filter numerator(z^-1) / denominator(z^-1).
struct FilterCoefficients {
  std::vector<double> denominator;
  std::vector<double> numerator;
};

// Half away from zero, as the hardware tools round.
double roundHalfAway(double v);
// The nearest value m / 2^s of the 18-bit mantissa format with shift 17, 21, 25 or 29 (the
// finer shifts for smaller magnitudes). NaN gives 0; infinities saturate.
double roundtoFPGA(double x);
// x on the grid 2^-n.
double RoundToQNotation(double x, int n);

// (alpha, gain) of one exponential filter, and the setting that such values represent.
std::pair<double, double> calcExpFilterParams(double timeConstant, double amplitude, double fs);
std::pair<double, double> calcExpFilterParamsReverse(double alpha, double gain, double fs);
double calcHighPFilterParam(double timeConstant, double fs);
double calcHighPFilterParamReverse(double c, double fs);
// The high-pass time constant the hardware realises for a setting.
double snapHighPassTimeConstant(double timeConstant, double fs);
// The bounce delay in whole samples (0 ... 248) and its time.
double snapBounceDelay(double delay, double fs);
// The FIR coefficients as the hardware holds them: 40 of them on the grid 2^-15 in [-4, 4].
std::vector<double> snapFirCoefficients(std::vector<double> coefficients);

// Samples between two questions to a `stop` function in a pass over a signal: a few
// milliseconds of work.
inline constexpr std::size_t kStopStretch = std::size_t{1} << 14;

// Signals of the longest kind are built, copied and filled stretch by stretch too: any of these
// takes tens of milliseconds. None when `stop` answers true first.
template <class Value>
std::optional<std::vector<double>> generateInStretches(std::size_t n, Value value, const std::function<bool()>& stop) {
  std::vector<double> signal;
  signal.reserve(n);
  for (std::size_t at = 0; at < n; at += kStopStretch) {
    if (stop && stop()) {
      return std::nullopt;
    }
    const std::size_t end = std::min(n, at + kStopStretch);
    for (std::size_t j = at; j < end; ++j) {
      signal.push_back(value(j));
    }
  }
  return signal;
}
std::optional<std::vector<double>> copyInStretches(const std::vector<double>& signal,
                                                   const std::function<bool()>& stop);
std::optional<std::vector<double>> zerosInStretches(std::size_t n, const std::function<bool()>& stop);

// Forward, block-wise models, in place. A long signal is filtered in stretches: once `stop`
// answers true the pass ends, leaving the signal part-way, for a caller that discards it.
void applyHPCFilter(std::vector<double>& signal, double timeConstant, double fs,
                    const std::function<bool()>& stop = {});
void applyBounceFilter(std::vector<double>& signal, double delay, double amplitude, double fs,
                       const std::function<bool()>& stop = {});
void applyExpFilter(std::vector<double>& signal, double timeConstant, double amplitude, double fs,
                    const std::function<bool()>& stop = {});

// Linear models.
FilterCoefficients expFilterLinCoeff(double timeConstant, double amplitude, double fs);
FilterCoefficients highPassLinCoeff(double timeConstant, double fs);
FilterCoefficients bounceLinCoeff(double delay, double amplitude, double fs);
FilterCoefficients firLinCoeff(const std::vector<double>& coefficients);

// Direct-form recursive filter with zero initial conditions, in place; a denominator starting
// with 0 acts as if it started with 1, any other first element normalises both vectors. A
// long signal is filtered in stretches: once `stop` answers true the signal is left as it was.
void applyLinearFilter(std::vector<double> denominator, std::vector<double> numerator, std::vector<double>& signal,
                       const std::function<bool()>& stop = {});

}  // namespace vornak::detail
