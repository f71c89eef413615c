#pragma once

#include <memory>
#include <vector>

// Windows that weight each input point of a record before its FFT. Modules scale spectra by
// 1 / (gain * N) and report noise densities with the normalised equivalent noise bandwidth;
// both are fixed constants per window type, not computed from the coefficients.
namespace vornak {

// The user's choice of window by number; 5 to 15 name no window.
enum class FftWindowType : int {
  Rectangular = 0,
  Hann = 1,
  Hamming = 2,
  BlackmanHarris = 3,
  FlatTop = 4,
  Exponential = 16,
  Cosine = 17,
  CosineSquare = 18,
};

// Whether a user's number names a window type.
constexpr bool isWindowType(long long value) {
  return (value >= 0 && value <= 4) || (value >= 16 && value <= 18);
}

// An immutable window of a given length, safe to share between threads.
class FftWindow {
public:
  virtual ~FftWindow() = default;

  // Coefficient i, for i below length(); not bounds-checked.
  double w(unsigned long i) const { return doW(i); }
  double gain() const { return doGain(); }
  double nenbw() const { return doNenbw(); }
  unsigned long length() const { return doLength(); }
  FftWindowType type() const { return doType(); }

private:
  virtual double doW(unsigned long i) const = 0;
  virtual double doGain() const = 0;
  virtual double doNenbw() const = 0;
  virtual unsigned long doLength() const = 0;
  virtual FftWindowType doType() const = 0;
};

// All coefficients 1; stores no table.
class RectangularWindow final : public FftWindow {
public:
  explicit RectangularWindow(unsigned long length) : length_(length) {}

private:
  double doW(unsigned long) const override { return 1.0; }
  double doGain() const override { return 1.0; }
  double doNenbw() const override { return 1.0; }
  unsigned long doLength() const override { return length_; }
  FftWindowType doType() const override { return FftWindowType::Rectangular; }

  unsigned long length_;
};

// A window with a table of coefficients, filled by the subclass constructor.
class BasicFftWindow : public FftWindow {
public:
  // 1 / (N - 1), so that i * k runs from 0 to 1 over the record; 1 for N below 2.
  double normalizationFactor() const { return k_; }
  double window(unsigned long i) const { return coefficients_[i]; }
  void check(unsigned long) const {}

protected:
  explicit BasicFftWindow(unsigned long length);
  double& coefficient(unsigned long i) { return coefficients_[i]; }

private:
  double doW(unsigned long i) const override { return coefficients_[i]; }
  unsigned long doLength() const override { return coefficients_.size(); }

  double k_;
  std::vector<double> coefficients_;
};

#define VORNAK_FFT_WINDOW(Name)                                                  \
  class Name final : public BasicFftWindow {                                     \
  public:                                                                        \
    explicit Name(unsigned long length);                                         \
                                                                                 \
  private:                                                                       \
    double doGain() const override;                                              \
    double doNenbw() const override;                                             \
    FftWindowType doType() const override;                                       \
  }

VORNAK_FFT_WINDOW(HannWindow);
VORNAK_FFT_WINDOW(HammingWindow);
VORNAK_FFT_WINDOW(BlackmanHarrisWindow);
VORNAK_FFT_WINDOW(FlatTopWindow);
// Rises from 1 to e over the record.
VORNAK_FFT_WINDOW(ExponentialWindow);
// Falls from 1 to 0 over the record.
VORNAK_FFT_WINDOW(CosineWindow);
// Falls from 1 to 0 over the record as the square of the cosine.
VORNAK_FFT_WINDOW(CosineSquareWindow);

#undef VORNAK_FFT_WINDOW

// Throws QVAPIException "Unknown FFT window function." for a number that names no window.
std::unique_ptr<FftWindow> makeFftWindow(FftWindowType type, unsigned long length);

}  // namespace vornak
