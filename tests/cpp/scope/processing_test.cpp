/*
 * The numeric side of the scope processors is checked here: averaging over shots, resampling to
 * the trigger position, and real FFT spectra. Each test sets the bench's settings, sends whole
 * segments as single blocks through an assembler and compares the float data of the newest record
 * with expected values. Those are either computed in the test or taken from reference vectors,
 * which are compared within a tolerance. The channelmath value of a record is checked too, since
 * it tells a plain shot, an average, a spectrum and an averaged spectrum apart.
 */
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "modules/scope/moving_average_scope_processor.hpp"
#include "modules/scope/real_fft_scope_processor.hpp"
#include "scope/scope_test_support.hpp"
#include "support/log_records.hpp"

namespace vornak::test {
namespace {

#include "scope/scope_reference.inc"

using detail::MovingAverageScopeProcessor;
using detail::RealFftScopeProcessor;

// The start is an index into floatData, not a channel number, and start + n must not go past the
// end of the data.
std::vector<double> channel(const CoreScopeWave& record, std::size_t start, std::size_t n) {
  return {record.floatData.begin() + static_cast<std::ptrdiff_t>(start),
          record.floatData.begin() + static_cast<std::ptrdiff_t>(start + n)};
}

TEST(ScopeAveraging, weight_ten_follows_the_float_recurrence_and_marks_the_record) {
  ScopeBench bench;
  auto assembler = bench.assembler<MovingAverageScopeProcessor>();
  const std::vector<std::vector<double>> shots = {{100, -200, 300}, {400, 50, -60}, {-700, 800, 9}};
  // The smoothing factor is 2 / (weight + 1), here for weight 10. The first sample is 100 * 0.5 =
  // 50, the next shot brings 400 * 0.5 = 200, and the average becomes 50 * 9/11 + 200 * 2/11,
  // about 77.27.
  const float alpha = 2.0f / 11.0f;
  std::vector<float> expected(3);
  for (std::size_t s = 0; s < shots.size(); ++s) {
    BlockPlan plan{.format = 0, .channels = {shots[s], shots[s]}, .total = 3};
    plan.scaling = 0.5f;
    assembler.appendScopeBlock(makeBlock(plan));
    for (std::size_t i = 0; i < 3; ++i) {
      const float x = static_cast<float>(shots[s][i]) * 0.5f;
      // The first shot is taken as it is, so the average does not start from zero. The arithmetic
      // stays in float and in this order because the result is compared for exact equality; double
      // precision or a rearranged formula could differ in the last bit.
      expected[i] = s == 0 ? x : expected[i] * (1.0f - alpha) + x * alpha;
    }
    const CoreScopeWave& record = bench.newestRecord();
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(record.floatData[i], expected[i]) << "shot " << s << " sample " << i;
      EXPECT_EQ(record.floatData[3 + i], expected[i]);
    }
  }
  const CoreScopeWave& record = bench.newestRecord();
  EXPECT_EQ(record.sampleformat, 2);
  for (std::size_t c = 0; c < 2; ++c) {
    // The scaling has already been multiplied into the samples, so the record must carry 1 and not
    // 0.5, or a reader would apply it twice.
    EXPECT_EQ(record.channelscaling[c], 1.0f);
    EXPECT_EQ(record.channeloffset[c], 0.0);
    EXPECT_EQ(record.channelmath[c], 1);
  }
  // Every shot adds a record that holds the average up to that shot.
  EXPECT_EQ(bench.target->size(), 3u);
}

TEST(ScopeAveraging, weights_below_two_pass_the_shot_through_unaveraged) {
  // Weight 1 would give a factor of 1, which is the new shot itself. Weight 0 would give 2 and
  // overshoot, so it has to be treated as no averaging as well.
  for (std::int64_t weight : {0, 1}) {
    ScopeBench bench;
    bench.settings.averagerWeight = weight;
    auto assembler = bench.assembler<MovingAverageScopeProcessor>();
    assembler.appendScopeBlock(makeBlock({.format = 2, .channels = {{1, 2}}, .total = 2}));
    assembler.appendScopeBlock(makeBlock({.format = 2, .channels = {{5, 7}}, .total = 2}));
    EXPECT_EQ(channel(bench.newestRecord(), 0, 2), (std::vector<double>{5, 7}));
    EXPECT_EQ(bench.newestRecord().channelmath[0], 0);
  }
}

TEST(ScopeAveraging, a_restart_makes_the_next_shot_the_average) {
  ScopeBench bench;
  auto assembler = bench.assembler<MovingAverageScopeProcessor>();
  assembler.appendScopeBlock(makeBlock({.format = 2, .channels = {{1, 2}}, .total = 2}));
  // The setting is changed after the assembler was built and must still reach it. Without the
  // restart the first sample would be 1 * 9/11 + 5 * 2/11, about 1.73, instead of 5.
  bench.settings.averagerRestart = true;
  assembler.appendScopeBlock(makeBlock({.format = 2, .channels = {{5, 7}}, .total = 2}));
  EXPECT_EQ(channel(bench.newestRecord(), 0, 2), (std::vector<double>{5, 7}));
}

struct ShiftCase {
  std::int32_t mode;
  std::int64_t triggerOffset;  // ticks, 10 per sample
  const std::vector<double>* reference;
  // Ticks by which both the record's timestamp and its block start are expected to move.
  std::int64_t stampMove;
};

TEST(ScopeResampling, trigger_offsets_move_the_grid_by_the_fraction_of_a_sample) {
  // Only the part of the offset beyond whole samples counts. 25 ticks are 2.5 samples, which
  // leaves 0.5 sample or 5 ticks. The remainder keeps its sign, so -4 ticks move the grid back by
  // 4 and not forward by 6.
  const std::vector<ShiftCase> cases = {{0, 25, &linearHalf, 5},
                                        {1, 25, &pchipHalf, 5},
                                        {0, -4, &linearMinusFourTenths, -4},
                                        {1, -4, &pchipMinusFourTenths, -4}};
  for (const ShiftCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " offset " << c.triggerOffset);
    ScopeBench bench;
    bench.settings.resamplingMode = c.mode;
    auto assembler = bench.assembler<MovingAverageScopeProcessor>();
    BlockPlan plan{.format = 0, .channels = {rawRamp}, .total = rawRamp.size(), .triggerOffset = c.triggerOffset};
    const CoreScopeWave block = makeBlock(plan);
    assembler.appendScopeBlock(block);
    const CoreScopeWave& record = bench.newestRecord();
    for (std::size_t j = 0; j < rawRamp.size(); ++j) {
      const double expected = (*c.reference)[j];
      // A NaN in the reference leaves that output out of the comparison.
      if (!std::isnan(expected)) {
        EXPECT_NEAR(record.floatData[j], expected, 2e-6 * std::fabs(expected) + 1e-4) << "output " << j;
      }
    }
    // The stamps are unsigned, so a move backwards wraps in the subtraction; the cast to a signed
    // type turns it into -4 again.
    EXPECT_EQ(static_cast<std::int64_t>(record.timestamp - block.timestamp), c.stampMove);
    EXPECT_EQ(static_cast<std::int64_t>(record.blockStartTimestamp - block.blockStartTimestamp), c.stampMove);
  }
}

