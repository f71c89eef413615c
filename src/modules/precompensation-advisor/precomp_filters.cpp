/*
 * Maps filter settings to values the hardware can represent and runs the filters over signals. The
 * snap functions and calcExpFilterParams round settings onto the hardware grids, and the reverse
 * functions turn register values back into settings. The high-pass, bounce and exponential passes
 * rewrite a signal in place, while the LinCoeff functions yield coefficients for the general
 * recursion in applyLinearFilter. No state outlives a call.
 */
#include "modules/precompensation-advisor/precomp_filters.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vornak::detail {

namespace {

// The largest double below 0.5. Adding a full 0.5 to 0.49999999999999994 would round up to 1.0 and
// truncate to 1; with this constant that input gives 0, while 0.5 itself still gives 1.
constexpr double kJustBelowHalf = 0.49999999999999994;
constexpr double kMantissaMax = 131071.0;
constexpr double kMantissaMin = -131072.0;
constexpr double kFirLimit = 4.0;
constexpr int kFirFractionBits = 15;
constexpr double kMinHighPassTimeConstant = 2.083e-10;
// The high-pass register holds 1 / (2 fs tau) down to one step of the finest shift.
constexpr double kMaxHighPassCycles = 268440000.0;
constexpr double kMinExpAmplitude = -0.999999;

// Samples of a delay, as an unsigned count no larger than `limit`.
std::size_t delaySamples(double delay, double fs, double limit) {
  const double n = roundHalfAway(delay * fs);
  // Written as a negation so that NaN lands here too, together with zero and negative delays.
  if (!(n > 0.0)) {
    return 0;
  }
  return static_cast<std::size_t>(std::min(n, limit));
}

}  // namespace

double roundHalfAway(double v) {
  if (v > 0.0) {
    return std::trunc(v + kJustBelowHalf);
  }
  if (v < 0.0) {
    return std::trunc(v - kJustBelowHalf);
  }
  return v;
}

double roundtoFPGA(double x) {
  if (std::isnan(x)) {
    return 0.0;
  }
  const double a = std::abs(x);
  int shift = 17;
  if (a != 0.0) {
    // Every four powers of two below 1 earn four more fraction bits, up to twelve. For 0.01, -log2
    // is 6.64, its floor 6 and a quarter of that truncates to 1, so the shift is 21 and the result
    // 20972 / 2^21.
    const double e = std::clamp(std::trunc(std::floor(-std::log2(a)) * 0.25), 0.0, 3.0);
    shift = 17 + 4 * static_cast<int>(e);
  }
  const double scale = std::ldexp(1.0, shift);
  double m = roundHalfAway(x * scale);
  // The range is not symmetric: 1.0 scales to 131072 and saturates to 131071 / 131072, whereas
  // -1.0 stays exact.
  m = std::min(m, kMantissaMax);
  if (m < -kMantissaMax) {
    m = kMantissaMin;
  }
  return m / scale;
}

double RoundToQNotation(double x, int n) {
  const double scale = std::ldexp(1.0, n);
  return roundHalfAway(x * scale) / scale;
}

std::pair<double, double> calcExpFilterParams(double timeConstant, double amplitude, double fs) {
  double A = amplitude;
  if (std::isnan(A)) {
    A = 0.0;
  }
  // Keeps 1 + A above zero, as both the exponent and the gain divide by it.
  if (A <= kMinExpAmplitude) {
    A = kMinExpAmplitude;
  }
  const double t = std::max(timeConstant, 1e-32);
  const double g = std::exp(-1.0 / (t * fs * (1.0 + A)));
  const double d = 1.0 - g;
  const double M = 2.0 * static_cast<double>(kSamplesPerCycle);
  const double dc = std::min(d, 0.999999);
  // roundtoFPGA ends at -1, so alpha cannot exceed 1 / M = 1/16. When t * fs * (1 + A) is 1, d is
  // 0.632 and r about -10.1, so alpha and s become 1/16; when it is 100, d is 0.00995 and is not
  // clipped.
  const double r = -M * dc;
  const double s = r < -1.0 ? 1.0 / M : dc;
  const double v = std::max(r, -1.0);
  const double den = A > 0.0 ? (1.0 + A) - s : (1.0 - s) * (1.0 + A);
  double alpha = roundtoFPGA(v) / (-M);
  if (alpha == 0.0) {
    alpha = 1.0 / M;
  }
  const double gain = roundtoFPGA(A / den);
  return {alpha, gain};
}

