#pragma once

#include <cstdint>
#include <vector>

namespace vornak {

// The bookkeeping of one grid chunk, kept by the caller between the calls that fill the grid
// row by row. It is reset whenever a new grid chunk is started.
struct ChunkMetaData {
  // How often each cell was written, row after row.
  std::vector<std::uint32_t> cellCounts;
  // One word per row for the caller's own use; resampling only sizes it.
  std::vector<std::uint64_t> rowValues;
  // The largest entry `cellCounts` has reached.
  std::uint32_t maxCellCount = 0;
};

}  // namespace vornak
