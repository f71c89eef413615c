/*
 * Finds gain and phase margins by solving for the crossing frequencies as polynomial roots instead
 * of scanning a grid. allmargin passes the system through pade, builds one polynomial that
 * vanishes where the response is real and one that vanishes where its magnitude is one, and hands
 * the roots to gm_filter and pm_filter, which evaluate the response there through eachCrossing.
 * margin reduces those lists to the critical entries, and bandwidth rescales the numerator so that
 * its cut-off becomes a gain crossing. Margin and frequency lists run in parallel: the same index
 * in both belongs to the same crossing.
 */
#include <cmath>
#include <limits>
#include <numbers>

#include "qvControlSystems/transfer_fn.hpp"
#include "utils/float_compare.hpp"

namespace vornak::control {

using utils::floatEqual;

namespace {

using Complex = std::complex<double>;
using ComplexPoly = std::vector<Complex>;

// Absolute bound on how far a computed root may lie from the real axis or the unit circle and
// still count as a crossing.
constexpr double kRootTolerance = 1.4901161193847656e-08;
// Fraction of the zero-frequency magnitude at which bandwidth places the cut-off.
constexpr double kBandwidthLevel = 0.7079457843841379;

// For a real variable, conjugating the coefficients conjugates the value of the polynomial. The
// product of P and conjugated(P) is therefore the squared magnitude of P at real omega.
ComplexPoly conjugated(ComplexPoly v) {
  for (auto& c : v) {
    c = std::conj(c);
  }
  return v;
}

std::vector<double> realParts(const ComplexPoly& v) {
  std::vector<double> out(v.size());
  std::transform(v.begin(), v.end(), out.begin(), [](const Complex& c) { return c.real(); });
  return out;
}

std::vector<double> imagParts(const ComplexPoly& v) {
  std::vector<double> out(v.size());
  std::transform(v.begin(), v.end(), out.begin(), [](const Complex& c) { return c.imag(); });
  return out;
}

// Polynomial in real omega with the value P(j omega).
ComplexPoly onImaginaryAxis(const std::vector<double>& p) {
  const std::size_t L = p.size();
  ComplexPoly out(L);
  for (std::size_t i = 0; i < L; ++i) {
    // (j omega)^k equals j^k omega^k, so each coefficient is turned by k quarter turns: {1, 2, 3}
    // becomes {-1, 2j, 3} up to rounding.
    const auto k = static_cast<double>(L - 1 - i);
    out[i] = p[i] * std::exp(Complex{0.0, k * std::numbers::pi / 2.0});
  }
  return out;
}

// The crossings that lie on the positive real frequency axis, with the function there.
template <typename Visit>
void eachCrossing(const std::vector<Complex>& candidates, const TransferFn& tf, Visit visit) {
  const bool continuous = floatEqual(tf.properties.samplingTime, 0.0);
  for (const auto& r : candidates) {
    // Real polynomials also yield negative and complex roots, which are no physical frequencies.
    // Zero is excluded as well, and the negated form of the test drops NaN.
    if (!(std::abs(r.imag()) < kRootTolerance && r.real() > 0.0)) {
      continue;
    }
    const double w = r.real();
    const double angle = w * tf.properties.samplingTime;
    const Complex point = continuous ? Complex{0.0, w} : Complex{std::cos(angle), std::sin(angle)};
    visit(w, evalfr(tf, point));
  }
}

void gm_filter(std::vector<Complex> candidates, const TransferFn& tf,
               std::vector<double>& gainMargins, std::vector<double>& gainMarginFrequencies) {
  std::vector<double> crossing, crossingW, beyond, beyondW;
  eachCrossing(candidates, tf, [&](double w, Complex h) {
    const double x = h.real();
    // The response is real at these candidates but may be positive, and only the negative axis
    // matters for a gain margin. A value of -0.5 gives the margin 2, a value of -4 gives 0.25.
    if (x >= -1.0 && x < 0.0) {
      crossing.push_back(1.0 / std::abs(h));
      crossingW.push_back(w);
    } else if (x < -1.0) {
      beyond.push_back(1.0 / std::abs(h));
      beyondW.push_back(w);
    }
  });
  // Margins from crossings between -1 and 0 come first, then those beyond -1. The frequencies
  // below must be appended in the same order, or the indices no longer match.
  gainMargins.insert(gainMargins.end(), crossing.begin(), crossing.end());
  gainMargins.insert(gainMargins.end(), beyond.begin(), beyond.end());
  gainMarginFrequencies.insert(gainMarginFrequencies.end(), crossingW.begin(), crossingW.end());
  gainMarginFrequencies.insert(gainMarginFrequencies.end(), beyondW.begin(), beyondW.end());
}

void pm_filter(std::vector<Complex> candidates, const TransferFn& tf,
               std::vector<double>& phaseMargins, std::vector<double>& phaseMarginFrequencies) {
  eachCrossing(candidates, tf, [&](double w, Complex h) {
    // The distance from -180 degrees, wrapped to at most 180 in magnitude: a phase of -135 gives
    // 45, while a phase of 135 gives 315 and then -45.
    double pm = std::atan2(h.imag(), h.real()) * 180.0 / std::numbers::pi + 180.0;
    if (std::abs(pm) > 180.0) {
      pm -= 360.0;
    }
    phaseMargins.push_back(pm);
    phaseMarginFrequencies.push_back(w);
  });
}

// Roots on the unit circle, as complex frequencies log(z) / (j T).
std::vector<Complex> unitCircleFrequencies(const std::vector<double>& g, double T) {
  std::vector<Complex> out;
  for (const auto& z : roots(g)) {
    if (std::abs(std::abs(z) - 1.0) < kRootTolerance) {
      // The imaginary part holds the remaining distance of |z| from 1, which eachCrossing tests
      // again. The lower root of a conjugate pair has a negative argument and is dropped there as
      // a negative frequency.
      out.emplace_back(std::arg(z) / T, -std::log(std::abs(z)) / T);
    }
  }
  return out;
}

}  // namespace

MarginInfo allmargin(const TransferFn& tf) {
  MarginInfo info;
  const double delay = tf.properties.delay;
  std::uint64_t order = 0;
  // The order grows with the delay and is capped at 10: a delay of 0.5 gives ceil(3.5) = 4, a
  // delay of 9 gives 12 and is cut to 10. Without a delay the order is 0.
  if (delay > 0.0) {
    order = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::ceil(delay + 3.0)), 10);
  }
  const TransferFn F = pade(tf, order);
  const auto& N = F.numerator;
  const auto& D = F.denominator;
  if (floatEqual(F.properties.samplingTime, 0.0)) {
    const ComplexPoly Nj = onImaginaryAxis(N);
    const ComplexPoly Dj = onImaginaryAxis(D);
    // N / D has the same argument as N conj(D), so the response is real exactly where the
    // imaginary part of that product vanishes.
    const auto phaseCross = imagParts(conv(Nj, conjugated(Dj)));
    gm_filter(roots(phaseCross), F, info.gainMargins, info.gainMarginFrequencies);
    // |N / D| = 1 means |N|^2 - |D|^2 = 0. Both products are real for real omega, so taking the
    // real parts only discards rounding residue.
    const auto gainCross =
        realParts(polyAdd(1.0, conv(Nj, conjugated(Nj)), -1.0, conv(Dj, conjugated(Dj))));
    pm_filter(roots(gainCross), F, info.phaseMargins, info.phaseMarginFrequencies);
  } else {
    const double T = F.properties.samplingTime;
    // The coefficients of z^(n - 1): shift(3) is {1, 0, 0}.
    auto shift = [](std::size_t n) {
      std::vector<double> v(n, 0.0);
      if (n > 0) {
        v[0] = 1.0;
      }
      return v;
    };
    // Reversed coefficients give N(1/z) times a power of z, and the crosswise shifts even those
    // powers out, so the mirror equals F(1/z). On the unit circle 1/z is the conjugate of z, which
    // makes the mirror the conjugate of F there.
    const TransferFn mirror(conv(std::vector<double>(N.rbegin(), N.rend()), shift(D.size())),
                            conv(std::vector<double>(D.rbegin(), D.rend()), shift(N.size())),
                            F.properties);
    const auto& N2 = mirror.numerator;
    const auto& D2 = mirror.denominator;
    // F equals its conjugate, and so is real, where N D2 - N2 D = 0.
    const auto phaseCandidates =
        unitCircleFrequencies(polyAdd(1.0, conv(N, D2), -1.0, conv(N2, D)), T);
    if (!phaseCandidates.empty()) {
      gm_filter(phaseCandidates, F, info.gainMargins, info.gainMarginFrequencies);
    }
    // F times its conjugate is 1 where N N2 - D D2 = 0.
    const auto gainCandidates =
        unitCircleFrequencies(polyAdd(1.0, conv(N, N2), -1.0, conv(D, D2)), T);
    if (!gainCandidates.empty()) {
      pm_filter(gainCandidates, F, info.phaseMargins, info.phaseMarginFrequencies);
    }
  }
  // Only the phase margins decide this flag; a system with no gain crossing has none and is
  // reported as stable.
  info.stable = std::none_of(info.phaseMargins.begin(), info.phaseMargins.end(),
                             [](double pm) { return pm < 0.0; });
  return info;
}

