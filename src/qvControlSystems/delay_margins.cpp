// Phase margins and stability of a continuous loop whose delay enters exactly.
//
// A delay e^(-s tau) changes no magnitude and turns the phase by -omega tau at every frequency.
// Its Pade factor matches that phase only up to a frequency of about its order over tau: a loop
// whose gain crossover lies far beyond it is judged stable by the approximation while the real
// delay turns it by thousands of turns. So the margins here take the rational part's gain
// crossovers (exact, as the delay leaves magnitudes alone) with the exact phase there, and the
// stability is Nyquist's criterion: the closed loop is stable when the number of clockwise
// encirclements of -1 by L(j omega) and the open loop's poles in the right half plane add up to
// zero.
//
// The encirclements are counted without sampling the response. They are the signed crossings of
// the negative real axis left of -1, which only happen where |L| > 1; over each stretch of the
// frequency axis where |L| > 1, the net number of crossings of the phase lines -pi - 2 pi k by a
// continuous phase is the difference of floor((-phase - pi) / (2 pi)) between its ends. The
// continuous phase of the rational part is the sum of the phases of its zero and pole factors,
// each kept continuous along the axis; the delay's is -omega tau.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include "qvControlSystems/transfer_fn.hpp"
#include "utils/float_compare.hpp"

namespace vornak::control {

namespace {

using Complex = std::complex<double>;

constexpr double kPi = std::numbers::pi;
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
// A root this close to the imaginary axis, relative to its size, lies on it.
constexpr double kOnAxis = 64.0 * kEpsilon;

Complex polyval(const std::vector<double>& p, Complex s) {
  Complex value{0.0, 0.0};
  for (const double c : p) {
    value = value * s + c;
  }
  return value;
}

// |P(j omega)|^2 as a real polynomial in omega: the powers of j are exact signs.
std::vector<double> squaredMagnitudeOnAxis(const std::vector<double>& p) {
  const std::size_t L = p.size();
  std::vector<double> re(L, 0.0);
  std::vector<double> im(L, 0.0);
  for (std::size_t i = 0; i < L; ++i) {
    const std::size_t power = L - 1 - i;
    const double sign = (power / 2) % 2 == 0 ? 1.0 : -1.0;
    (power % 2 == 0 ? re : im)[i] = sign * p[i];
  }
  return polyAdd(1.0, conv(re, re), 1.0, conv(im, im));
}

std::vector<double> withoutLeadingZeros(const std::vector<double>& p) {
  const auto first = std::find_if(p.begin(), p.end(), [](double c) { return c != 0.0; });
  return {first, p.end()};
}

class DelayLoop {
public:
  explicit DelayLoop(const TransferFn& tf)
      : num_(tf.numerator), den_(tf.denominator), tau_(tf.properties.delay) {}

  MarginInfo judge() {
    MarginInfo info;
    if (!usable()) {
      return info;
    }
    const std::vector<double> num = withoutLeadingZeros(num_);
    const std::vector<double> den = withoutLeadingZeros(den_);
    if (den.empty()) {
      return info;
    }
    if (num.empty()) {
      // No loop gain: the closed loop is the open loop's own dynamics, which the loop leaves alone.
      poles_ = roots(den);
      info.stable = poles_.size() + 1 == den.size() && classifyPoles() && rightHalfPlanePoles_ == 0;
      return info;
    }
    zeros_ = roots(num);
    poles_ = roots(den);
    if (zeros_.size() + 1 != num.size() || poles_.size() + 1 != den.size()) {
      return info;  // roots not found: nothing can be judged
    }
    gainPhase_ = num.front() / den.front() < 0.0 ? kPi : 0.0;
    logHighGain_ = std::log(std::abs(num.front() / den.front()));
    relativeDegree_ = static_cast<long long>(den.size()) - static_cast<long long>(num.size());
    const bool judged = classifyPoles();
    crossovers_ = crossovers();
    for (const double w : crossovers_) {
      const Complex h = value(w) * std::exp(Complex{0.0, -w * tau_});
      double pm = std::atan2(h.imag(), h.real()) * 180.0 / kPi + 180.0;
      if (std::abs(pm) > 180.0) {
        pm -= 360.0;
      }
      info.phaseMargins.push_back(pm);
      info.phaseMarginFrequencies.push_back(w);
    }
    if (judged) {
      const auto encirclements = clockwiseEncirclements();
      info.stable = encirclements && *encirclements + rightHalfPlanePoles_ == 0;
    }
    return info;
  }

private:
  bool usable() const {
    const auto finite = [](const std::vector<double>& v) {
      return std::all_of(v.begin(), v.end(), [](double c) { return std::isfinite(c); });
    };
    return num_.size() == den_.size() && finite(num_) && finite(den_) && std::isfinite(tau_) && tau_ >= 0.0;
  }

