/*
 * Checks how single samples are placed into a result grid and how the rows move for a waterfall
 * display. Each sample goes through storeSample, which picks the cell, collects repetitions in the
 * statistics and writes the output chunk. handleWaterfall runs before the samples of a trigger and
 * makes room for them by shifting or clearing rows. The output chunk, the statistics and the
 * node's time stamps are shared between these calls, so the tests compare all three.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "daq/daq_reference.inc"
#include "modules/daq/grid_store.hpp"

namespace vornak {
namespace {

using test::cellStatistics;

// A result grid of rows × cols cells with its output chunk, and one trigger's node record.
struct Target {
  Target(std::uint64_t rows, std::uint64_t cols) : rows(rows), cols(cols), meta(rows, cols), node(1, cols) {
    // NaN with time stamp 0 marks a cell that nothing has written yet, which lets the tests tell
    // an untouched cell from a stored one.
    chunk.data.assign(rows * cols, CoreDouble(0, std::nan("")));
    for (std::uint64_t c = 0; c < cols; ++c) {
      // Each column gets its own time stamp, so a stored stamp reveals the column it came from.
      node.getResampledTS()[c] = 1000 + c;
    }
  }
  // The statistics row is separate from the output row and defaults to 0, so a test using another
  // row of cells has to pass it as well.
  bool store(std::uint64_t outputRow, std::uint64_t column, double value, GridDirection direction = GridDirection::forward,
             std::uint64_t repetitions = 1, bool writeThrough = false, std::uint64_t statisticsRow = 0) {
    return storeSample(outputRow, cols, direction, column, chunk, meta, node, sig, repetitions, statisticsRow,
                       writeThrough, value);
  }
  // Takes the position in the output row, which differs from the column when a row is filled in
  // reverse.
  const CoreDouble& at(std::uint64_t row, std::uint64_t position) const { return chunk.data[row * cols + position]; }

  std::uint64_t rows;
  std::uint64_t cols;
  qvDataChunk<CoreDouble> chunk;
  detail::TargetChunkMetaData meta;
  detail::NodeTrigMetaData node;
  DataAcquisitionModuleSigInfo sig;
};

TEST(StoreSample, direction_decides_the_position_and_the_time_stamp_follows_the_column) {
  Target reverse(1, 4);
  EXPECT_TRUE(reverse.store(0, 0, 5.0, GridDirection::reverse));
  // Column 0 of 4 lands at position 4 - 1 - 0 = 3, but keeps the time stamp 1000 of column 0.
  EXPECT_EQ(reverse.at(0, 3).value, 5.0);
  EXPECT_EQ(reverse.at(0, 3).timestamp, 1000u);

  Target both(2, 4);
  both.store(0, 0, 1.0, GridDirection::bidirectional, 1, false, 0);
  // In bidirectional mode the second row runs backwards, so its column 0 lands at position 3 and
  // position 0 stays NaN.
  both.store(1, 0, 2.0, GridDirection::bidirectional, 1, false, 1);
  EXPECT_EQ(both.at(0, 0).value, 1.0);
  EXPECT_EQ(both.at(1, 3).value, 2.0);
  EXPECT_TRUE(std::isnan(both.at(1, 0).value));
}

TEST(StoreSample, repetitions_are_collected_before_the_cell_is_written) {
  struct Case {
    bool avg, std, pwr;
    double expected;
  };
  const double values[] = {1.5, -2.25, 4.0};
  for (const Case& c : {Case{true, false, false, cellStatistics[0]}, Case{false, true, false, cellStatistics[1]},
                        Case{true, false, true, cellStatistics[2]}}) {
    Target grid(1, 1);
    grid.sig.avg = c.avg;
    grid.sig.std = c.std;
    grid.sig.pwr = c.pwr;
    EXPECT_FALSE(grid.store(0, 0, values[0], GridDirection::forward, 3));
    // The NaN between the real values does not count as a repetition, so the call with 4.0 is the
    // third one and completes the cell.
    EXPECT_FALSE(grid.store(0, 0, std::nan(""), GridDirection::forward, 3));
    EXPECT_FALSE(grid.store(0, 0, values[1], GridDirection::forward, 3));
    // Two of three repetitions are in the statistics, but without write-through the output cell is
    // still untouched.
    EXPECT_TRUE(std::isnan(grid.at(0, 0).value));
    EXPECT_TRUE(grid.store(0, 0, values[2], GridDirection::forward, 3));
    EXPECT_NEAR(grid.at(0, 0).value, c.expected, 1e-15);
    EXPECT_EQ(grid.meta.statistics()[0].size(), 3u);
  }

  // One sample completes the cell but has no spread to measure, so the stored deviation is NaN.
  Target single(1, 1);
  single.sig.std = true;
  EXPECT_TRUE(single.store(0, 0, 2.0));
  EXPECT_TRUE(std::isnan(single.at(0, 0).value));
}

TEST(StoreSample, nan_changes_nothing_but_write_through_shows_the_mean_so_far) {
  Target grid(1, 2);
  grid.sig.avg = true;
  grid.store(0, 1, 4.0, GridDirection::forward, 3, true);
  // The changed stamp would show up in the cell if the NaN below rewrote it. The stamp stays at
  // 1001, so the cell was left alone.
  grid.node.getResampledTS()[1] = 5000;
  grid.store(0, 1, std::nan(""), GridDirection::forward, 3, true);
  EXPECT_EQ(grid.at(0, 1).value, 4.0);
  EXPECT_EQ(grid.at(0, 1).timestamp, 1001u);
  EXPECT_EQ(grid.meta.statistics()[1].size(), 1u);
}

TEST(StoreSample, a_preview_never_completes_and_leaves_no_statistics) {
  Target grid(1, 2);
  grid.node.setPreview(true);
  // One repetition would complete a normal cell, so the false result comes from the preview flag.
  // Write-through still shows the value.
  EXPECT_FALSE(grid.store(0, 0, 3.0, GridDirection::forward, 1, true));
  EXPECT_EQ(grid.at(0, 0).value, 3.0);
  EXPECT_EQ(grid.meta.statistics()[0].size(), 0u);
}

TEST(StoreSample, a_cell_outside_the_grid_is_refused) {
  Target grid(1, 2);
  // The three calls are out of range in turn by statistics row, output row and column, each with
  // its other indices valid.
  EXPECT_FALSE(grid.store(0, 0, 1.0, GridDirection::forward, 1, false, 1));
  EXPECT_FALSE(grid.store(3, 0, 1.0));
  EXPECT_FALSE(grid.store(0, 2, 1.0));
  for (const auto& element : grid.chunk.data) {
    EXPECT_TRUE(std::isnan(element.value));
  }
}

TEST(HandleWaterfall, with_one_repetition_each_trigger_moves_the_rows_down) {
  Target grid(3, 2);
  for (int trigger = 1; trigger <= 4; ++trigger) {
    const std::uint64_t row = 0;
    // The call comes before the samples are stored, because it moves the old rows down and leaves
    // row 0 empty for the new trigger.
    const std::uint64_t outputRow = handleWaterfall(true, false, row, 3, 2, 1, grid.chunk, grid.meta, grid.node);
    EXPECT_EQ(outputRow, 0u);
    EXPECT_TRUE(std::isnan(grid.at(0, 0).value));
    EXPECT_EQ(grid.at(0, 0).timestamp, 0u);
    grid.store(outputRow, 0, trigger);
    grid.store(outputRow, 1, trigger);
  }
  // After four triggers on three rows the rows hold 4, 3 and 2 from the top, and the first trigger
  // has dropped out.
  EXPECT_EQ(grid.at(0, 1).value, 4.0);
  EXPECT_EQ(grid.at(1, 1).value, 3.0);
  EXPECT_EQ(grid.at(2, 0).value, 2.0);
}

TEST(HandleWaterfall, a_completed_row_starts_over) {
  Target grid(2, 1);
  grid.store(1, 0, 1.0, GridDirection::forward, 2, false, 1);
  grid.store(1, 0, 3.0, GridDirection::forward, 2, false, 1);
  // Without averaging the cell takes the last repetition, 3, and not the mean of 2.
  EXPECT_EQ(grid.at(1, 0).value, 3.0);
  const std::uint64_t row = 1;
  // With the first flag off the rows stay put. Row 1 already has its two repetitions, so its cell,
  // its statistics and its time stamp are reset and the same row is returned for reuse.
  EXPECT_EQ(handleWaterfall(false, false, row, 2, 1, 2, grid.chunk, grid.meta, grid.node), 1u);
  EXPECT_TRUE(std::isnan(grid.at(1, 0).value));
  EXPECT_EQ(grid.meta.statistics()[1].size(), 0u);
  EXPECT_EQ(grid.meta.timestamps()[1], 0u);

  // One row never shifts.
  Target one(1, 1);
  one.store(0, 0, 7.0);
  const std::uint64_t first = 0;
  handleWaterfall(true, false, first, 1, 1, 1, one.chunk, one.meta, one.node);
  // The value survives although shifting is on and the single repetition is complete.
  EXPECT_EQ(one.at(0, 0).value, 7.0);
}

}  // namespace
}  // namespace vornak
