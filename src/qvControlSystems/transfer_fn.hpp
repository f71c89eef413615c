#pragma once

#include <algorithm>
#include <complex>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vornak::control {

// Bookkeeping carried with a transfer function. A sampling time of exactly 0 means continuous
// time; the delay is in seconds there and in samples in discrete time.
struct TFProperties {
  double samplingTime = 0.0;
  double delay = 0.0;
  std::string inputName;
  std::string outputName;
  std::string name;
};

// Rational single-input single-output transfer function in s or z, coefficients highest power
// first. Numerator and denominator always have equal length and no common leading zero; the
// denominator is not made monic.
class TransferFn {
public:
  TransferFn() = default;
  TransferFn(const std::vector<double>& num, const std::vector<double>& den,
             const TFProperties& props);
  // A copy is normalised again and is always a plain transfer function.
  TransferFn(const TransferFn& other);
  TransferFn& operator=(const TransferFn& other);
  TransferFn& operator=(TransferFn&& other) noexcept;
  virtual ~TransferFn() = default;

  virtual bool isPade() const { return false; }

  // Replaces the function by its n-th power; the delay adds up n times.
  TransferFn& pow(std::uint64_t n);

  std::vector<double> numerator;
  std::vector<double> denominator;
  TFProperties properties;
};

// Coefficient-vector helpers, for real and complex coefficients alike.
template <typename T>
std::vector<T> conv(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.empty() || b.empty()) {
    return {};
  }
  const std::size_t na = a.size();
  const std::size_t nb = b.size();
  std::vector<T> result(na + nb - 1);
  for (std::size_t i = 0; i < result.size(); ++i) {
    T sum{};
    const std::size_t first = i + 1 >= nb ? i + 1 - nb : 0;
    const std::size_t last = std::min(i, na - 1);
    for (std::size_t j = first; j <= last; ++j) {
      sum += a[j] * b[i - j];
    }
    result[i] = sum;
  }
  return result;
}

template <typename T>
void eqPolySize(std::vector<T>& a, std::vector<T>& b) {
  if (a.size() < b.size()) {
    a.resize(b.size(), T{});
  } else if (b.size() < a.size()) {
    b.resize(a.size(), T{});
  }
}

template <typename T>
std::vector<T> polyAdd(double a, std::vector<T> A, double b, std::vector<T> B) {
  eqPolySize(A, B);
  std::vector<T> result(A.size());
  for (std::size_t i = 0; i < A.size(); ++i) {
    result[i] = a * A[i] + b * B[i];
  }
  return result;
}

TransferFn mult(const TransferFn& first, const TransferFn& second);
TransferFn feedback(const TransferFn& sys, const TransferFn& K, double sign);
TransferFn feedback(const TransferFn& sys, const TransferFn& K);
TransferFn feedback(const TransferFn& sys, double k);

// n = 1 gives [a]; n = 0 an empty vector.
std::vector<double> linspace(double a, double b, std::uint64_t n);
std::vector<double> logspace(double a, double b, std::uint64_t n);

// Pade approximation of exp(-sT): numerator, then denominator.
std::pair<std::vector<double>, std::vector<double>> pade(double T, std::uint64_t n);
TransferFn pade(const TransferFn& sys, std::uint64_t n);
TransferFn pade(const TransferFn& sys);
std::uint64_t defaultPadeOrder(double delay);

// Roots, zeros, poles and static gain.
struct ZeroPoleGain {
  std::vector<std::complex<double>> zeros;
  std::vector<std::complex<double>> poles;
  double gain = 1.0;
};

constexpr int MAXDEGREE = 100;

// Jenkins-Traub three-stage root finder for real coefficients. `degree` is the degree on entry;
// on failure it is -1, 0 or the number of zeros found. Failures are logged, never thrown.
void rpoly(const double* op, int* degree, double* zeror, double* zeroi);
std::vector<std::complex<double>> roots(const std::vector<double>& p);
ZeroPoleGain zpk(const TransferFn& sys);
double dcgain(const TransferFn& sys);

// Frequency response.
struct BodeResponse {
  std::vector<double> magnitude;
  std::vector<double> phase;
};

struct FrequencyResponse {
  std::vector<std::complex<double>> values;
  std::vector<double> frequencies;
};

std::complex<double> evaluate_rational(std::vector<double> numerator,
                                       std::vector<double> denominator, std::complex<double> x);
std::complex<double> evalfr(const TransferFn& tf, std::complex<double> s);
std::vector<std::complex<double>> freqresp(const TransferFn& tf,
                                           const std::vector<double>& frequencies, bool inHertz);
BodeResponse bode(const TransferFn& tf, const std::vector<double>& frequencies, bool inHertz);
BodeResponse bode(const TransferFn& tf, bool inHertz);
FrequencyResponse freqs(const TransferFn& tf, std::vector<double> frequencies, bool inHertz);
FrequencyResponse freqz(const TransferFn& tf, std::vector<double> frequencies, bool inHertz);

// Stability margins; frequencies in rad/s, gain margins as ratios, phase margins in degrees.
struct MarginInfo {
  bool stable = false;
  std::vector<double> gainMargins;
  std::vector<double> phaseMargins;
  std::vector<double> gainMarginFrequencies;
  std::vector<double> phaseMarginFrequencies;
};

MarginInfo allmargin(const TransferFn& tf);
MarginInfo margin(const TransferFn& tf);
// The margins of a continuous loop with its delay taken exactly (its phase -omega tau at every
// frequency) instead of through a Pade factor, which holds only below about its order over tau:
// a phase margin at every gain crossover, ascending, and `stable` by Nyquist's criterion (no net
// encirclement of -1 beyond what the open loop's right-half-plane poles ask), false too where it
// cannot be judged (a pole on the imaginary axis off the origin, a gain of 1 or more at every
// frequency with a delay, coefficients that are no finite numbers). No gain margins: a delay
// crosses -180 degrees at ever more frequencies. A discrete loop's delay is exact already: it
// gives allmargin's.
MarginInfo delayMargins(const TransferFn& tf);
double bandwidth(const TransferFn& tf, bool inHertz);

}  // namespace vornak::control
