/*
 * Checks the FFT helpers against stored reference spectra, closed formulas and counted plan calls.
 * The transform tests share one path: lcgValues makes the input, the transform is resized, filled
 * and performed in that order, and expectSpectrum compares the bins with arrays from
 * fft_reference.inc. CountingPlan stands in for a real transform to watch when FftwPlan plans
 * anew. The window tests compare fixed constants with sums over the coefficients, and the cache
 * tests use pointer identity to tell a hit from a rebuilt window.
 */
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/Exception.hpp"
#include "utils/fft/fft_size.hpp"
#include "utils/fft/fft_window.hpp"
#include "utils/fft/fft_window_cache.hpp"
#include "utils/fft/fftw_plan.hpp"
#include "utils/fft/transfer_function_cached.hpp"

namespace vornak {
namespace {

#include "fft_reference.inc"

// The test input of make_reference_values.py, bit for bit.
std::vector<double> lcgValues(std::size_t count) {
  // The reference spectra belong to exactly this sequence, so seed, multiplier and increment must
  // stay equal to those in the script.
  std::uint64_t state = 0x2545F4914F6CDD1DULL;
  std::vector<double> values(count);
  for (auto& value : values) {
    // Unsigned arithmetic wraps modulo 2^64, which the sequence relies on.
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The shift keeps 53 bits, as many as a double holds exactly. Scaling by 2^-53 gives a value
    // from 0 to below 1, so the result lies from -0.5 to below 0.5.
    value = static_cast<double>(state >> 11) * 0x1p-53 - 0.5;
  }
  return values;
}

// The tolerance is relative to the largest expected magnitude and not to each bin, because
// rounding error follows the size of the whole signal and a tiny bin would fail a test against
// itself. The size check comes first, as the loop indexes both vectors.
template <typename T>
void expectSpectrum(const std::vector<std::complex<T>>& actual,
                    const std::vector<std::complex<double>>& expected, double relative) {
  ASSERT_EQ(actual.size(), expected.size());
  double scale = 0;
  for (const auto& z : expected) {
    scale = std::max(scale, std::abs(z));
  }
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const std::complex<double> z(actual[i].real(), actual[i].imag());
    EXPECT_LE(std::abs(z - expected[i]), relative * scale) << "bin " << i;
  }
}

TEST(FftSize, powers_of_two_up_to_the_cap) {
  // Sizes round down to a power of two, 1000 to 512 and 3 to 2, and stop at 2^24. Zero stays zero.
  const std::pair<std::uint64_t, std::uint64_t> sizes[] = {
      {0, 0},           {1, 1},         {3, 2},
      {1000, 512},      {1024, 1024},   {1u << 24, 1u << 24},
      {1ULL << 30, 1u << 24}, {UINT64_MAX, 1u << 24}};
  for (const auto& [n, expected] : sizes) {
    EXPECT_EQ(calcFftSize(n), expected) << n;
  }
  // Half of the rounded size: 1000 gives 512 and then 256, while 1 gives 0 by integer division.
  // 2^40 is first capped to 2^24, which leaves 2^23.
  EXPECT_EQ(calcFftHalfSize(1000), 256u);
  EXPECT_EQ(calcFftHalfSize(1), 0u);
  EXPECT_EQ(calcFftHalfSize(0), 0u);
  EXPECT_EQ(calcFftHalfSize(1ULL << 40), 1u << 23);
}

TEST(Fftw, real_to_complex_double_equals_numpy_rfft) {
  RealToComplexDoubleFft fft;
  const auto input = lcgValues(1024);
  fft.resize(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    fft.setInput(i, input[i]);
  }
  fft.perform();
  expectSpectrum(fft.output(), rfft1024, 1e-12);
  // The transform must not use its input as scratch space, so the comparison is exact.
  EXPECT_EQ(fft.input(), input);
}

TEST(Fftw, odd_lengths_give_half_plus_one_bins) {
  RealToComplexDoubleFft fft;
  fft.resize(8);
  // A real input of n values has n / 2 + 1 bins with integer division: 8 gives 5, and 7 gives 3 +
  // 1 = 4.
  EXPECT_EQ(fft.output().size(), 5u);
  const auto input = lcgValues(7);
  fft.resize(7);
  EXPECT_EQ(fft.output().size(), 4u);
  EXPECT_EQ(fft.input().size(), 7u);
  for (std::size_t i = 0; i < input.size(); ++i) {
    fft.setInput(i, input[i]);
  }
  fft.perform();
  expectSpectrum(fft.output(), rfft7, 1e-13);
}

TEST(Fftw, complex_to_complex_double_equals_numpy_fft) {
  ComplexToComplexDoubleFft fft;
  const auto input = lcgValues(30);
  fft.resize(15);
  for (std::size_t i = 0; i < 15; ++i) {
    // The values are read as pairs, real part first, so 30 numbers fill 15 complex points.
    fft.setInput(i, input[2 * i], input[2 * i + 1]);
  }
  fft.perform();
  expectSpectrum(fft.output(), fft15, 1e-13);
}

TEST(Fftw, single_precision_transforms_and_amplitudes) {
  const auto input = lcgValues(1024);
  RealToComplexFloatFft real;
  real.resize(1024);
  for (std::size_t i = 0; i < input.size(); ++i) {
    real.setInput(i, static_cast<float>(input[i]));
  }
  real.perform();
  expectSpectrum(real.output(), rfft1024, 1e-5);
  EXPECT_EQ(real.r(0), std::abs(real.output()[0]));
  // The real transform doubles the amplitude of the bins after the first. Doubling is exact in
  // binary floating point, so equality can be tested without a tolerance.
  EXPECT_EQ(real.r(1), 2 * std::abs(real.output()[1]));
  EXPECT_EQ(real.r(512), 2 * std::abs(real.output()[512])) << "the Nyquist bin is doubled too";

  const auto pairs = lcgValues(30);
  ComplexToComplexFloatFft complex;
  complex.resize(15);
  for (std::size_t i = 0; i < 15; ++i) {
    complex.setInput(i, static_cast<float>(pairs[2 * i]), static_cast<float>(pairs[2 * i + 1]));
  }
  complex.perform();
  expectSpectrum(complex.output(), fft15, 1e-5);
  // The complex transform returns the plain magnitude, without doubling.
  EXPECT_EQ(complex.r(3), std::abs(complex.output()[3]));
}

TEST(Fftw, resizing_keeps_existing_input_and_perform_without_plan_does_nothing) {
  RealToComplexDoubleFft fft;
  fft.perform();
  EXPECT_EQ(fft.size(), 0u);
  EXPECT_TRUE(fft.output().empty());
  fft.resize(4);
  fft.setInput(0, 1.0);
  fft.setInput(3, 2.0);
  // Growing from 4 to 6 keeps the 1.0 and 2.0 already set; slots that were never set read as zero.
  fft.resize(6);
  EXPECT_EQ(fft.input(), (std::vector<double>{1.0, 0, 0, 2.0, 0, 0}));
  // Length 0 drops the plan, so the perform below has nothing to run and must still return
  // normally.
  fft.resize(0);
  EXPECT_EQ(fft.size(), 0u);
  fft.perform();
}

// Counts the plans made and records the size seen while making one.
class CountingPlan final : public FftwPlan<fftw_plan> {
public:
  int plansMade = 0;
  // Starts at a value the test does not expect, so the 0 it checks can only have been recorded by
  // makePlan.
  unsigned long sizeWhileMaking = 99;
  bool fail = false;

private:
  // Reads size() before anything else, which shows whether the base class has already dropped the
  // old plan. A forced failure leaves before the count goes up.
  fftw_plan makePlan(unsigned long n) override {
    sizeWhileMaking = size();
    if (fail) {
      throw std::runtime_error("no memory for the buffers");
    }
    ++plansMade;
    // Holds n real inputs followed by up to n + 2 doubles of output. For n = 8 these are 18
    // doubles: 8 inputs and 5 complex bins. It is a member because the plan keeps pointers into
    // it.
    buffer_.resize(2 * n + 2);
    return fftw_plan_dft_r2c_1d(static_cast<int>(n), buffer_.data(),
                                reinterpret_cast<fftw_complex*>(buffer_.data() + n), FFTW_ESTIMATE);
  }
  std::vector<double> buffer_;
};

TEST(FftwPlan, resizing_to_the_current_length_makes_no_new_plan) {
  CountingPlan plan;
  plan.resize(8);
  plan.resize(8);
  EXPECT_EQ(plan.plansMade, 1);
  plan.resize(16);
  EXPECT_EQ(plan.plansMade, 2);
  EXPECT_EQ(plan.sizeWhileMaking, 0u) << "the old plan is destroyed before the new one is made";
  EXPECT_EQ(plan.size(), 16u);
}

TEST(FftwPlan, a_failure_while_planning_leaves_no_plan_and_releases_the_lock) {
  CountingPlan plan;
  plan.resize(8);
  plan.fail = true;
  // The plan for 8 is already gone when planning for 16 throws, so the size falls to 0 and does
  // not return to 8.
  EXPECT_THROW(plan.resize(16), std::runtime_error);
  EXPECT_EQ(plan.size(), 0u);
  plan.perform();
  plan.fail = false;
  // Plans through a different object, which could not get through if the failed resize still held
  // the planning lock.
  RealToComplexDoubleFft other;
  other.resize(32);
  plan.resize(16);
  EXPECT_EQ(plan.size(), 16u);
}

TEST(TransferFunctionCached, magnitude_of_cascaded_low_pass_sections) {
  TransferFunctionCached transfer;
  // A time constant of 0 means no filtering, so the magnitude is 1 at each frequency, whatever the
  // number of sections.
  transfer.calculate(0.0, 4, 10.0, 5);
  for (unsigned long i = 0; i < 5; ++i) {
    EXPECT_EQ(transfer.r(i), 1.0);
  }
  // This time constant makes the product of angular frequency and tau equal to the frequency
  // itself. One section then gives 1 / sqrt(1 + f * f), which is 1 / sqrt(5) at f = 2.
  const double tau = 1.0 / (2 * M_PI);
  transfer.calculate(tau, 1, 1.0, 3);
  EXPECT_EQ(transfer.r(0), 1.0);
  EXPECT_NEAR(transfer.r(1), 1.0 / std::sqrt(2.0), 1e-15);
  EXPECT_NEAR(transfer.r(2), 1.0 / std::sqrt(5.0), 1e-15);
  transfer.calculate(tau, 3, 0.5, 10);
  for (unsigned long i = 0; i < 10; ++i) {
    // Bins are 0.5 apart, so bin 9 lies at 4.5. Three sections multiply their magnitudes, which
    // turns the exponent -0.5 into -1.5.
    const double y = 0.5 * static_cast<double>(i);
    EXPECT_NEAR(transfer.r(i), std::pow(1 + y * y, -1.5), 1e-15) << i;
  }
  // Repeats the same arguments; the values must still be there whether or not they are computed
  // again.
  transfer.calculate(tau, 3, 0.5, 10);
  EXPECT_NEAR(transfer.r(9), std::pow(1 + 4.5 * 4.5, -1.5), 1e-15);
}

TEST(FftWindow, hann_of_five_points) {
  const HannWindow hann(5);
  // Both end points belong to the window, so the phase advances by a full turn over length - 1 = 4
  // steps.
  const double expected[] = {0, 0.5, 1, 0.5, 0};
  ASSERT_EQ(hann.length(), 5u);
  for (unsigned long i = 0; i < 5; ++i) {
    EXPECT_NEAR(hann.w(i), expected[i], 1e-15);
  }
  EXPECT_EQ(hann.gain(), 0.5);
  EXPECT_EQ(hann.normalizationFactor(), 0.25);
}

TEST(FftWindow, short_windows) {
  // With one point, length - 1 is 0 and cannot serve as a divisor. The expected values are those
  // of the first point, such as 0.54 - 0.46 = 0.08 for Hamming.
  EXPECT_EQ(makeFftWindow(FftWindowType::Hann, 1)->w(0), 0.0);
  EXPECT_NEAR(makeFftWindow(FftWindowType::Hamming, 1)->w(0), 0.08, 1e-16);
  EXPECT_EQ(makeFftWindow(FftWindowType::Cosine, 1)->w(0), 1.0);
  for (const auto type : {FftWindowType::Rectangular, FftWindowType::Hann, FftWindowType::FlatTop,
                          FftWindowType::Exponential}) {
    EXPECT_EQ(makeFftWindow(type, 0)->length(), 0u);
  }
  EXPECT_NEAR(FlatTopWindow(100).w(0), -0.000421051, 1e-9);
  EXPECT_EQ(FlatTopWindow(100).window(0), FlatTopWindow(100).w(0));
}

// The fixed gain and noise bandwidth of each window are its coherent gain (mean coefficient)
// and its normalised equivalent noise bandwidth N sum(w^2) / sum(w)^2 in the limit of long
// records.
TEST(FftWindow, gains_and_noise_bandwidths_match_the_coefficients) {
  struct Case {
    FftWindowType type;
    double gain;
    double nenbw;
  };
  // The constants follow from integrals over the window. The exponential one has mean e - 1 =
  // 1.71828183, and the cosine has mean 2 / pi and bandwidth pi * pi / 8 = 1.23370055.
  const Case cases[] = {
      {FftWindowType::Rectangular, 1.0, 1.0},
      {FftWindowType::Hann, 0.5, 1.5},
      {FftWindowType::Hamming, 0.54, 1.36282579},
      {FftWindowType::BlackmanHarris, 0.35875, 2.00435295},
      {FftWindowType::FlatTop, 0.21557895, 3.77024645},
      {FftWindowType::Exponential, 1.71828183, 1.08197671},
      {FftWindowType::Cosine, 0.63661977, 1.23370055},
      {FftWindowType::CosineSquare, 0.5, 1.5},
  };
  // Long enough for the sums to approach the limit: the Hann mean is 0.5 - 0.5 / n, about 5e-6 off
  // and well inside the tolerance of 1e-4.
  constexpr unsigned long n = 100001;
  for (const auto& c : cases) {
    const auto window = makeFftWindow(c.type, n);
    EXPECT_EQ(window->type(), c.type);
    EXPECT_EQ(window->gain(), c.gain);
    EXPECT_EQ(window->nenbw(), c.nenbw);
    ASSERT_EQ(window->length(), n);
    double sum = 0;
    double sumSquares = 0;
    for (unsigned long i = 0; i < n; ++i) {
      sum += window->w(i);
      sumSquares += window->w(i) * window->w(i);
    }
    EXPECT_NEAR(sum / n, c.gain, 1e-4) << static_cast<int>(c.type);
    EXPECT_NEAR(n * sumSquares / (sum * sum), c.nenbw, 1e-4) << static_cast<int>(c.type);
  }
}

TEST(FftWindow, shapes_and_symmetry) {
  // Rises from 1 at the first point to e at the last, so this window is not symmetric. The cosine
  // square below falls from 1 to 0 and is left out of the mirror check for the same reason.
  const ExponentialWindow exponential(11);
  EXPECT_EQ(exponential.w(0), 1.0);
  EXPECT_NEAR(exponential.w(10), M_E, 1e-15);
  const CosineSquareWindow cosineSquare(11);
  EXPECT_EQ(cosineSquare.w(0), 1.0);
  EXPECT_NEAR(cosineSquare.w(10), 0.0, 1e-15);
  for (const auto type : {FftWindowType::Hann, FftWindowType::Hamming,
                          FftWindowType::BlackmanHarris, FftWindowType::FlatTop}) {
    const auto window = makeFftWindow(type, 64);
    // Half the points suffice, as each is compared with its mirror image: 0 with 63, up to 31 with
    // 32.
    for (unsigned long i = 0; i < 32; ++i) {
      EXPECT_NEAR(window->w(i), window->w(63 - i), 1e-14) << static_cast<int>(type);
    }
  }
}

TEST(FftWindow, unknown_types_throw) {
  for (const int number : {5, 15, 19, -1}) {
    try {
      makeFftWindow(static_cast<FftWindowType>(number), 8);
      FAIL() << number;
    } catch (const QVAPIException& e) {
      EXPECT_STREQ(e.what(), "Unknown FFT window function.");
      EXPECT_EQ(e.code(), QV_ERROR_GENERAL);
    }
  }
}

TEST(FftWindowCache, keeps_ten_windows_and_evicts_the_oldest) {
  FftWindowCache cache;
  const auto first = cache.getFftWindow(FftWindowType::Hann, 8);
  EXPECT_EQ(cache.getFftWindow(FftWindowType::Hann, 8), first);
  // Adds lengths 9 to 17, which makes ten keys together with length 8.
  for (unsigned long length = 9; length < 18; ++length) {
    cache.getFftWindow(FftWindowType::Hann, length);
  }
  EXPECT_EQ(cache.getFftWindow(FftWindowType::Hann, 8), first) << "ten keys fit";
  const auto second = cache.getFftWindow(FftWindowType::Hann, 9);
  // The eleventh key pushes out Hann 8 although it was read just before, so age counts from
  // insertion and a hit does not renew it.
  cache.getFftWindow(FftWindowType::Hamming, 8);
  // Holding first keeps the evicted window in memory, so the rebuilt one cannot reuse its address
  // and the pointer comparison means something. The same holds for second.
  const auto rebuilt = cache.getFftWindow(FftWindowType::Hann, 8);
  EXPECT_NE(rebuilt, first) << "the eleventh key evicts the oldest";
  EXPECT_EQ(first->length(), 8u) << "an evicted window lives on with its holders";
  EXPECT_NE(cache.getFftWindow(FftWindowType::Hann, 9), second)
      << "re-inserting the first key evicted the next oldest";
}

TEST(FftWindowCache, an_unknown_type_leaves_the_cache_consistent) {
  FftWindowCache cache;
  for (unsigned long length = 1; length <= 10; ++length) {
    cache.getFftWindow(FftWindowType::Cosine, length);
  }
  // The cache is full here, so the failed request comes at the point where a new key would force
  // an eviction.
  EXPECT_THROW(cache.getFftWindow(static_cast<FftWindowType>(7), 4), QVAPIException);
  // This may be a hit or a rebuilt window; the next request for the same key must return the same
  // object either way.
  const auto kept = cache.getFftWindow(FftWindowType::Cosine, 10);
  EXPECT_EQ(cache.getFftWindow(FftWindowType::Cosine, 10), kept);
  // Twenty new keys turn over the ten entries completely, so an entry left behind by the failed
  // request would have to pass through eviction too.
  for (unsigned long length = 11; length <= 30; ++length) {
    EXPECT_EQ(cache.getFftWindow(FftWindowType::Cosine, length)->length(), length);
  }
}

}  // namespace
}  // namespace vornak
