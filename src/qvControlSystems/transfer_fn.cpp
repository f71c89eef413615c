/*
 * Does arithmetic on transfer functions held as coefficient vectors: series connection, powers,
 * feedback and the replacement of a delay by a rational factor. Results are built by convolving
 * and adding the vectors, and the constructor then passes them through `kernel`, which restores
 * equal lengths. A delay stays outside the polynomials, as a number in the properties that the
 * connections add up, until `pade` turns it into coefficients and clears it. The grid helpers at
 * the end of the arithmetic stand on their own.
 */
#include "qvControlSystems/transfer_fn.hpp"

#include <cmath>
#include <limits>

#include "foundation/Exception.hpp"
#include "utils/float_compare.hpp"

namespace vornak::control {

using utils::floatEqual;

namespace {

bool isZero(double value) { return floatEqual(value, 0.0); }

// Brings both polynomials to equal length and strips the leading positions that are zero in
// both, so that equal functions have equal vectors.
void kernel(std::vector<double>& num, std::vector<double>& den) {
  // Coefficients run from the highest power down, so padding goes in front: [1] beside [1, 2]
  // becomes [0, 1]. Padding at the back would multiply the polynomial by s or z.
  if (num.size() > den.size()) {
    den.insert(den.begin(), num.size() - den.size(), 0.0);
  } else if (den.size() > num.size()) {
    num.insert(num.begin(), den.size() - num.size(), 0.0);
  }
  std::size_t first = 0;
  // A zero in only one vector must stay, as it keeps the powers aligned: [0, 0, 1] over [0, 1, 2]
  // becomes [0, 1] over [1, 2]. If every position is zero in both, both end up empty.
  while (first < num.size() && isZero(num[first]) && isZero(den[first])) {
    ++first;
  }
  num.erase(num.begin(), num.begin() + static_cast<std::ptrdiff_t>(first));
  den.erase(den.begin(), den.begin() + static_cast<std::ptrdiff_t>(first));
}

// The Pade factor that stands for a delay; its names yield to the other factor in `mult`.
class TransferFnPade : public TransferFn {
public:
  using TransferFn::TransferFn;
  // `mult` takes its operands by reference and so sees this override; a copy into a plain
  // `TransferFn` would lose it.
  bool isPade() const override { return true; }
};

}  // namespace

TransferFn::TransferFn(const std::vector<double>& num, const std::vector<double>& den,
                       const TFProperties& props)
    : numerator(num), denominator(den), properties(props) {
  kernel(numerator, denominator);
}

TransferFn::TransferFn(const TransferFn& other)
    : numerator(other.numerator), denominator(other.denominator), properties(other.properties) {
  // The members are public and may have changed since the source was built, hence the second
  // normalisation.
  kernel(numerator, denominator);
}

TransferFn& TransferFn::operator=(const TransferFn& other) {
  if (this != &other) {
    numerator = other.numerator;
    denominator = other.denominator;
    properties = other.properties;
    kernel(numerator, denominator);
  }
  return *this;
}

// Takes the vectors as they are, without `kernel`. There is no move constructor, because the
// declared copy constructor suppresses it; building from an rvalue copies.
TransferFn& TransferFn::operator=(TransferFn&& other) noexcept {
  numerator = std::move(other.numerator);
  denominator = std::move(other.denominator);
  properties = std::move(other.properties);
  return *this;
}

TransferFn& TransferFn::pow(std::uint64_t n) {
  // The zeroth power is the constant 1 without delay; sampling time and signal names are kept.
  if (n == 0) {
    TFProperties p = properties;
    p.delay = 0.0;
    p.name.clear();
    *this = TransferFn({1.0}, {1.0}, p);
    return *this;
  }
  if (n == 1) {
    properties.name.clear();
    return *this;
  }
  const TransferFn factor(*this);
  TransferFn accumulator(factor);
  // Runs n - 1 times: for 1/(s + 1) and n = 3, two products give the denominator [1, 3, 3, 1].
  for (std::uint64_t i = 1; i < n; ++i) {
    accumulator = mult(accumulator, factor);
  }
  *this = std::move(accumulator);
  return *this;
}

TransferFn mult(const TransferFn& first, const TransferFn& second) {
  if (!floatEqual(first.properties.samplingTime, second.properties.samplingTime)) {
    QV_THROW(Exception("Sampling times must agree."));
  }
  TFProperties p;
  p.samplingTime = first.properties.samplingTime;
  p.delay = first.properties.delay + second.properties.delay;
  const bool firstPade = first.isPade();
  const bool secondPade = second.isPade();
  // The names follow the product first * second: the signal enters at `second` and leaves at
  // `first`. If exactly one factor is a Pade factor, both names come from the other one.
  p.inputName = firstPade || !secondPade ? second.properties.inputName
                                         : first.properties.inputName;
  p.outputName = firstPade && !secondPade ? second.properties.outputName
                                          : first.properties.outputName;
  return TransferFn(conv(first.numerator, second.numerator),
                    conv(first.denominator, second.denominator), p);
}

TransferFn feedback(const TransferFn& sys, const TransferFn& K, double sign) {
  auto num = conv(sys.numerator, K.denominator);
  // `polyAdd` pads at the low-power end, so the two products must already have equal length. They
  // do, because each operand's numerator is as long as its denominator.
  auto den = polyAdd(1.0, conv(sys.denominator, K.denominator), -sign,
                     conv(sys.numerator, K.numerator));
  // For sys = 1, K = -1 and sign = -1 the sum is 1 - 1 = 0 and the call throws. An empty
  // denominator counts as singular too, since `all_of` is true for an empty range.
  const bool singular = std::all_of(den.begin(), den.end(), [](double c) {
    return std::abs(c) < std::numeric_limits<double>::epsilon();
  });
  if (singular) {
    QV_THROW(Exception("Feedback interconnection has infinite gain at all frequencies due to "
                       "singular algebraic loops."));
  }
  TFProperties p;
  p.samplingTime = sys.properties.samplingTime;
  p.delay = sys.properties.delay + K.properties.delay;
  p.inputName = sys.properties.inputName;
  p.outputName = sys.properties.outputName;
  return TransferFn(num, den, p);
}

TransferFn feedback(const TransferFn& sys, const TransferFn& K) { return feedback(sys, K, -1.0); }

TransferFn feedback(const TransferFn& sys, double k) {
  // A static gain has no transport delay of its own: the loop keeps the delay of sys once.
  TFProperties p = sys.properties;
  p.delay = 0.0;
  return feedback(sys, TransferFn({k}, {1.0}, p), -1.0);
}

std::vector<double> linspace(double a, double b, std::uint64_t n) {
  if (n == 0) {
    return {};
  }
  if (n == 1) {
    return {a};
  }
  // Needs n of at least 2, or it would divide by zero. Each point is computed from its index, so
  // rounding does not build up along the grid.
  const double step = (b - a) / static_cast<double>(n - 1);
  std::vector<double> result(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    result[i] = static_cast<double>(i) * step + a;
  }
  return result;
}

std::vector<double> logspace(double a, double b, std::uint64_t n) {
  auto result = linspace(a, b, n);
  for (auto& x : result) {
    // The bounds are exponents: a = -1, b = 1 and n = 3 give 0.1, 1 and 10.
    x = std::pow(10.0, x);
  }
  return result;
}

std::pair<std::vector<double>, std::vector<double>> pade(double T, std::uint64_t n) {
  // Without this return a zero T would make den[0] zero for n > 0, and the scaling below would
  // divide by it.
  if (isZero(T)) {
    return {{1.0}, {1.0}};
  }
  std::vector<double> num(n + 1, 0.0);
  std::vector<double> den(n + 1, 0.0);
  num[n] = 1.0;
  den[n] = 1.0;
  for (std::uint64_t k = 1; k <= n; ++k) {
    const double f = (static_cast<double>(n - k + 1) * T) / static_cast<double>(2 * n - k + 1) /
                     static_cast<double>(k);
    // Index n - k holds the coefficient of s^k, built from the one below it; the sign alternates
    // in the numerator only. For T = 2 and n = 1, f = 1 * 2 / 2 / 1 = 1, which gives (1 - s)/(1 +
    // s).
    num[n - k] = -f * num[n - k + 1];
    den[n - k] = f * den[n - k + 1];
  }
  // Saved first, because the first pass of the loop overwrites den[0] with 1.
  const double lead = den[0];
  for (std::uint64_t i = 0; i <= n; ++i) {
    num[i] /= lead;
    den[i] /= lead;
  }
  return {num, den};
}

TransferFn pade(const TransferFn& sys, std::uint64_t n) {
  TFProperties withoutDelay = sys.properties;
  withoutDelay.delay = 0.0;
  if (isZero(sys.properties.samplingTime)) {
    auto [num, den] = pade(sys.properties.delay, n);
    TFProperties padeProps;
    padeProps.samplingTime = sys.properties.samplingTime;
    padeProps.inputName = padeProps.outputName = padeProps.name = "pade";
    const TransferFnPade factor(num, den, padeProps);
    TransferFn result = mult(sys, factor);
    // `mult` has carried the delay of `sys` into the result. It is now in the coefficients, so
    // keeping it would count it twice; this also brings back the name that `mult` drops.
    result.properties = withoutDelay;
    return result;
  }
  if (sys.properties.delay > 0.0) {
    // In discrete time a delay of d samples is exactly z^-d, so the order n plays no part. With d
    // = 2, 1/(z - 0.5) becomes [0, 0, 0, 1] over [1, -0.5, 0, 0]; the zeros in front only keep the
    // lengths equal.
    const auto d = static_cast<std::size_t>(sys.properties.delay);
    std::vector<double> num(d, 0.0);
    num.insert(num.end(), sys.numerator.begin(), sys.numerator.end());
    std::vector<double> den = sys.denominator;
    den.insert(den.end(), d, 0.0);
    return TransferFn(num, den, withoutDelay);
  }
  return TransferFn(sys);
}

std::uint64_t defaultPadeOrder(double delay) {
  // Written as a negation so that NaN gives order 0 as well.
  if (!(delay > 0.0)) {
    return 0;
  }
  // A delay of 0.5 gives ceil(3.5) = 4; above 6 the order stays at 10.
  return std::min<std::uint64_t>(static_cast<std::uint64_t>(std::ceil(delay + 3.0)), 10);
}

TransferFn pade(const TransferFn& sys) { return pade(sys, defaultPadeOrder(sys.properties.delay)); }

}  // namespace vornak::control
