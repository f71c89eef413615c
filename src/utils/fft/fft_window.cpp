/*
 * Fills the coefficient tables of the window types and creates a window from its type number.
 * makeFftWindow picks the class, whose constructor first lets BasicFftWindow size the table and
 * derive k, then writes each coefficient once from i * k. Gain and noise bandwidth come from
 * literals and never from the table, so changing a formula means changing its constants too.
 */
#include "utils/fft/fft_window.hpp"

#include <cmath>

#include "foundation/Exception.hpp"

namespace vornak {
namespace {

// The multiples of pi are written out so that every coefficient is reproducible to the bit.
constexpr double twoPi = 6.283185307179586;
constexpr double fourPi = 12.566370614359172;
constexpr double sixPi = 18.84955592153876;
constexpr double eightPi = 25.132741228718345;
constexpr double halfPi = 1.5707963267948966;

}  // namespace

// For N = 5, k is 0.25 and i * k takes 0, 0.25, 0.5, 0.75 and 1. The test for N below 2 prevents a
// division by zero at N = 1 and the unsigned wrap of length - 1 at N = 0.
BasicFftWindow::BasicFftWindow(unsigned long length)
    : k_(length >= 2 ? 1.0 / static_cast<double>(length - 1) : 1.0), coefficients_(length) {}

// Defines the three constant overrides of one window class; `Type` must be an enumerator of
// FftWindowType.
#define VORNAK_FFT_WINDOW_CONSTANTS(Name, Type, Gain, Nenbw)          \
  double Name::doGain() const { return Gain; }                        \
  double Name::doNenbw() const { return Nenbw; }                      \
  FftWindowType Name::doType() const { return FftWindowType::Type; }

// Gain is the mean of the continuous curve, not of the table: a Hann table of 5 points averages
// 0.4, yet its gain is 0.5. Likewise the exponential gain is e - 1 and the cosine gain 2 / pi.
VORNAK_FFT_WINDOW_CONSTANTS(HannWindow, Hann, 0.5, 1.5)
VORNAK_FFT_WINDOW_CONSTANTS(HammingWindow, Hamming, 0.54, 1.36282579)
VORNAK_FFT_WINDOW_CONSTANTS(BlackmanHarrisWindow, BlackmanHarris, 0.35875, 2.00435295)
VORNAK_FFT_WINDOW_CONSTANTS(FlatTopWindow, FlatTop, 0.21557895, 3.77024645)
VORNAK_FFT_WINDOW_CONSTANTS(ExponentialWindow, Exponential, 1.71828183, 1.08197671)
VORNAK_FFT_WINDOW_CONSTANTS(CosineWindow, Cosine, 0.63661977, 1.23370055)
VORNAK_FFT_WINDOW_CONSTANTS(CosineSquareWindow, CosineSquare, 0.5, 1.5)

#undef VORNAK_FFT_WINDOW_CONSTANTS

HannWindow::HannWindow(unsigned long length) : BasicFftWindow(length) {
  const double k = normalizationFactor();
  for (unsigned long i = 0; i < length; ++i) {
    // For N = 5 this yields 0, 0.5, 1, 0.5, 0. The product is evaluated left to right, and
    // regrouping it could change the last bits.
    coefficient(i) = (1.0 - std::cos(static_cast<double>(i) * twoPi * k)) * 0.5;
  }
}

// The ends stay at about 0.08 instead of reaching zero; the middle is 1.
HammingWindow::HammingWindow(unsigned long length) : BasicFftWindow(length) {
  const double k = normalizationFactor();
  for (unsigned long i = 0; i < length; ++i) {
    // 1 - 0.54 in double arithmetic, not the double nearest to 0.46.
    coefficient(i) = 0.54 - 0.45999999999999996 * std::cos(static_cast<double>(i) * twoPi * k);
  }
}

BlackmanHarrisWindow::BlackmanHarrisWindow(unsigned long length) : BasicFftWindow(length) {
  const double k = normalizationFactor();
  for (unsigned long i = 0; i < length; ++i) {
    const double x = static_cast<double>(i);
    // The signs alternate so that the terms nearly cancel at the ends (about 0.00006) and add up
    // to 1 in the middle.
    coefficient(i) = 0.35875 - 0.48829 * std::cos(x * twoPi * k) +
                     0.14128 * std::cos(x * fourPi * k) - 0.01168 * std::cos(x * sixPi * k);
  }
}

FlatTopWindow::FlatTopWindow(unsigned long length) : BasicFftWindow(length) {
  const double k = normalizationFactor();
  for (unsigned long i = 0; i < length; ++i) {
    const double x = static_cast<double>(i);
    // The end coefficients are slightly negative, about -0.00042, so callers can't assume that
    // weights are at least 0.
    coefficient(i) = 0.21557895 - 0.41663158 * std::cos(x * twoPi * k) +
                     0.277263158 * std::cos(x * fourPi * k) -
                     0.083578947 * std::cos(x * sixPi * k) +
                     0.006947368 * std::cos(x * eightPi * k);
  }
}

ExponentialWindow::ExponentialWindow(unsigned long length) : BasicFftWindow(length) {
  const double k = normalizationFactor();
  for (unsigned long i = 0; i < length; ++i) {
    coefficient(i) = std::exp(static_cast<double>(i) * k);
  }
}

// Only a quarter period is covered, so unlike the Hann window this one isn't symmetric: the first
// point has full weight.
CosineWindow::CosineWindow(unsigned long length) : BasicFftWindow(length) {
  const double k = normalizationFactor();
  for (unsigned long i = 0; i < length; ++i) {
    coefficient(i) = std::cos(static_cast<double>(i) * halfPi * k);
  }
}

CosineSquareWindow::CosineSquareWindow(unsigned long length) : BasicFftWindow(length) {
  const double k = normalizationFactor();
  for (unsigned long i = 0; i < length; ++i) {
    const double c = std::cos(static_cast<double>(i) * halfPi * k);
    coefficient(i) = c * c;
  }
}

std::unique_ptr<FftWindow> makeFftWindow(FftWindowType type, unsigned long length) {
  switch (type) {
    case FftWindowType::Rectangular:
      return std::make_unique<RectangularWindow>(length);
    case FftWindowType::Hann:
      return std::make_unique<HannWindow>(length);
    case FftWindowType::Hamming:
      return std::make_unique<HammingWindow>(length);
    case FftWindowType::BlackmanHarris:
      return std::make_unique<BlackmanHarrisWindow>(length);
    case FftWindowType::FlatTop:
      return std::make_unique<FlatTopWindow>(length);
    case FftWindowType::Exponential:
      return std::make_unique<ExponentialWindow>(length);
    case FftWindowType::Cosine:
      return std::make_unique<CosineWindow>(length);
    case FftWindowType::CosineSquare:
      return std::make_unique<CosineSquareWindow>(length);
  }
  // Reached when a number such as 5 was cast to the enum without matching an enumerator.
  QV_THROW(QVAPIException("Unknown FFT window function."));
}

}  // namespace vornak