TEST(ScopeResampling, a_trigger_on_a_sample_leaves_samples_and_stamps_alone) {
  ScopeBench bench;
  bench.settings.resamplingMode = 1;
  auto assembler = bench.assembler<MovingAverageScopeProcessor>();
  // 30 ticks are exactly three samples, so no fraction is left and the cubic mode must return the
  // input bit for bit.
  const CoreScopeWave block = makeBlock({.format = 0, .channels = {{3, 1, 4, 1}}, .total = 4, .triggerOffset = 30});
  assembler.appendScopeBlock(block);
  EXPECT_EQ(channel(bench.newestRecord(), 0, 4), (std::vector<double>{3, 1, 4, 1}));
  EXPECT_EQ(bench.newestRecord().timestamp, block.timestamp);
}

TEST(ScopeResampling, the_first_output_of_a_negative_shift_extrapolates_the_first_interval) {
  ScopeBench bench;
  auto assembler = bench.assembler<MovingAverageScopeProcessor>();
  assembler.appendScopeBlock(makeBlock({.format = 0, .channels = {{10, 20, 40}}, .total = 3, .triggerOffset = -4}));
  // The shift is -0.4 sample. The first output lies before the data and continues the line from 10
  // to 20: 10 - 0.4 * 10 = 6. The second lies between the two samples: 20 - 0.4 * 10 = 16.
  EXPECT_NEAR(bench.newestRecord().floatData[0], 6.0f, 1e-5);
  EXPECT_NEAR(bench.newestRecord().floatData[1], 16.0f, 1e-5);
}

