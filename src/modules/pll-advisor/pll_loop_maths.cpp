/*
 * Builds discrete transfer functions as coefficient lists and evaluates them on the unit circle to
 * get gain, phase, bandwidth and phase margin. PllModel multiplies the stage polynomials into the
 * open loop and derives the closed loop from that. Each response runs from responseAtHz into
 * inverseZRatioAt, which trims zero coefficients and picks the variable for Horner's rule. A chain
 * combines such responses into one magnitude and phase, which closedLoop can overwrite with the
 * closed-loop values. The crossover functions hand a magnitude to searchBelow, and bandwidth and
 * margin build on the frequency it returns.
 */
#include "modules/pll-advisor/pll_loop_maths.hpp"

#include <algorithm>
#include <cmath>

#include "modules/common/demodulator_filter.hpp"
#include "utils/float_compare.hpp"

namespace vornak::detail {

namespace {

using Complex = std::complex<double>;
using utils::floatEqual;

constexpr double kPi = 3.141592653589793;
// -3 dB as an amplitude ratio, 10^(-3/20); slightly above 1/sqrt(2).
constexpr double kBandwidthLevel = 0.7079457843841379;

bool isZero(double v) { return floatEqual(v, 0.0); }

// Keeps the slice from the first to the last non-zero coefficient; returns the index of the
// last one in the list as passed in, or -1 for an all-zero list (which is emptied).
long polyTrim(std::vector<double>& v) {
  // The tail goes first, so that the size left gives the index of the last non-zero coefficient;
  // erasing the front first would shift it. {0, 3, 0, 5, 0} becomes {3, 0, 5} and returns 3.
  while (!v.empty() && isZero(v.back())) {
    v.pop_back();
  }
  if (v.empty()) {
    return -1;
  }
  const auto n = static_cast<long>(v.size());
  auto first = std::find_if(v.begin(), v.end(), [](double c) { return !isZero(c); });
  v.erase(v.begin(), first);
  return n - 1;
}

// Reverses and trims; returns the number of trailing zeros of the list as passed in.
long ipolyTrim(std::vector<double>& v) {
  std::reverse(v.begin(), v.end());
  const auto leading = std::find_if(v.begin(), v.end(), [](double c) { return !isZero(c); });
  const long dropped = leading == v.end() ? 0 : static_cast<long>(leading - v.begin());
  polyTrim(v);
  return dropped;
}

long leadingZeros(const std::vector<double>& v) {
  const auto first = std::find_if(v.begin(), v.end(), [](double c) { return !isZero(c); });
  return first == v.end() ? 0 : static_cast<long>(first - v.begin());
}

// The first coefficient belongs to the highest power: {2, 3, 4} gives 2x^2 + 3x + 4. An empty list
// gives 0.
Complex horner(const std::vector<double>& v, Complex x) {
  Complex value{0.0, 0.0};
  for (double c : v) {
    value = value * x + c;
  }
  return value;
}

Complex integerPower(Complex z, long k) {
  // Without this case a zero z would give 0 * log(0), which is not a number.
  if (k == 0) {
    return {1.0, 0.0};
  }
  const Complex logz{std::log(std::abs(z)), std::atan2(z.imag(), z.real())};
  return std::exp(static_cast<double>(k) * logz);
}

}  // namespace

// Scans upwards in steps of 10 Hz, stops at the first point below the level, then scans again
// around that point with a tenth of the step. For a magnitude that falls through the level at
// 123.4 Hz, the first pass stops at 130.0001, the second covers 120.0001 to 131.0001 and stops at
// 124.0001. The first pass alone can call g 100000 times.
double searchBelow(const std::function<double(double)>& g, double level) {
  double lo = 1e-4;
  double hi = 1e6;
  double step = 10.0;
  for (;;) {
    // Stays at hi when no point of the pass is below the level, so a magnitude that never falls
    // that far gives a result near 1 MHz.
    double found = hi;
    for (unsigned long k = 0;; ++k) {
      const double f = lo + static_cast<double>(k) * step;
      if (!(f <= hi)) {
        break;
      }
      // A magnitude that is not a number compares false here and counts as not below.
      if (level > g(f)) {
        found = f;
        break;
      }
    }
    // The very first grid point is already below the level, so there is nothing lower to refine.
    if (std::abs(found - lo) < 1e-4) {
      return lo;
    }
    const double next = step * 0.1;
    // One fine step past the hit, so that rounding in the grid does not leave the known crossing
    // outside the next pass.
    hi = found + next;
    lo = std::max(found - step, 1e-4);
    step = next;
    if (!(step > 1e-4)) {
      return found + step;
    }
  }
}

namespace {

double closedLoopMagnitude(const Chain& chain, double f) {
  double magnitude = 0;
  double ph = 0;
  chainResponseAtHz(chain, f, magnitude, ph);
  closedLoop(magnitude, ph);
  return magnitude;
}

}  // namespace

void TransferFunction::kernel() {
  auto& num = numerator;
  auto& den = denominator;
  if (num.size() < den.size()) {
    num.insert(num.begin(), den.size() - num.size(), 0.0);
  } else if (den.size() < num.size()) {
    den.insert(den.begin(), num.size() - den.size(), 0.0);
  }
  // A zero at the same place in both lists is a common factor of 1/z or an unused highest power,
  // so dropping it leaves the ratio unchanged. Only num is tested for being empty, which relies on
  // the equal lengths made above.
  while (!num.empty() && isZero(num.back()) && isZero(den.back())) {
    num.pop_back();
    den.pop_back();
  }
  std::size_t first = 0;
  while (first < num.size() && isZero(num[first]) && isZero(den[first])) {
    ++first;
  }
  num.erase(num.begin(), num.begin() + static_cast<std::ptrdiff_t>(first));
  den.erase(den.begin(), den.begin() + static_cast<std::ptrdiff_t>(first));
}

std::vector<double> polynomialProduct(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.empty() || b.empty()) {
    return {};
  }
  // The lengths add up less one: {1, -1} times {1, -0.5} gives {1, -1.5, 0.5}.
  std::vector<double> c(a.size() + b.size() - 1, 0.0);
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (std::size_t j = 0; j < b.size(); ++j) {
      c[i + j] += a[i] * b[j];
    }
  }
  return c;
}