  // Counts the open loop's poles in the right half plane and its integrators (poles at the
  // origin, less zeros there). False when a pole lies on the imaginary axis off the origin: an
  // undamped resonance that no margin judges.
  bool classifyPoles() {
    double scale = 0.0;
    for (const auto& r : poles_) {
      scale = std::max(scale, std::abs(r));
    }
    for (const auto& r : zeros_) {
      scale = std::max(scale, std::abs(r));
    }
    const auto atOrigin = [scale](Complex r) { return std::abs(r) <= kOnAxis * scale; };
    bool judged = true;
    for (const auto& r : poles_) {
      if (atOrigin(r)) {
        ++integrators_;
      } else if (r.real() > kOnAxis * std::abs(r)) {
        ++rightHalfPlanePoles_;
      } else if (!(r.real() < -kOnAxis * std::abs(r))) {
        judged = false;
      }
    }
    for (const auto& r : zeros_) {
      if (atOrigin(r)) {
        --integrators_;
      }
    }
    return judged;
  }

  Complex value(double w) const { return polyval(num_, {0.0, w}) / polyval(den_, {0.0, w}); }

  // log |R(j omega)|, positive where the loop gain exceeds 1: from the zeros and poles, which
  // no power of a high frequency overflows.
  double logGain(double w) const {
    double result = logHighGain_;
    for (const auto& r : zeros_) {
      result += std::log(std::abs(Complex{0.0, w} - r));
    }
    for (const auto& r : poles_) {
      result -= std::log(std::abs(Complex{0.0, w} - r));
    }
    return result;
  }

  // The gain crossovers of the rational part, ascending: the real positive roots of
  // |N(j omega)|^2 - |D(j omega)|^2, each kept only where the gain really crosses 1 and
  // polished there by bisection.
  std::vector<double> crossovers() const {
    const auto q = polyAdd(1.0, squaredMagnitudeOnAxis(num_), -1.0, squaredMagnitudeOnAxis(den_));
    std::vector<double> found;
    for (const auto& r : roots(q)) {
      if (!(r.real() > 0.0 && std::abs(r.imag()) <= 1e-4 * std::abs(r))) {
        continue;
      }
      const double w = r.real();
      for (const double spread : {1e-10, 1e-8, 1e-6, 1e-4}) {
        double lo = w * (1.0 - spread);
        double hi = w * (1.0 + spread);
        const double gLo = logGain(lo);
        const double gHi = logGain(hi);
        if (!(std::isfinite(gLo) && std::isfinite(gHi)) || (gLo > 0.0) == (gHi > 0.0)) {
          continue;
        }
        for (int k = 0; k < 60 && hi - lo > 4.0 * kEpsilon * hi; ++k) {
          const double mid = 0.5 * (lo + hi);
          ((logGain(mid) > 0.0) == (gLo > 0.0) ? lo : hi) = mid;
        }
        found.push_back(0.5 * (lo + hi));
        break;
      }
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end(),
                            [](double a, double b) { return b - a <= 1e-9 * b; }),
                found.end());
    return found;
  }

  // Phase of one zero or pole factor (j omega - r), continuous for omega > 0: a factor whose
  // root lies in the right half plane turns through pi instead of jumping at the branch cut.
  static double factorPhase(Complex r, double w) {
    const double a = -r.real();
    const double b = w - r.imag();
    return a >= 0.0 ? std::atan2(b, a) : kPi - std::atan2(b, -a);
  }

  // The loop's phase at omega, continuous along the positive frequency axis.
  double phase(double w) const {
    double result = gainPhase_ - w * tau_;
    for (const auto& r : zeros_) {
      result += factorPhase(r, w);
    }
    for (const auto& r : poles_) {
      result -= factorPhase(r, w);
    }
    return result;
  }

