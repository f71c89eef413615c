#pragma once

#include <cstdint>
#include <vector>

namespace vornak {

// The magnitude response of the instrument's demodulator low-pass filter (n cascaded
// first-order sections of time constant tau) at the FFT bin frequencies i * df, kept until
// the arguments change, so that spectra can be compensated bin by bin.
class TransferFunctionCached {
public:
  // Makes the table valid for these arguments; recomputes only when one of them changed.
  void calculate(double tau, unsigned long order, double frequencyStep, unsigned long count);
  // The magnitude of bin i, for i below the count of the last calculate.
  double r(unsigned long i) const { return magnitudes_[i]; }

private:
  double tau_ = 0.0;
  std::uint64_t order_ = 1;
  double frequencyStep_ = 1.0;
  std::uint64_t count_ = 1;
  std::vector<double> magnitudes_;
  bool computed_ = false;
};

}  // namespace vornak