TEST(ScopeAveraging, a_segment_ahead_of_its_average_is_preceded_by_nans) {
  LogRecords log;
  ScopeBench bench;
  auto assembler = bench.assembler<MovingAverageScopeProcessor>();
  // The averager sees segment 2 first, so the two segments before it, four samples in all, have no
  // average yet. The data of segment 2 must still land at index 2 * 2 = 4.
  assembler.appendScopeBlock(makeBlock({.format = 2, .channels = {{1, 2}}, .total = 2, .segment = 2, .segments = 3}));
  EXPECT_EQ(log.count(logging::Severity::warning, "Averager: data continuity violation, filling missing data with NaNs"),
            1u);
  EXPECT_EQ(channel(bench.newestRecord(), 4, 2), (std::vector<double>{1, 2}));
}

// Largest absolute value, or 0 for an empty vector.
double maxOf(const std::vector<double>& values) {
  double m = 0.0;
  for (double v : values) {
    m = std::max(m, std::fabs(v));
  }
  return m;
}

struct SpectrumCase {
  std::int32_t window;
  bool power;
  bool density;
  const std::vector<double>* reference;
};

TEST(ScopeFft, spectra_of_a_segment_equal_the_numpy_reference) {
  const std::vector<SpectrumCase> cases = {
      {0, false, false, &rectAmplitude},  {0, true, false, &rectPower},
      {0, false, true, &rectAmplitudeDensity}, {0, true, true, &rectPowerDensity},
      {1, false, false, &hannAmplitude},  {1, true, false, &hannPower},
      {1, false, true, &hannAmplitudeDensity}, {1, true, true, &hannPowerDensity}};
  for (const SpectrumCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "window " << c.window << " power " << c.power << " density " << c.density);
    ScopeBench bench;
    // Weight 1 switches averaging off, which is why channelmath is expected to be 2 here and not
    // the 3 of an averaged spectrum.
    bench.settings.averagerWeight = 1;
    bench.settings.fftWindow = c.window;
    bench.settings.fftPower = c.power;
    bench.settings.fftSpectralDensity = c.density;
    auto assembler = bench.assembler<RealFftScopeProcessor>();
    BlockPlan plan{.format = 2, .channels = {fftSegment}, .total = fftSegment.size(), .dt = 1e-6};
    assembler.appendScopeBlock(makeBlock(plan));
    const CoreScopeWave& record = bench.newestRecord();
    ASSERT_EQ(record.totalsamples, 256u);
    ASSERT_EQ(record.floatData.size(), 256u);
    EXPECT_EQ(bench.newestHeader().gridcols, 256u);
    EXPECT_EQ(record.channelmath[0], 2);
    // The tolerance follows the largest bin, because float rounding in an FFT spreads over all
    // bins; a relative limit for each bin would fail on those near zero.
    const double tolerance = 2e-5 * maxOf(*c.reference);
    for (std::size_t i = 0; i < 256; ++i) {
      EXPECT_NEAR(record.floatData[i], (*c.reference)[i], tolerance) << "bin " << i;
    }
  }
}

TEST(ScopeFft, a_constant_one_gives_one_in_bin_zero_with_the_rectangular_window) {
  ScopeBench bench;
  auto assembler = bench.assembler<RealFftScopeProcessor>();
  // The 64 ones add up to 64 and are divided by the window length, so bin 0 shows the mean, 1, and
  // the other bins cancel out. As this is the first shot, the average equals the spectrum itself.
  assembler.appendScopeBlock(makeBlock({.format = 2, .channels = {std::vector<double>(64, 1.0)}, .total = 64}));
  const CoreScopeWave& record = bench.newestRecord();
  EXPECT_FLOAT_EQ(record.floatData[0], 1.0f);
  EXPECT_NEAR(record.floatData[5], 0.0f, 1e-6);
  EXPECT_EQ(record.channelmath[0], 3);  // averaged FFT at the default weight
}

TEST(ScopeFft, a_window_number_that_names_no_window_fails_the_segment) {
  ScopeBench bench;
  // The assembler is built without complaint; the number is only rejected when a complete segment
  // comes to be transformed.
  bench.settings.fftWindow = 7;
  auto assembler = bench.assembler<RealFftScopeProcessor>();
  EXPECT_THROW(assembler.appendScopeBlock(makeBlock({.format = 2, .channels = {std::vector<double>(8, 1.0)}, .total = 8})),
               QVAPIException);
}

}  // namespace
}  // namespace vornak::test