  // Which crossing of the negative real axis a phase has passed, counted clockwise.
  static double turns(double phase) { return std::floor((-phase - kPi) / (2.0 * kPi)); }

  // The net clockwise crossings of the negative real axis left of -1 along the positive
  // frequencies from a to b, and along their mirror image on the negative frequencies.
  long long crossingsBetween(double phaseA, double phaseB) const {
    const double positive = turns(phaseB) - turns(phaseA);
    const double negative = turns(-phaseA) - turns(-phaseB);
    return static_cast<long long>(positive + negative);
  }

  // The encirclements of -1 by the whole Nyquist contour; none when the count is not finite
  // (a loop that keeps a gain of 1 or more at every frequency, with a delay, spins for ever).
  std::optional<long long> clockwiseEncirclements() const {
    if (relativeDegree_ < 0 || (relativeDegree_ == 0 && logHighGain_ >= 0.0 && tau_ > 0.0)) {
      return std::nullopt;
    }
    // The points that split the axis into stretches of one side of |L| = 1: the crossovers, a
    // frequency below every feature of the loop (standing for 0+) and one above them all.
    double smallest = std::numeric_limits<double>::infinity();
    double largest = 0.0;
    for (const auto* list : {&zeros_, &poles_}) {
      for (const auto& r : *list) {
        if (std::abs(r) > 0.0) {
          smallest = std::min(smallest, std::abs(r));
          largest = std::max(largest, std::abs(r));
        }
      }
    }
    for (const double w : crossovers_) {
      smallest = std::min(smallest, w);
      largest = std::max(largest, w);
    }
    if (tau_ > 0.0) {
      smallest = std::min(smallest, 1.0 / tau_);
    }
    if (!std::isfinite(smallest)) {
      smallest = largest = 1.0;
    }
    const double low = 1e-6 * smallest;
    const double high = 1e6 * largest;
    std::vector<double> points{low};
    for (const double w : crossovers_) {
      if (w > low && w < high) {
        points.push_back(w);
      }
    }
    points.push_back(high);

    long long count = 0;
    for (std::size_t k = 0; k + 1 < points.size(); ++k) {
      const double a = points[k];
      const double b = points[k + 1];
      if (!(logGain(std::sqrt(a * b)) > 0.0)) {
        continue;
      }
      count += crossingsBetween(phase(a), phase(b));
      if (k == 0 && integrators_ >= 0) {
        count += crossingsThroughZero(phase(a));
      }
      if (k + 2 == points.size()) {
        count += crossingsThroughInfinity(phase(b));
      }
    }
    return count;
  }

  // The stretch through infinite frequency, from +infinity to -infinity: a loop with a gain of
  // more than 1 there ends on a point of the real axis, which both ends reach from either side.
  static long long crossingsThroughInfinity(double phaseHigh) {
    const double rest = std::remainder(-2.0 * phaseHigh, 2.0 * kPi);
    return static_cast<long long>(turns(phaseHigh + rest) - turns(phaseHigh));
  }

  // The stretch through zero frequency, from -0 to +0: a straight piece at the static gain, or
  // with n integrators the arc of infinite radius that turns clockwise by n pi.
  long long crossingsThroughZero(double phaseLow) const {
    const double start = -phaseLow;
    const double swept = start - static_cast<double>(integrators_) * kPi;
    const double rest = std::remainder(phaseLow - swept, 2.0 * kPi);
    return static_cast<long long>(turns(swept + rest) - turns(start));
  }

  std::vector<double> num_;
  std::vector<double> den_;
  double tau_;
  std::vector<Complex> zeros_;
  std::vector<Complex> poles_;
  std::vector<double> crossovers_;
  double gainPhase_ = 0.0;
  // log of the ratio of the leading coefficients: the gain at high frequencies when the degrees
  // are equal.
  double logHighGain_ = 0.0;
  long long relativeDegree_ = 0;
  long long integrators_ = 0;
  long long rightHalfPlanePoles_ = 0;
};

}  // namespace

MarginInfo delayMargins(const TransferFn& tf) {
  if (!utils::floatEqual(tf.properties.samplingTime, 0.0)) {
    return allmargin(tf);  // a delay of whole samples enters exactly already
  }
  return DelayLoop(tf).judge();
}

}  // namespace vornak::control