MarginInfo margin(const TransferFn& tf) {
  const MarginInfo all = allmargin(tf);
  MarginInfo result;
  result.stable = all.stable;
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  if (all.gainMargins.empty()) {
    // No crossing means no finite gain change reaches the limit, so the margin is infinite and its
    // frequency undefined.
    result.gainMargins = {inf};
    result.gainMarginFrequencies = {nan};
  } else {
    std::size_t chosen = 0;
    bool any = false;
    double best = inf;
    for (std::size_t i = 0; i < all.gainMargins.size(); ++i) {
      const double gm = all.gainMargins[i];
      if (!(gm > 0.0)) {
        continue;
      }
      // Nearness to 1 is judged by ratio, so increases and decreases of gain compare fairly: 0.5
      // has distance 1 and beats 3 with about 1.58. On a tie the earlier entry stays.
      const double distance = std::abs(std::log2(gm));
      if (!any || distance < best) {
        any = true;
        best = distance;
        chosen = i;
      }
    }
    result.gainMargins = {all.gainMargins[chosen]};
    result.gainMarginFrequencies = {all.gainMarginFrequencies[chosen]};
  }
  if (all.phaseMargins.empty()) {
    result.phaseMargins = {inf};
    result.phaseMarginFrequencies = {nan};
  } else {
    std::size_t chosen = 0;
    bool any = false;
    for (std::size_t i = 0; i < all.phaseMargins.size(); ++i) {
      const double pm = all.phaseMargins[i];
      if (std::isnan(pm)) {
        continue;
      }
      // The smallest magnitude wins but keeps its sign: of 45 and -20 the result is -20. The flag
      // lets the first usable entry replace index 0 even if that one is NaN.
      if (!any || std::abs(pm) < std::abs(all.phaseMargins[chosen])) {
        any = true;
        chosen = i;
      }
    }
    result.phaseMargins = {all.phaseMargins[chosen]};
    result.phaseMarginFrequencies = {all.phaseMarginFrequencies[chosen]};
  }
  return result;
}

double bandwidth(const TransferFn& tf, bool inHertz) {
  const double k = dcgain(tf);
  // A pole at zero frequency leaves no finite reference level.
  if (k == std::numeric_limits<double>::infinity()) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  if (std::abs(k) < std::numeric_limits<double>::epsilon()) {
    return std::numeric_limits<double>::infinity();
  }
  // Dividing the numerator by c moves the cut-off level to magnitude one, so the gain crossings of
  // the scaled system are the cut-off frequencies. For k = 2, c is about 1.416.
  const double c = std::abs(k) * kBandwidthLevel;
  TransferFn scaled = tf;
  for (auto& x : scaled.numerator) {
    x /= c;
  }
  const MarginInfo m = allmargin(scaled);
  if (m.phaseMarginFrequencies.empty()) {
    return std::numeric_limits<double>::infinity();
  }
  // The list follows the order of the roots, not of frequency, so the lowest crossing has to be
  // searched for.
  double result = m.phaseMarginFrequencies.front();
  for (double w : m.phaseMarginFrequencies) {
    if (w < result) {
      result = w;
    }
  }
  return inHertz ? result / 6.283185307179586 : result;
}

}  // namespace vornak::control