std::vector<double> linearGrid(double a, double b, std::size_t n) {
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Both ends are on the grid: from 0 to 1 with 5 points gives 0, 0.25, 0.5, 0.75, 1.
    out[i] = a + static_cast<double>(i) * (b - a) / static_cast<double>(n - 1);
  }
  return out;
}

// The limits are exponents of ten, not values: from 0 to 3 with 4 points gives 1, 10, 100, 1000.
std::vector<double> logGrid(double a, double b, std::size_t n) {
  auto out = linearGrid(a, b, n);
  for (auto& x : out) {
    x = std::pow(10.0, x);
  }
  return out;
}

std::complex<double> inverseZRatioAt(std::vector<double> b, std::vector<double> a,
                                       std::complex<double> z) {
  std::vector<double> rb = b;
  std::vector<double> ra = a;
  ipolyTrim(rb);
  ipolyTrim(ra);
  // Must be counted before polyTrim removes these zeros from b and a.
  const long lB = leadingZeros(b);
  const long lA = leadingZeros(a);
  const long hB = polyTrim(b);
  const long hA = polyTrim(a);
  // Powers of the variable with modulus at most one keep Horner's rule stable.
  if (std::hypot(z.real(), z.imag()) <= 1.0) {
    // With h the index of the last non-zero coefficient, a list stands for z^-h times its Horner
    // value in z, so the ratio keeps a factor z^(hA - hB). A pure delay b = {0, 1}, a = {1} has hB
    // = 1 and hA = 0 and gives z^-1.
    return integerPower(z, hA - hB) * horner(b, z) / horner(a, z);
  }
  const Complex w = 1.0 / z;
  // In w = 1/z the lowest power comes out instead: the reversed lists run from the highest power
  // of w down, and the zeros cut from the front of b and a return as w^(lB - lA).
  return integerPower(w, lB - lA) * horner(rb, w) / horner(ra, w);
}

