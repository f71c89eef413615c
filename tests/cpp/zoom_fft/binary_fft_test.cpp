/*
 * Feeds synthetic demodulator samples to BinaryFFT and compares the spectra with values worked out
 * independently in plain loops. A test usually builds an engine, appends an event, asks
 * spectrumDue(), runs doFFT() and then lets assign() fill a CoreSpectrumWave. That order matters,
 * because spectrumDue() selects the length that the transform uses. Stamps must continue from
 * batch to batch by 64 ticks per sample, or the engine starts its ramp-up again. The helpers dft,
 * unwrap and modeInput restate the expected mathematics without calling the engine.
 */
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/Exception.hpp"
#include "modules/common/demodulator_filter.hpp"
#include "modules/zoom-fft/binary_fft.hpp"
#include "utils/fft/fft_window.hpp"

namespace vornak::test {
namespace {

using detail::BinaryFFT;

// Stamps count ticks of a 60 MHz clock, so 64 ticks per sample make a rate of 937500 samples per
// second.
constexpr double timeBase = 1.0 / 60e6;
constexpr std::uint64_t interval = 64;  // ticks per sample

struct Sample {
  double x, y, frequency;
};

// Demodulator samples with contiguous stamps from `first` on.
std::unique_ptr<QVEvent> samplesEvent(const std::vector<Sample>& samples, std::uint64_t first) {
  auto event = std::make_unique<QVEvent>();
  event->valueType = QV_VALUE_TYPE_DEMOD_SAMPLE;
  event->count = static_cast<std::uint32_t>(samples.size());
  std::strcpy(event->path, "/dev8/demods/0/sample");
  // The record pointer aims into the event's own data buffer, so the event is passed around by
  // unique_ptr; a copy by value would still point into the old one.
  event->records.demodSample = reinterpret_cast<QVDemodSample*>(event->data);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    QVDemodSample& s = event->records.demodSample[i];
    s = {};
    s.timestamp = first + i * interval;
    s.x = samples[i].x;
    s.y = samples[i].y;
    s.frequency = samples[i].frequency;
  }
  return event;
}

// The offset lets a later batch carry on the same signal. x stays at 0.1 or above, so the phase of
// these samples never wraps.
std::vector<Sample> signal(std::size_t n, std::size_t offset = 0) {
  std::vector<Sample> samples(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i + offset);
    samples[i] = {0.3 + 0.2 * std::cos(0.7 * t) + 0.01 * t, 0.1 * std::sin(1.3 * t) - 0.05, 1e5 + 3.0 * std::sin(0.2 * t)};
  }
  return samples;
}

// The bit argument is the base-two logarithm of the full length: 6 gives 64 points. Overlap is
// zero here, the filter time constant 1 ms and its order 3.
BinaryFFT engine(std::uint64_t bit, std::uint64_t mode, bool absolute = false,
                 FftWindowType window = FftWindowType::Hann) {
  return BinaryFFT(bit, mode, absolute, 0.0, 0, 1e-3, 3, timeBase, window);
}

// The plain DFT, independent of FFTW.
std::vector<std::complex<double>> dft(const std::vector<std::complex<double>>& input) {
  const std::size_t n = input.size();
  std::vector<std::complex<double>> out(n);
  for (std::size_t k = 0; k < n; ++k) {
    for (std::size_t i = 0; i < n; ++i) {
      // The negative exponent is the forward transform, and no division by n takes place, so
      // callers apply the scale themselves.
      out[k] += input[i] * std::polar(1.0, -2.0 * M_PI * static_cast<double>(k * i) / static_cast<double>(n));
    }
  }
  return out;
}

std::vector<double> unwrap(const std::vector<double>& phase) {
  std::vector<double> out(phase);
  double offset = 0.0;
  for (std::size_t i = 1; i < phase.size(); ++i) {
    const double d = phase[i] - phase[i - 1];
    // The step is taken between raw phases while the correction accumulates. Going from 3.0 to
    // -3.0 gives d = -6, so 2 pi is added from there on and the second value becomes about 3.28.
    offset += d < -M_PI ? 2 * M_PI : d > M_PI ? -2 * M_PI : 0.0;
    out[i] = phase[i] + offset;
  }
  return out;
}

// The windowed input of each mode, computed from the samples.
std::vector<std::complex<double>> modeInput(const std::vector<Sample>& samples, std::uint64_t mode) {
  const std::size_t n = samples.size();
  const auto w = makeFftWindow(FftWindowType::Hann, n);
  std::vector<std::complex<double>> input(n);
  std::vector<double> phase(n);
  for (std::size_t i = 0; i < n; ++i) {
    phase[i] = std::atan2(samples[i].y, samples[i].x);
  }
  // Unwrapping has to come before the slope is taken below, since a jump of 2 pi between the end
  // points would tilt the whole line.
  phase = unwrap(phase);
  for (std::size_t i = 0; i < n; ++i) {
    const double wi = w->w(i);
    const std::complex<double> s(samples[i].x, samples[i].y);
    switch (mode) {
      case 0: input[i] = wi * s; break;
      case 1: input[i] = wi * std::abs(s); break;
      case 3: input[i] = wi * samples[i].frequency; break;
      // Modes 2 and 4 share this input: the phase less the straight line through its first and
      // last sample, which makes both ends zero. Mode 4 differs only in the factor applied to the
      // bins later. At least two samples are needed for the slope.
      default: {
        const double slope = (phase[n - 1] - phase[0]) / static_cast<double>(n - 1);
        input[i] = wi * (phase[i] - static_cast<double>(i) * slope - phase[0]);
      }
    }
  }
  return input;
}

