/*
 * Evaluates transfer functions at complex points and turns the values into frequency responses.
 * freqresp maps each frequency to a point with pointFor, which picks the imaginary axis or the
 * unit circle from the sampling time, and evalfr multiplies the delay factor by the result of
 * evaluate_rational; bode splits those values into magnitude and phase. freqs and freqz go through
 * freq instead, which takes the domain from its caller and calls evaluate_rational directly, so no
 * delay factor is applied there.
 */
#include <cmath>
#include <limits>
#include <numbers>

#include "qvControlSystems/transfer_fn.hpp"
#include "utils/float_compare.hpp"

namespace vornak::control {

using utils::floatEqual;

namespace {

constexpr double kTwoPi = 6.283185307179586;

bool negligible(const std::vector<double>& v) {
  return std::all_of(v.begin(), v.end(), [](double c) {
    return std::abs(c) < std::numeric_limits<double>::epsilon();
  });
}

// Returned where the denominator vanishes. The real part is positive infinity, and bandwidth
// compares the result of dcgain with exactly that value.
const std::complex<double> kInfinity{std::numeric_limits<double>::infinity(), 0.0};

// A sampling time of zero marks a continuous system and gives s = j omega; otherwise the point is
// z = exp(j omega T). With T = 0.1 and omega = 10 pi the angle is pi and the point is z = -1.
std::complex<double> pointFor(const TransferFn& tf, double omega) {
  if (floatEqual(tf.properties.samplingTime, 0.0)) {
    return {0.0, omega};
  }
  const double angle = omega * tf.properties.samplingTime;
  return {std::cos(angle), std::sin(angle)};
}

FrequencyResponse freq(const TransferFn& tf, std::vector<double> frequencies, bool continuous,
                       bool inHertz) {
  std::vector<double> num = tf.numerator;
  std::vector<double> den = tf.denominator;
  if (!continuous) {
    // Lowest power of z first, that is the highest power of 1/z.
    std::reverse(num.begin(), num.end());
    std::reverse(den.begin(), den.end());
  }
  const TransferFn rebuilt(num, den, tf.properties);
  const double scale = inHertz ? kTwoPi : 1.0;
  FrequencyResponse result;
  result.values.reserve(frequencies.size());
  for (double f : frequencies) {
    // On the imaginary axis at +j theta like every other response; on the unit circle at
    // exp(-j theta) for the reversed coefficients, which is the value at exp(+j theta).
    const double theta = f * scale;
    const std::complex<double> x =
        continuous ? std::complex<double>{0.0, theta}
                   : std::complex<double>{std::cos(theta), -std::sin(theta)};
    result.values.push_back(evaluate_rational(rebuilt.numerator, rebuilt.denominator, x));
  }
  // Moved only now because the loop still reads the vector. The caller gets the frequencies back
  // in the unit it passed, without the scale.
  result.frequencies = std::move(frequencies);
  return result;
}

}  // namespace

std::complex<double> evaluate_rational(std::vector<double> numerator,
                                       std::vector<double> denominator, std::complex<double> x) {
  // Tested before the denominator, so a zero numerator over a zero denominator yields 0 and not
  // infinity.
  if (numerator.empty() || negligible(numerator)) {
    return {0.0, 0.0};
  }
  if (denominator.empty() || negligible(denominator)) {
    return kInfinity;
  }
  const auto n = static_cast<std::int32_t>(numerator.size());
  const auto m = static_cast<std::int32_t>(denominator.size());
  auto dropLeadingZeros = [](std::vector<double>& v) {
    auto first = std::find_if(v.begin(), v.end(), [](double c) { return !floatEqual(c, 0.0); });
    v.erase(v.begin(), first);
  };
  dropLeadingZeros(numerator);
  dropLeadingZeros(denominator);
  const std::int32_t k = m - n;
  std::complex<double> factor{1.0, 0.0};
  if (k != 0) {
    const std::complex<double> logx{std::log(std::abs(x)), std::atan2(x.imag(), x.real())};
    factor = std::exp(static_cast<double>(k) * logx);
  }
  auto horner = [&x](const std::vector<double>& v) {
    // Coefficients run from the highest power down: {1, 2, 3} at x = 2 goes 1, then 1 * 2 + 2 = 4,
    // then 4 * 2 + 3 = 11.
    std::complex<double> value{v.front(), 0.0};
    for (std::size_t i = 1; i < v.size(); ++i) {
      value = value * x + v[i];
    }
    return value;
  };
  const std::complex<double> N = horner(numerator);
  const std::complex<double> D = horner(denominator);
  if (floatEqual(D.real(), 0.0) && floatEqual(D.imag(), 0.0)) {
    return kInfinity;
  }
  return factor * N / D;
}

// The delay contributes exp(-delay s) in continuous time and z^-delay in discrete time, so a
// discrete delay counts samples. Taking the power through the logarithm also admits fractional
// delays; a delay of 2 at z = j gives exp(-j pi) = -1.
std::complex<double> evalfr(const TransferFn& tf, std::complex<double> s) {
  const double delay = tf.properties.delay;
  std::complex<double> e;
  if (floatEqual(tf.properties.samplingTime, 0.0)) {
    e = std::exp(std::complex<double>{-delay * s.real(), -delay * s.imag()});
  } else {
    // The logarithm below has no finite value at z = 0, so the origin returns first.
    if (floatEqual(s.real(), 0.0) && floatEqual(s.imag(), 0.0)) {
      return kInfinity;
    }
    const std::complex<double> logs{std::log(std::abs(s)), std::atan2(s.imag(), s.real())};
    e = std::exp(-delay * logs);
  }
  return e * evaluate_rational(tf.numerator, tf.denominator, s);
}

std::vector<std::complex<double>> freqresp(const TransferFn& tf,
                                           const std::vector<double>& frequencies, bool inHertz) {
  const double scale = inHertz ? kTwoPi : 1.0;
  std::vector<std::complex<double>> result;
  result.reserve(frequencies.size());
  for (double f : frequencies) {
    result.push_back(evalfr(tf, pointFor(tf, f * scale)));
  }
  return result;
}

BodeResponse bode(const TransferFn& tf, const std::vector<double>& frequencies, bool inHertz) {
  BodeResponse result;
  result.magnitude.reserve(frequencies.size());
  result.phase.reserve(frequencies.size());
  for (const auto& h : freqresp(tf, frequencies, inHertz)) {
    // Magnitudes are plain ratios, not decibels. Phases are radians between -pi and pi and are not
    // unwrapped, so a steadily falling phase shows jumps of 2 pi.
    result.magnitude.push_back(std::hypot(h.real(), h.imag()));
    result.phase.push_back(std::atan2(h.imag(), h.real()));
  }
  return result;
}

BodeResponse bode(const TransferFn& tf, bool inHertz) {
  std::vector<double> grid;
  if (!floatEqual(tf.properties.samplingTime, 0.0)) {
    grid = linspace(0.0, std::numbers::pi / tf.properties.samplingTime, 512);
  }
  return bode(tf, grid, inHertz);
}

FrequencyResponse freqs(const TransferFn& tf, std::vector<double> frequencies, bool inHertz) {
  return freq(tf, std::move(frequencies), true, inHertz);
}

FrequencyResponse freqz(const TransferFn& tf, std::vector<double> frequencies, bool inHertz) {
  return freq(tf, std::move(frequencies), false, inHertz);
}

}  // namespace vornak::control
