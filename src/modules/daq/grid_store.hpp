#pragma once

#include <cstdint>

#include "modules/daq/signal_path.hpp"
#include "modules/daq/trigger_meta_data.hpp"
#include "qvInterface/qvCore/nodes/GridSettings.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"

// Writing resampled rows into a signal's result grid: repetitions with their statistics, the
// grid direction and the waterfall shift. The output chunk holds rows × cols values, row-major,
// and must be sized to the grid before the first store.
namespace vornak {

// Prepares output row `row` for a new trigger: a row that completed its repetitions starts
// over (and, outside waterfall mode, is cleared to (0, NaN)). Returns the output row to store
// into: `row`, or 0 in waterfall mode, where the older rows move down by one first unless the
// store writes through or only previews.
std::uint64_t handleWaterfall(bool waterfall, bool writeThrough, const std::uint64_t& row, std::uint64_t rows,
                              std::uint64_t cols, std::uint64_t repetitions, qvDataChunk<CoreDouble>& chunk,
                              detail::TargetChunkMetaData& target, const detail::NodeTrigMetaData& nodeMeta);

// Stores one column's value into its cell: NaN is never accumulated. Returns true when the
// cell has collected its repetitions (never in a preview, whose values are not kept). The
// output gets the mean, the standard deviation or the plain value (squared with `pwr`) when
// the cell completed or `writeThrough` is set.
bool storeSample(std::uint64_t outputRow, std::uint64_t cols, GridDirection direction, std::uint64_t column,
                 qvDataChunk<CoreDouble>& chunk, detail::TargetChunkMetaData& target,
                 const detail::NodeTrigMetaData& nodeMeta, const DataAcquisitionModuleSigInfo& sigInfo,
                 std::uint64_t repetitions, std::uint64_t statisticsRow, bool writeThrough, double value);

}  // namespace vornak