TEST(ZoomEngine, twenty_samples_make_a_sixteen_point_spectrum_due_from_the_first_sixteen) {
  BinaryFFT e = engine(10, 1);
  const auto samples = signal(20);
  e.appendData(*samplesEvent(samples, 1000));
  EXPECT_TRUE(e.intervalKnown);
  EXPECT_EQ(e.sampleInterval, interval);
  EXPECT_EQ(e.buffer.size(), 20u);
  // A call that returns true also moves the schedule on: this one takes length 16, and the next
  // one waits for 32.
  ASSERT_TRUE(e.spectrumDue());
  EXPECT_EQ(e.length, 16u);
  EXPECT_FALSE(e.spectrumDue());  // 32 samples are not there yet
}

// With 16 samples, mode 0 yields 15 points because the bin at -8 is left out, and the real inputs
// yield 16 / 2 + 1 = 9.
struct ModeCase {
  std::uint64_t mode;
  std::size_t points;
};

TEST(ZoomEngine, each_mode_equals_the_plain_dft_of_its_windowed_input) {
  for (const ModeCase c : {ModeCase{0, 15}, ModeCase{1, 9}, ModeCase{2, 9}, ModeCase{3, 9}, ModeCase{4, 9}}) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode);
    BinaryFFT e = engine(10, c.mode, true);
    const auto samples = signal(16);
    e.appendData(*samplesEvent(samples, 1000));
    ASSERT_TRUE(e.spectrumDue());
    e.doFFT();
    CoreSpectrumWave wave(CoreSpectrumWave::SPECTRUM_DEMOD, 0);
    e.assign(wave);
    ASSERT_EQ(wave.doubleSignal("x").size(), c.points);
    // One bin is 60e6 / (64 * 16) = 58593.75 Hz wide.
    const double resolution = 1.0 / (interval * 16 * timeBase);
    EXPECT_DOUBLE_EQ(wave.resolution, resolution);
    const auto bins = dft(modeInput(samples, c.mode));
    // The Hann window averages 0.5, so dividing by 0.5 * 16 = 8 turns a bin into an amplitude.
    const double scale = 1.0 / (0.5 * 16);
    const double centre = samples.back().frequency;
    for (std::size_t k = 0; k < c.points; ++k) {
      // Mode 0 runs from -7 to +7 steps; the others from 0 to 8 with the one-sided doubling.
      const std::int64_t step = c.mode == 0 ? static_cast<std::int64_t>(k) - 7 : static_cast<std::int64_t>(k);
      // Negative steps sit in the upper half of the DFT output: step -7 reads bin 9.
      const std::complex<double> bin = bins[static_cast<std::size_t>((step + 16) % 16)];
      double factor = c.mode == 0 || k == 0 ? 1.0 : 2.0;
      if (c.mode == 4) {
        // Differentiating the phase multiplies each bin by its frequency, which removes the bin at
        // zero. The tolerance below grows with this factor.
        factor = k == 0 ? 0.0 : 2.0 * static_cast<double>(step) * resolution;
      }
      EXPECT_NEAR(wave.doubleSignal("x")[k], bin.real() * scale * factor, 1e-9 * (1 + std::abs(factor))) << k;
      EXPECT_NEAR(wave.doubleSignal("y")[k], bin.imag() * scale * factor, 1e-9 * (1 + std::abs(factor))) << k;
      EXPECT_NEAR(wave.doubleSignal("grid")[k], static_cast<double>(step) * resolution + centre, 1e-6);
      // The filter response depends on the distance from the centre, not on the absolute grid
      // value, so both sides of mode 0 are alike.
      const double f = static_cast<double>(std::abs(step)) * resolution;
      EXPECT_NEAR(wave.doubleSignal("filter")[k], std::pow(std::abs(1.0 / std::complex<double>(1.0, 2 * M_PI * f * 1e-3)), 3),
                  1e-12);
    }
    EXPECT_EQ(wave.spectrummode, c.mode);
    EXPECT_EQ(wave.flags, 4);  // absolute grid, not yet full length
    EXPECT_DOUBLE_EQ(wave.center, centre);
    EXPECT_DOUBLE_EQ(wave.bandwidth, DemodulatorFilter(3).tc2nebw(1e-3));
    EXPECT_DOUBLE_EQ(wave.rate, 1.0 / (interval * timeBase));
    // The wave carries the stamp of the last sample in the transform, 1000 + 960 = 1960.
    EXPECT_EQ(wave.timestamp, 1000u + 15 * interval);
  }
}

