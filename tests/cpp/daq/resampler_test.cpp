/*
 * Checks how node data are brought onto a regular time grid. The resampler visits a node through
 * accept(), walks its chunks and writes values, time stamps and a column count into a
 * NodeTrigMetaData. Samples whose spacing equals the grid step are placed unchanged; a different
 * spacing, a rate change or a step of zero leads to nearest-neighbour, linear or averaged values
 * instead. Columns that get no data keep the NaN and the time stamp 0 they started with, which is
 * how the tests recognise them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <numeric>
#include <vector>

#include "daq/daq_test_support.hpp"
#include "modules/daq/data_resampler.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"
#include "support/console_log_capture.hpp"

namespace vornak {
namespace {

#include "daq/daq_reference.inc"

using Chunk = qvDataChunk<CoreDouble>;

// One chunk of doubles at the given time stamps, with its continuity record as the poll
// pipeline would leave it.
std::shared_ptr<Chunk> chunkOf(const std::vector<std::uint64_t>& times, const std::vector<double>& values,
                               std::uint64_t mindelta, bool rateChange = false) {
  // The two vectors are indexed together, so values needs at least as many elements as times. The
  // smallest spacing is taken from the caller and not computed, which lets a test describe a gap
  // or a spacing of zero.
  auto chunk = std::make_shared<Chunk>();
  for (std::size_t i = 0; i < times.size(); ++i) {
    chunk->data.emplace_back(times[i], values[i]);
  }
  chunk->continuousTime.mindelta = mindelta;
  chunk->continuousTime.ratechange = rateChange;
  chunk->continuousTime.lastTimestamp = times.empty() ? 0 : times.back();
  return chunk;
}

std::vector<std::uint64_t> evenlySpaced(std::uint64_t first, std::uint64_t spacing, std::size_t count) {
  std::vector<std::uint64_t> times(count);
  for (std::size_t i = 0; i < count; ++i) {
    times[i] = first + i * spacing;
  }
  return times;
}

// Column c stands for time t0 + c * step. In the tests below mode 1 takes the nearest sample and
// mode 2 interpolates linearly.
struct Grid {
  std::uint64_t t0;
  std::uint64_t step;
  std::uint64_t cols;
  std::uint32_t mode;
  bool preview = false;
};

// Resamples the node with one signal onto the grid and returns the node's record.
detail::NodeTrigMetaData resample(const QvNode& node, const Grid& grid, double* frequency = nullptr) {
  // The resampler writes its results into meta and seen, so both are declared before it and
  // outlive it. The record gets as many columns as the grid, which keeps the two sizes in step.
  detail::NodeTrigMetaData meta(1, grid.cols);
  const std::vector<std::uint64_t> signals{0};
  double seen = 0.0;
  DataResampler resampler(meta, signals, grid.t0, grid.step, grid.cols, grid.mode, seen, grid.preview);
  node.accept(resampler);
  if (frequency != nullptr) {
    *frequency = seen;
  }
  return meta;
}

TEST(DataResampler, a_node_without_chunks_leaves_the_record_alone) {
  qvData<CoreDemodSample> node(true);
  // The helper overwrites this -1 in any case; the 0 expected below is the value it starts from,
  // so a node without chunks reports no frequency.
  double frequency = -1.0;
  const auto meta = resample(node, {100, 10, 4, 2}, &frequency);
  EXPECT_EQ(frequency, 0.0);
  EXPECT_TRUE(meta.isExactSampling());
  EXPECT_EQ(meta.getPreviewLength(), 0u);
  EXPECT_TRUE(std::isnan(meta.getResampledBuffer()[0][0]));
}

TEST(DataResampler, data_on_the_grid_are_placed_exactly_in_every_mode) {
  const auto times = evenlySpaced(96, 4, 20);  // 96 ... 172, spacing = step
  const auto values = test::lcgValues(20);
  // The mode does not matter while the samples lie on the grid, so even 7 gives the same result as
  // the others.
  for (std::uint32_t mode : {1u, 2u, 4u, 7u}) {
    SCOPED_TRACE(mode);
    qvData<CoreDouble> node(true);
    node.pushBackChunk(chunkOf(times, values, 4));
    const auto meta = resample(node, {100, 4, 8, mode});
    EXPECT_TRUE(meta.isExactSampling());
    EXPECT_EQ(meta.getPreviewLength(), 8u);
    for (std::size_t c = 0; c < 8; ++c) {
      EXPECT_EQ(meta.getResampledTS()[c], 100 + 4 * c);
      // The data begin one step before the grid, at 96, so column 0 at time 100 holds sample 1 and
      // column c holds sample c + 1.
      EXPECT_EQ(meta.getResampledBuffer()[0][c], values[c + 1]);
    }
  }

  // A rate change anywhere forces resampling, which averages nothing here but interpolates.
  qvData<CoreDouble> changed(true);
  // The chunk with the rate change ends at 92, before the grid starts, and still rules out exact
  // placement for the node. Column 3 at time 112 coincides with sample 4, where linear
  // interpolation returns the sample itself.
  changed.pushBackChunk(chunkOf({88, 92}, {0.0, 0.0}, 4, true));
  changed.pushBackChunk(chunkOf(times, values, 4));
  const auto meta = resample(changed, {100, 4, 8, 2});
  EXPECT_FALSE(meta.isExactSampling());
  EXPECT_EQ(meta.getResampledBuffer()[0][3], values[4]);
}

TEST(DataResampler, exact_placement_warns_about_missing_samples_outside_a_preview) {
  // The five samples reach from 100 to 116 while the grid runs on to 128, so columns 5 to 7 stay
  // empty.
  const auto times = evenlySpaced(100, 4, 5);
  qvData<CoreDouble> node(true);
  node.pushBackChunk(chunkOf(times, test::lcgValues(5), 4));
  {
    test::LogCapture log;
    const auto meta = resample(node, {100, 4, 8, 2});
    EXPECT_EQ(meta.getPreviewLength(), 5u);
    EXPECT_EQ(meta.getResampledTS()[5], 0u);
    EXPECT_TRUE(log.contains("Missed samples in on grid sampling. Number of samples: 5, cols: 8")) << log.text();
  }
  test::LogCapture log;
  // In a preview the window may still be filling, so the same shortage is no reason for a warning.
  // The count of 5 tells how far the data reach.
  const auto meta = resample(node, {100, 4, 8, 2, true});
  EXPECT_TRUE(meta.isPreview());
  EXPECT_EQ(meta.getPreviewLength(), 5u);
  EXPECT_FALSE(log.contains("Missed samples"));
}

TEST(DataResampler, exact_placement_stops_at_the_end_of_a_shorter_record) {
  qvData<CoreDouble> node(true);
  node.pushBackChunk(chunkOf(evenlySpaced(100, 4, 8), test::lcgValues(8), 4));
  // The record has 3 columns while the resampler is told 8. The helper above cannot produce this
  // mismatch, hence the objects are set up by hand.
  detail::NodeTrigMetaData meta(1, 3);
  const std::vector<std::uint64_t> signals{0};
  double frequency = 0.0;
  test::LogCapture log;
  DataResampler resampler(meta, signals, 100, 4, 8, 2, frequency, true);
  node.accept(resampler);
  EXPECT_EQ(meta.getResampledTS(), (std::vector<std::uint64_t>{100, 104, 108}));
  // Writing stops after three columns, but the length still counts the eight samples found, so it
  // can exceed the size of the record.
  EXPECT_EQ(meta.getPreviewLength(), 8u);
  EXPECT_TRUE(log.contains("Out of bound access in exact mode due to sudden step size change. This should never "
                           "happen as the chunk should be removed in this case."))
      << log.text();
}

TEST(DataResampler, a_step_of_zero_resamples) {
  qvData<CoreDouble> node(true);
  // Spacing and step are both 0 and therefore equal, which would otherwise select exact placement.
  node.pushBackChunk(chunkOf({100, 100, 100}, {1.0, 2.0, 3.0}, 0));
  const auto meta = resample(node, {100, 0, 2, 2});
  EXPECT_FALSE(meta.isExactSampling());
}

TEST(DataResampler, nearest_mode_takes_the_nearer_neighbour_and_the_earlier_on_a_tie) {
  struct Case {
    std::uint64_t before;
    std::uint64_t after;
    double expected;
  };
  // Grid time 100; the earlier sample is worth 1, the later 2.
  for (const Case& c : {Case{99, 102, 1.0}, Case{98, 101, 2.0}, Case{98, 102, 1.0}}) {
    SCOPED_TRACE(c.before);
    qvData<CoreDouble> node(true);
    // Passing the distance of the two samples as the smallest spacing keeps the pair from counting
    // as a gap. It is 3 or 4 and thus differs from the step of 10, so the nearest-neighbour path
    // is taken. In the first case 99 is 1 tick away and 102 is 2, so the earlier sample wins; the
    // column is stamped with the grid time 100, not with 99.
    node.pushBackChunk(chunkOf({c.before, c.after}, {1.0, 2.0}, c.after - c.before));
    const auto meta = resample(node, {100, 10, 1, 1});
    EXPECT_EQ(meta.getResampledBuffer()[0][0], c.expected);
    EXPECT_EQ(meta.getResampledTS()[0], 100u);
  }
}

TEST(DataResampler, linear_mode_between_sparse_samples_equals_numpy_interp) {
  // Samples every 3 ticks from 1000, grid step 2 from 990: at most two samples per column.
  const auto values = test::lcgValues(40);
  qvData<CoreDouble> node(true);
  node.pushBackChunk(chunkOf(evenlySpaced(1000, 3, 40), values, 3));
  // Column 7, for example, is time 1004, a third of the way from sample 1 at 1003 to sample 2 at
  // 1006.
  const auto meta = resample(node, {990, 2, 60, 2});
  EXPECT_FALSE(meta.isExactSampling());
  for (std::size_t c = 0; c < 60; ++c) {
    const std::uint64_t t = 990 + 2 * c;
    SCOPED_TRACE(c);
    if (t < 1000) {
      // Before the first sample: neither written nor counted.
      EXPECT_EQ(meta.getResampledTS()[c], 0u);
      EXPECT_TRUE(std::isnan(meta.getResampledBuffer()[0][c]));
    } else {
      EXPECT_EQ(meta.getResampledTS()[c], t);
      EXPECT_NEAR(meta.getResampledBuffer()[0][c], interpolated[c], 1e-15);
    }
  }
  // The five columns at 990 to 998 precede the data and are not counted, leaving 60 - 5 = 55.
  EXPECT_EQ(meta.getPreviewLength(), 55u);
}

TEST(DataResampler, oversampled_data_give_the_mean_around_each_grid_time) {
  // Ten samples per step: column c is the mean of [t - 5, t + 5), stamped t - 5, except that the
  // first column leaves out the first three samples walked from before the window.
  const auto values = test::lcgValues(400);
  qvData<CoreDouble> node(true);
  node.pushBackChunk(chunkOf(evenlySpaced(0, 1, 400), values, 1));
  const auto meta = resample(node, {100, 10, 20, 4});
  // Averages the half-open range from first to last. The samples are one tick apart starting at 0,
  // so a time stamp is also an index into values.
  const auto mean = [&values](std::size_t first, std::size_t last) {
    return std::accumulate(values.begin() + first, values.begin() + last, 0.0) / static_cast<double>(last - first);
  };
  EXPECT_NEAR(meta.getResampledBuffer()[0][0], mean(97, 105), 1e-15);
  // The stamp is the time of the first sample averaged, here 97, with eight samples up to 104 in
  // the mean.
  EXPECT_EQ(meta.getResampledTS()[0], 97u);
  for (std::size_t c = 1; c < 20; ++c) {
    // Column 1 is time 110 and averages samples 105 to 114. It starts right after the last sample
    // of column 0, so neighbouring columns neither share nor lose a sample.
    const std::size_t t = 100 + 10 * c;
    EXPECT_NEAR(meta.getResampledBuffer()[0][c], mean(t - 5, t + 5), 1e-15) << c;
    EXPECT_EQ(meta.getResampledTS()[c], t - 5) << c;
  }
  EXPECT_EQ(meta.getPreviewLength(), 20u);
}

TEST(DataResampler, a_gap_of_twice_the_smallest_loses_its_column) {
  // Samples every 2 ticks; the one at 1042 is missing, so grid time 1042 lies in a gap of 4.
  std::vector<std::uint64_t> times;
  for (std::uint64_t t = 1000; t < 1120; t += 2) {
    if (t != 1042) {
      times.push_back(t);
    }
  }
  const auto values = test::lcgValues(times.size());
  qvData<CoreDouble> node(true);
  // Gaps are judged against this smallest spacing of 2: the step from 1040 to 1044 is twice as
  // long and counts as sample loss.
  node.pushBackChunk(chunkOf(times, values, 2));
  test::LogCapture log;
  const auto meta = resample(node, {1000, 3, 30, 2});
  EXPECT_TRUE(std::isnan(meta.getResampledBuffer()[0][14]));
  EXPECT_EQ(meta.getResampledTS()[14], 0u);
  // Column 13 at 1039 and column 15 at 1045 lie between samples 2 ticks apart, so the loss stays
  // confined to column 14 and 29 of the 30 columns are counted.
  EXPECT_FALSE(std::isnan(meta.getResampledBuffer()[0][13]));
  EXPECT_FALSE(std::isnan(meta.getResampledBuffer()[0][15]));
  EXPECT_EQ(log.count("DataResampler detected sample loss 1 times."), 1u) << log.text();
  EXPECT_EQ(meta.getPreviewLength(), 29u);
}

TEST(DataResampler, columns_between_two_chunks_interpolate_across_the_boundary) {
  qvData<CoreDouble> node(true);
  node.pushBackChunk(chunkOf({1000, 1003, 1006}, {0.0, 3.0, 6.0}, 3));
  node.pushBackChunk(chunkOf({1009, 1012, 1015}, {9.0, 12.0, 15.0}, 3));
  // The values are the time stamps minus 1000, so a correct result at 1001 + 2c is 1 + 2c. Column
  // 3 at time 1007 lies between 1006 in the first chunk and 1009 in the second: 6 + 3 * 1/3 = 7.
  const auto meta = resample(node, {1001, 2, 7, 2});
  for (std::size_t c = 0; c < 7; ++c) {
    EXPECT_DOUBLE_EQ(meta.getResampledBuffer()[0][c], 1.0 + 2.0 * static_cast<double>(c)) << c;
  }
}

TEST(DataResampler, demodulator_nodes_report_their_frequency_and_any_signal) {
  qvData<CoreDemodSample> node(true);
  auto chunk = std::make_shared<qvDataChunk<CoreDemodSample>>();
  for (std::uint64_t i = 0; i < 8; ++i) {
    CoreDemodSample sample;
    sample.timestamp = 100 + 4 * i;
    // With x = 3 and y = 4 the derived r is 5, which cannot be confused with either component.
    sample.x = 3.0;
    sample.y = 4.0;
    sample.frequency = 1e3 + static_cast<double>(i);
    chunk->data.push_back(sample);
  }
  chunk->continuousTime.mindelta = 4;
  chunk->continuousTime.lastTimestamp = 128;
  node.pushBackChunk(chunk);
  detail::NodeTrigMetaData meta(2, 8);
  // The rows of the buffer follow the order of this list, not the signal numbers: row 0 is r and
  // row 1 is y.
  const std::vector<std::uint64_t> signals{2, 1};  // r, y
  double frequency = 0.0;
  DataResampler resampler(meta, signals, 100, 4, 8, 1, frequency, false);
  node.accept(resampler);
  // The reported frequency is that of the last sample, 1000 + 7, not a mean over the window.
  EXPECT_EQ(frequency, 1007.0);
  EXPECT_EQ(meta.getResampledBuffer()[0][5], 5.0);
  EXPECT_EQ(meta.getResampledBuffer()[1][5], 4.0);
}

TEST(DataResampler, kinds_without_signals_place_their_time_stamps_with_nan) {
  qvData<CoreVectorData> vectors(true);
  auto chunk = std::make_shared<qvDataChunk<CoreVectorData>>();
  for (std::uint64_t t : {100u, 104u, 108u, 112u}) {
    CoreVectorData vector;
    vector.timestamp = t;
    chunk->data.push_back(vector);
  }
  chunk->continuousTime.mindelta = 4;
  chunk->continuousTime.lastTimestamp = 112;
  vectors.pushBackChunk(chunk);
  const auto meta = resample(vectors, {100, 4, 4, 2});
  EXPECT_TRUE(meta.isExactSampling());
  EXPECT_EQ(meta.getResampledTS(), (std::vector<std::uint64_t>{100, 104, 108, 112}));
  // These records have no scalar value to place, so NaN next to a valid time stamp does not mean a
  // missing column here.
  for (double value : meta.getResampledBuffer()[0]) {
    EXPECT_TRUE(std::isnan(value));
  }

  // Nodes of unsigned 64-bit values pass through untouched.
  qvData<std::uint64_t> words(true, std::uint64_t{7});
  const auto untouched = resample(words, {100, 4, 4, 2});
  // The stamps are still the zeros of a new record, which shows that nothing was written.
  EXPECT_EQ(untouched.getResampledTS(), (std::vector<std::uint64_t>(4, 0)));
}

}  // namespace
}  // namespace vornak