std::complex<double> responseAtHz(const TransferFunction& tf, double f) {
  const double angle = 2.0 * kPi * f * tf.samplingTime;
  // The point is on the unit circle, but rounding can put its modulus on either side of one. Both
  // branches of inverseZRatioAt give the same ratio, so it does not matter which is taken.
  return inverseZRatioAt(tf.numerator, tf.denominator, {std::cos(angle), std::sin(angle)});
}

std::vector<std::complex<double>> responseAtHz(const TransferFunction& tf, const std::vector<double>& f) {
  std::vector<std::complex<double>> out;
  out.reserve(f.size());
  for (double x : f) {
    out.push_back(responseAtHz(tf, x));
  }
  return out;
}

void chainResponseAtHz(const Chain& chain, double f, double& magnitude, double& ph) {
  // An empty chain keeps these values, a response of exactly one.
  magnitude = 1.0;
  ph = 0.0;
  for (const auto& [tf, power] : chain) {
    const Complex h = responseAtHz(tf, f);
    magnitude *= std::pow(std::abs(h), static_cast<double>(power));
    // The sum is not wrapped: a stage at -60 degrees with power 4 contributes -240 degrees, not
    // 120.
    ph += static_cast<double>(power) * std::atan2(h.imag(), h.real());
  }
}

void chainResponseAtHz(const Chain& chain, const std::vector<double>& f, std::vector<double>& magnitudes,
                std::vector<double>& phases) {
  magnitudes.clear();
  phases.clear();
  for (double x : f) {
    double m = 0;
    double p = 0;
    chainResponseAtHz(chain, x, m, p);
    magnitudes.push_back(m);
    phases.push_back(p);
  }
}

double closedLoop(double& magnitude, double& ph) {
  // L is formed from both inputs before either is overwritten. The phase that comes back is
  // wrapped to -pi..pi, whatever the range of the one passed in.
  const Complex L = std::polar(magnitude, ph);
  const Complex closed = L / (1.0 + L);
  magnitude = std::abs(closed);
  ph = std::arg(closed);
  return ph;
}

void closedLoop(std::vector<double>& magnitudes, std::vector<double>& phases) {
  for (std::size_t i = 0; i < magnitudes.size() && i < phases.size(); ++i) {
    closedLoop(magnitudes[i], phases[i]);
  }
}

double gainCrossOver(const TransferFunction& tf, double level) {
  return searchBelow([&tf](double f) { return std::abs(responseAtHz(tf, f)); }, level);
}

double gainCrossOver(const Chain& chain, double level) {
  return searchBelow([&chain](double f) { return closedLoopMagnitude(chain, f); }, level);
}

double bandwidthRadPerSecond(const TransferFunction& tf) { return gainCrossOver(tf, kBandwidthLevel) * 2 * kPi; }

double bandwidthRadPerSecond(const Chain& chain) { return gainCrossOver(chain, kBandwidthLevel) * 2 * kPi; }

LoopMargins closedLoopPhaseMargin(const Chain& chain) {
  const double fc = gainCrossOver(chain, 1.0);
  double phi = 0.0;
  for (const auto& [tf, power] : chain) {
    const Complex h = responseAtHz(tf, fc);
    phi += static_cast<double>(power) * std::atan2(h.imag(), h.real());
  }
  // Wraps the open-loop phase to 0..2 pi, so that taking off pi gives its distance from -180
  // degrees. A phase of -120 degrees becomes 240 and a margin of 60; -200 becomes 160 and a margin
  // of -20.
  const double wrapped = phi - std::floor(phi / (2 * kPi)) * (2 * kPi);
  LoopMargins margins;
  margins.phaseMargins.push_back((wrapped - kPi) * 180.0 / kPi);
  margins.phaseMarginFrequencies.push_back(fc);
  return margins;
}

std::vector<double> phase(const std::vector<std::complex<double>>& values) {
  std::vector<double> out;
  for (const auto& v : values) {
    out.push_back(std::atan2(v.imag(), v.real()));
  }
  return out;
}

std::vector<double> gain(const std::vector<std::complex<double>>& values) {
  std::vector<double> out;
  for (const auto& v : values) {
    out.push_back(std::hypot(v.real(), v.imag()));
  }
  return out;
}