TEST(ZoomEngine, a_constant_frequency_offset_detrends_to_an_empty_phase_spectrum) {
  BinaryFFT e = engine(10, 2);
  std::vector<Sample> samples(16);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // The phase passes pi at i = 4 (3.6 rad), so the result is empty only if the engine unwraps
    // before it detrends.
    samples[i] = {std::cos(0.9 * i), std::sin(0.9 * i), 1e5};
  }
  e.appendData(*samplesEvent(samples, 1000));
  ASSERT_TRUE(e.spectrumDue());
  e.doFFT();
  CoreSpectrumWave wave(CoreSpectrumWave::SPECTRUM_DEMOD, 0);
  e.assign(wave);
  for (double r : wave.doubleSignal("r")) {
    EXPECT_NEAR(r, 0.0, 1e-12);
  }
  EXPECT_DOUBLE_EQ(wave.doubleSignal("grid")[0], 0.0);  // relative grid
}

TEST(ZoomEngine, a_gap_in_the_stamps_restarts_the_ramp_up) {
  BinaryFFT e = engine(6, 1);
  e.appendData(*samplesEvent(signal(40), 1000));
  ASSERT_TRUE(e.spectrumDue());
  ASSERT_TRUE(e.spectrumDue());
  EXPECT_EQ(e.length, 32u);
  // The next contiguous stamp would be 3560, but this batch starts at 3880. The 40 older samples
  // are dropped and the length falls back from 32 to 16.
  e.appendData(*samplesEvent(signal(20), 1000 + 40 * interval + 5 * interval));
  EXPECT_EQ(e.buffer.size(), 20u);
  ASSERT_TRUE(e.spectrumDue());
  EXPECT_EQ(e.length, 16u);
}

TEST(ZoomEngine, the_ramp_up_reads_the_oldest_samples_of_a_full_ring_in_time_order) {
  // With a rectangular window and mode 3, bin zero is the plain mean of the frequencies, so it
  // reveals which samples were read. The newest 16 would give 91.5.
  BinaryFFT e = engine(6, 3, false, FftWindowType::Rectangular);
  std::vector<Sample> samples = signal(100);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i].frequency = static_cast<double>(i);
  }
  e.appendData(*samplesEvent(samples, 1000));
  ASSERT_TRUE(e.spectrumDue());
  e.doFFT();
  CoreSpectrumWave wave(CoreSpectrumWave::SPECTRUM_DEMOD, 0);
  e.assign(wave);
  // The ring holds samples 36 .. 99; the first 16 of them sum to 16 * 43.5.
  EXPECT_NEAR(wave.doubleSignal("x")[0], 43.5, 1e-9);
}

TEST(ZoomEngine, full_spectra_follow_the_overlap) {
  // Full length is 32 and the overlap 0.5, so after a full spectrum another one is due every 16
  // new samples.
  BinaryFFT e(5, 1, false, 0.5, 0, 1e-3, 3, timeBase, FftWindowType::Hann);
  std::size_t at = 0;
  // Advancing the signal offset and the stamps together keeps the batches contiguous; a gap would
  // restart the ramp-up.
  auto feed = [&](std::size_t n) {
    e.appendData(*samplesEvent(signal(n, at), 1000 + at * interval));
    at += n;
  };
  // The schedule is asked once per appended batch.
  feed(32);
  ASSERT_TRUE(e.spectrumDue());
  EXPECT_EQ(e.length, 16u);
  EXPECT_FALSE(e.fullSpectrum);
  feed(1);
  ASSERT_TRUE(e.spectrumDue());
  EXPECT_EQ(e.length, 32u);
  EXPECT_TRUE(e.fullSpectrum);
  e.doFFT();
  feed(8);
  EXPECT_FALSE(e.spectrumDue());
  feed(8);
  EXPECT_TRUE(e.spectrumDue());
}

TEST(ZoomEngine, failures_of_settings_reach_the_caller) {
  // Mode 5 lies outside 0 to 4. Appending and scheduling accept it, and the error appears in
  // doFFT().
  BinaryFFT badMode = engine(6, 5);
  badMode.appendData(*samplesEvent(signal(16), 1000));
  ASSERT_TRUE(badMode.spectrumDue());
  EXPECT_THROW(badMode.doFFT(), QVAPIException);
  // A filter order of 9 does not disturb the transform; it is rejected in assign(), where the
  // filter values are filled in.
  BinaryFFT badOrder(6, 1, false, 0.0, 0, 1e-3, 9, timeBase, FftWindowType::Hann);
  badOrder.appendData(*samplesEvent(signal(16), 1000));
  ASSERT_TRUE(badOrder.spectrumDue());
  badOrder.doFFT();
  CoreSpectrumWave wave(CoreSpectrumWave::SPECTRUM_DEMOD, 0);
  EXPECT_THROW(badOrder.assign(wave), QVAPIException);
}

}  // namespace
}  // namespace vornak::test