// Solves the two gain formulas of calcExpFilterParams for A; the gain has the sign of A, which
// selects the branch. A gain from roundtoFPGA is at most 131071 / 131072, so 1 - k is not zero.
std::pair<double, double> calcExpFilterParamsReverse(double alpha, double k, double fs) {
  const double A = k < 0.0 ? k * (1.0 - alpha) / (alpha * k + 1.0 - k) : k * (1.0 - alpha) / (1.0 - k);
  const double tau = -1.0 / ((1.0 + A) * fs * std::log(1.0 - alpha));
  return {tau, A};
}

double calcHighPFilterParam(double timeConstant, double fs) { return 2.0 * fs * timeConstant; }

double calcHighPFilterParamReverse(double c, double fs) { return c / (2.0 * fs); }

double snapHighPassTimeConstant(double timeConstant, double fs) {
  // The upper bound keeps g from rounding to 0, which is divided by below. For 1 us at 1 GHz, g is
  // 0.0005, held as 16777 / 2^25, and the result is about 1.0000129 us.
  const double tc = std::min(std::max(timeConstant, kMinHighPassTimeConstant), kMaxHighPassCycles / fs);
  const double g = 1.0 / calcHighPFilterParam(tc, fs);
  return calcHighPFilterParamReverse(1.0 / roundtoFPGA(g), fs);
}

double snapBounceDelay(double delay, double fs) {
  return static_cast<double>(delaySamples(delay, fs, kMaxBounceSamples)) / fs;
}

std::vector<double> snapFirCoefficients(std::vector<double> c) {
  c.resize(kFirCoefficientCount, 0.0);
  for (double& v : c) {
    if (std::isnan(v)) {
      v = 0.0;
    } else if (v > kFirLimit) {
      v = kFirLimit;
    } else if (v < -kFirLimit) {
      v = -kFirLimit;
    } else {
      v = RoundToQNotation(v, kFirFractionBits);
    }
  }
  return c;
}

std::optional<std::vector<double>> copyInStretches(const std::vector<double>& signal,
                                                   const std::function<bool()>& stop) {
  std::vector<double> copy;
  copy.reserve(signal.size());
  for (std::size_t at = 0; at < signal.size(); at += kStopStretch) {
    if (stop && stop()) {
      return std::nullopt;
    }
    const auto end = static_cast<std::ptrdiff_t>(std::min(signal.size(), at + kStopStretch));
    copy.insert(copy.end(), signal.begin() + static_cast<std::ptrdiff_t>(at), signal.begin() + end);
  }
  return copy;
}

std::optional<std::vector<double>> zerosInStretches(std::size_t n, const std::function<bool()>& stop) {
  std::vector<double> zeros;
  zeros.reserve(n);
  for (std::size_t at = 0; at < n; at += kStopStretch) {
    if (stop && stop()) {
      return std::nullopt;
    }
    zeros.resize(std::min(n, at + kStopStretch), 0.0);
  }
  return zeros;
}

void applyHPCFilter(std::vector<double>& f, double timeConstant, double fs, const std::function<bool()>& stop) {
  const double k = 1.0 / (2.0 * timeConstant * fs);
  double sum = 0.0;
  const std::size_t n = f.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i % kStopStretch == 0 && stop && stop()) {
      return;
    }
    // The hardware accumulates a whole block before it corrects any of its samples.
    if (i % kSamplesPerCycle == 0) {
      for (std::size_t j = i; j < std::min(n, i + kSamplesPerCycle); ++j) {
        sum += f[j];
      }
    }
    const double x = f[i];
    // The sum already covers the whole block, so overwriting f[i] cannot disturb it. For a step of
    // ones the first eight samples all become 1 + 15k, a value the model of highPassLinCoeff
    // reaches only at the eighth sample.
    f[i] = x + k * (2.0 * sum - x);
  }
}

void applyBounceFilter(std::vector<double>& f, double delay, double amplitude, double fs,
                       const std::function<bool()>& stop) {
  const std::size_t n = delaySamples(delay, fs, static_cast<double>(f.size()));
  // The echo is taken from this unfiltered copy; reading f instead would feed earlier echoes back
  // in. A delay as long as the signal or longer leaves it unchanged.
  const std::vector<double> o = f;
  for (std::size_t i = n; i < f.size(); ++i) {
    if ((i - n) % kStopStretch == 0 && stop && stop()) {
      return;
    }
    f[i] = o[i] + amplitude * o[i - n];
  }
}

