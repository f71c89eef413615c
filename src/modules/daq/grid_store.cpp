/*
 * Writes resampled trigger rows into a signal's result grid. For a new trigger, handleWaterfall
 * first restarts a finished row or shifts the older ones and returns the output row; storeSample
 * then fills that row column by column. Both work on the same statistics and time stamps, which
 * are indexed by their own row, because waterfall output lands in row 0 whatever row is being
 * counted.
 */
#include "modules/daq/grid_store.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "logging/log_record.hpp"

namespace vornak {

namespace {

const CoreDouble emptyCell{0, std::numeric_limits<double>::quiet_NaN()};

}  // namespace

std::uint64_t handleWaterfall(bool waterfall, bool writeThrough, const std::uint64_t& row, std::uint64_t rows,
                              std::uint64_t cols, std::uint64_t repetitions, qvDataChunk<CoreDouble>& chunk,
                              detail::TargetChunkMetaData& target, const detail::NodeTrigMetaData& nodeMeta) {
  auto& statistics = target.statistics();
  auto& stamps = target.timestamps();
  auto& output = chunk.data;
  const std::uint64_t first = row * cols;
  // A row outside the grid has nothing to restart or shift.
  const bool rowInGrid = cols > 0 && first + cols <= statistics.size() && first + cols <= stamps.size();
  // The first cell stands for the whole row when the repetitions are counted.
  if (rowInGrid && statistics[first].size() == repetitions) {
    for (std::uint64_t i = first; i < first + cols; ++i) {
      statistics[i].reset();
      stamps[i] = 0;
    }
    if (!waterfall && first + cols <= output.size()) {
      std::fill(output.begin() + static_cast<std::ptrdiff_t>(first),
                output.begin() + static_cast<std::ptrdiff_t>(first + cols), emptyCell);
    }
  }
  if (!waterfall) {
    return row;
  }
  // The shift waits for the trigger that completes the row: with 3 repetitions it happens when 2
  // are stored, with 1 repetition on each trigger.
  if (rows >= 2 && !nodeMeta.isPreview() && !writeThrough && rowInGrid &&
      statistics[first].size() + 1 == repetitions && rows * cols <= output.size()) {
    const auto rowsBegin = output.begin();
    // Source and target overlap, so the copy must run from the back. With 3 rows, rows 0 and 1
    // become rows 1 and 2 and the old row 2 is lost.
    std::move_backward(rowsBegin, rowsBegin + static_cast<std::ptrdiff_t>((rows - 1) * cols),
                       rowsBegin + static_cast<std::ptrdiff_t>(rows * cols));
    std::fill(rowsBegin, rowsBegin + static_cast<std::ptrdiff_t>(cols), emptyCell);
  }
  return 0;
}

bool storeSample(std::uint64_t outputRow, std::uint64_t cols, GridDirection direction, std::uint64_t column,
                 qvDataChunk<CoreDouble>& chunk, detail::TargetChunkMetaData& target,
                 const detail::NodeTrigMetaData& nodeMeta, const DataAcquisitionModuleSigInfo& sigInfo,
                 std::uint64_t repetitions, std::uint64_t statisticsRow, bool writeThrough, double value) {
  const bool reversed = direction == GridDirection::reverse ||
                        (direction == GridDirection::bidirectional && outputRow % 2 == 1);
  // Mirrors the column: with 5 columns, column 1 goes to position 3. `column` must be below
  // `cols`, as the subtraction is unsigned.
  const std::uint64_t position = reversed ? cols - 1 - column : column;
  const std::uint64_t cell = statisticsRow * cols + position;
  const std::uint64_t out = outputRow * cols + position;
  auto& statistics = target.statistics();
  auto& stamps = target.timestamps();
  if (cell >= statistics.size() || cell >= stamps.size() || out >= chunk.data.size()) {
    logging::error() << "Access out of bounds in data acquisition. This should never happen.";
    return false;
  }
  Statistics& accumulator = statistics[cell];
  bool complete = false;
  double v = value;
  if (!std::isnan(value)) {
    const auto& resampled = nodeMeta.getResampledTS();
    if (column < resampled.size()) {
      // The stamp comes from the unmirrored column, since the resampled data stays in time order.
      stamps[cell] = resampled[column];
    }
    if (sigInfo.pwr) {
      // Squaring comes before accumulating, so values 1 and 3 average to 5, not 4.
      v = value * value;
    }
    accumulator.push(v);
    complete = !nodeMeta.isPreview() && accumulator.size() >= repetitions;
  }
  CoreDouble& element = chunk.data[out];
  element.timestamp = stamps[cell];
  if (complete || writeThrough) {
    // If both flags are set, `avg` wins; with neither, the latest value replaces the earlier ones.
    element.value = sigInfo.avg ? accumulator.mean() : sigInfo.std ? accumulator.rms() : v;
  }
  if (nodeMeta.isPreview()) {
    // Must follow the output above, which may still read the mean of this preview sample.
    accumulator.reset();
  }
  return complete;
}

}  // namespace vornak