std::vector<double> phaseDeg(const std::vector<std::complex<double>>& values) {
  std::vector<double> out;
  for (const auto& v : values) {
    out.push_back(std::atan2(v.imag(), v.real()) / kPi * 180.0);
  }
  return out;
}

std::vector<double> gainDB(const std::vector<std::complex<double>>& values) {
  std::vector<double> out;
  for (const auto& v : values) {
    out.push_back(20.0 * std::log10(std::hypot(v.real(), v.imag())));
  }
  return out;
}

PllModel::PllModel(double kp, double ki, double kd, unsigned long order, double demodBandwidth,
                   unsigned long n)
    : rateExponent(n), sampleRate(kPllBaseRate / std::pow(2.0, static_cast<double>(n))) {
  const double T = 1.0 / sampleRate;
  const double scale = std::pow(2.0, static_cast<double>(n));

  // The loop latency: 25 samples of the base rate, rounded up, and two more.
  const auto D = static_cast<std::size_t>(std::ceil(25.0 / scale)) + 2;
  std::vector<double> delayNum(D + 1, 0.0);
  delayNum[D] = 1.0;
  std::vector<double> delayDen(D + 1, 0.0);
  // The denominator is 1, padded to the length of the numerator; every stage keeps equal lengths,
  // so their products do too.
  delayDen[0] = 1.0;
  delay = TransferFunction(delayNum, delayDen, T);

  const double tc = DemodulatorFilter(order).bw3dB2tc(demodBandwidth);
  // Share of the old output that a first-order low-pass with time constant tc keeps after one
  // sample; the 1 - a in the numerator makes the gain at 0 Hz one.
  const double a = std::exp(-1.0 / (tc * sampleRate));
  demodulatorStage = TransferFunction({1.0 - a, 0.0}, {1.0, -a}, T);
  // Starts from one and multiplies in a stage per order, so order 0 passes the signal unchanged.
  std::vector<double> dNum{1.0};
  std::vector<double> dDen{1.0};
  for (unsigned long i = 0; i < order; ++i) {
    dNum = polynomialProduct(dNum, demodulatorStage.numerator);
    dDen = polynomialProduct(dDen, demodulatorStage.denominator);
  }
  demodulator = TransferFunction(dNum, dDen, T);

  // One sample at this rate spans 2^n base samples: the integral adds up 2^n times as much per
  // sample, and a difference between samples is divided by 2^n.
  const double I = ki * scale;
  const double Dg = kd / scale;
  // Each case has its own lists because with ki = 0 the general form would carry the factor 1 -
  // 1/z above and below, which is 0/0 at 0 Hz and which kernel() does not cancel.
  if (isZero(ki) && isZero(kd)) {
    controller = TransferFunction({kp}, {1.0}, T);
  } else if (isZero(ki)) {
    controller = TransferFunction({kp + Dg, -Dg}, {1.0, 0.0}, T);
  } else if (isZero(kd)) {
    controller = TransferFunction({kp + I, -kp}, {1.0, -1.0}, T);
  } else {
    // kp + I / (1 - 1/z) + Dg (1 - 1/z) over the common denominator 1 - 1/z.
    controller = TransferFunction({kp + I + Dg, -kp - 2 * Dg, Dg}, {1.0, -1.0, 0.0}, T);
  }

  // Accumulates frequency into phase: f Hz over one sample is f / sampleRate cycles, twice that in
  // half cycles.
  oscillator = TransferFunction({2.0 / sampleRate, 0.0}, {1.0, -1.0}, T);

  openLoop = TransferFunction(
      polynomialProduct(polynomialProduct(oscillator.numerator, delay.numerator), polynomialProduct(demodulator.numerator, controller.numerator)),
      polynomialProduct(polynomialProduct(oscillator.denominator, delay.denominator),
           polynomialProduct(demodulator.denominator, controller.denominator)),
      T);
  openLoop.kernel();
  closedLoop = openLoop;
  for (std::size_t i = 0; i < closedLoop.denominator.size(); ++i) {
    // N/D becomes N / (D + N). Adding position by position needs lists of equal length, which
    // kernel() has just ensured.
    closedLoop.denominator[i] += closedLoop.numerator[i];
  }
  closedLoop.kernel();
}

}  // namespace vornak::detail