void applyExpFilter(std::vector<double>& f, double tau, double A, double fs, const std::function<bool()>& stop) {
  const double g = std::exp(-1.0 / (fs * tau * (1.0 + A)));
  const double k = A >= 0.0 ? A / (A + g) : A / (g * (1.0 + A));
  const double alphaQ =
      roundtoFPGA(static_cast<double>(kExpFilterInterleave * kSamplesPerCycle) * (1.0 - g));
  const double kQ = roundtoFPGA(k);
  const std::size_t n = f.size();
  const std::size_t blocks = (n + kSamplesPerCycle - 1) / kSamplesPerCycle;
  // The block means are taken before the filter pass, because that pass overwrites the samples
  // they come from.
  std::vector<double> means(blocks, 0.0);
  for (std::size_t b = 0; b < blocks; ++b) {
    if (b % kStopStretch == 0 && stop && stop()) {
      return;
    }
    const std::size_t first = b * kSamplesPerCycle;
    const std::size_t last = std::min(n, first + kSamplesPerCycle);
    double sum = 0.0;
    for (std::size_t i = first; i < last; ++i) {
      sum += f[i];
    }
    means[b] = sum / static_cast<double>(last - first);
  }
  double state[kExpFilterInterleave] = {0.0, 0.0};
  for (std::size_t i = 0; i < n; ++i) {
    if (i % kStopStretch == 0 && stop && stop()) {
      return;
    }
    const std::size_t b = i / kSamplesPerCycle;
    double& st = state[b % kExpFilterInterleave];
    if (i % kSamplesPerCycle == 0) {
      // Each state is updated on every second block, from the two blocks before it. For a step of
      // ones, block 0 sees a state of 0, block 1 moves its state to alphaQ / 2 and block 2 moves
      // the other one to alphaQ.
      const double m1 = b >= 1 ? means[b - 1] : 0.0;
      const double m2 = b >= 2 ? means[b - 2] : 0.0;
      st += alphaQ * ((m1 + m2) / 2.0 - st);
    }
    f[i] += kQ * (st - f[i]);
  }
}

// Built from the rounded alpha and gain. Numerator and denominator both sum to alpha, so a
// constant signal settles at its own value.
FilterCoefficients expFilterLinCoeff(double timeConstant, double amplitude, double fs) {
  const auto [alpha, k] = calcExpFilterParams(timeConstant, amplitude, fs);
  return {{1.0, -(1.0 - alpha)}, {k * alpha + 1.0 - k, -(1.0 - k) * (1.0 - alpha)}};
}

FilterCoefficients highPassLinCoeff(double timeConstant, double fs) {
  const double q = 2.0 * timeConstant * fs;
  return {{1.0, -1.0}, {(1.0 + q) / q, (1.0 - q) / q}};
}

FilterCoefficients bounceLinCoeff(double delay, double amplitude, double fs) {
  const std::size_t n = delaySamples(delay, fs, kMaxBounceSamples);
  FilterCoefficients c{{1.0}, std::vector<double>(n + 1, 0.0)};
  c.numerator[0] = 1.0;
  // Added rather than assigned, so that a delay of 0 samples gives the single coefficient 1 +
  // amplitude.
  c.numerator[n] += amplitude;
  return c;
}

// The 40 coefficients of snapFirCoefficients expand to 8 + 2 * 32 = 72 taps.
FilterCoefficients firLinCoeff(const std::vector<double>& coefficients) {
  FilterCoefficients c{{1.0}, {}};
  for (std::size_t i = 0; i < coefficients.size(); ++i) {
    c.numerator.push_back(coefficients[i]);
    // From the ninth on, each coefficient acts on two consecutive samples.
    if (i >= kSamplesPerCycle) {
      c.numerator.push_back(coefficients[i]);
    }
  }
  return c;
}

void applyLinearFilter(std::vector<double> a, std::vector<double> b, std::vector<double>& x,
                       const std::function<bool()>& stop) {
  if (!a.empty() && a[0] != 1.0 && a[0] != 0.0) {
    // Copied first, since the loop overwrites a[0] with 1 in its first step.
    const double a0 = a[0];
    for (double& v : a) {
      v /= a0;
    }
    for (double& v : b) {
      v /= a0;
    }
  }
  const std::size_t n = x.size();
  // The output needs its own vector: the sums read past inputs from x and past outputs from y, and
  // x must stay intact if the pass is stopped.
  std::vector<double> y(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    // Up to a few hundred coefficients: a stretch takes a few milliseconds.
    if (i % kStopStretch == 0 && stop && stop()) {
      return;
    }
    double acc = 0.0;
    const std::size_t nb = std::min(b.size(), i + 1);
    for (std::size_t j = 0; j < nb; ++j) {
      acc += b[j] * x[i - j];
    }
    const std::size_t na = std::min(a.size(), i + 1);
    for (std::size_t k = 1; k < na; ++k) {
      acc -= a[k] * y[i - k];
    }
    // A decaying tail would otherwise run into subnormal numbers, which the processor computes
    // a hundred times slower, for the rest of a long signal.
    y[i] = std::abs(acc) < std::numeric_limits<double>::min() ? 0.0 : acc;
  }
  x = std::move(y);
}

}  // namespace vornak::detail
