#pragma once

// The grid member of qvData<T>; included by CoreNodeImpl.hpp.

#include <limits>
#include <stdexcept>
#include <string>

#include "qvInterface/qvCore/nodes/GridResampling.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeImpl.hpp"

namespace vornak {

namespace detail {

// The number of cells of a grid whose geometry has been checked: a zero step would stall the
// grid on one time stamp and a row outside the grid would be written outside the chunk.
inline std::size_t checkedGridCells(std::uint64_t gridStep, std::size_t columns, std::size_t row,
                                    std::size_t rows) {
  if (gridStep == 0) {
    QV_THROW(QVAPIException("The grid column delta must not be 0."));
  }
  if (row >= rows) {
    QV_THROW(QVAPIException("Grid row " + std::to_string(row) + " lies outside a grid of " +
                            std::to_string(rows) + " rows."));
  }
  if (columns != 0 && rows > std::numeric_limits<std::size_t>::max() / columns) {
    throw std::length_error("grid of " + std::to_string(rows) + " x " + std::to_string(columns) + " cells");
  }
  return rows * columns;
}

}  // namespace detail

template <class T>
bool qvData<T>::makeDataChunkResampled(const QvNode* source, ChunkMetaData& metaData,
                                       std::uint64_t gridStart, std::uint64_t gridStep,
                                       std::uint64_t triggerTimestamp, std::size_t columns,
                                       GridMode mode, GridOperation operation, bool newChunk,
                                       std::size_t row, std::size_t rows, GridDirection direction) {
  if constexpr (!detail::hasTimeWindows<T>) {
    return false;
  } else {
    const qvData& from = sameClass(source);
    const std::size_t cells = detail::checkedGridCells(gridStep, columns, row, rows);
    const bool made = m_chunks.empty() || newChunk || metaData.cellCounts.size() != cells;
    detail::GridSource<T> sourceChunks(from.m_chunks.begin(), from.m_chunks.end());
    // A node resampled onto itself reads its data as it was before the call: the newest chunk
    // receives the row, so it is read from a copy; a new grid chunk is no source.
    if (&from == this && !made) {
      sourceChunks.back() = std::make_shared<Chunk>(*sourceChunks.back());
    }
    if (made) {
      m_chunks.push_back(std::make_shared<Chunk>());
      metaData.cellCounts.clear();
      metaData.rowValues.clear();
      metaData.maxCellCount = 0;
    }
    Chunk& grid = *m_chunks.back();
    metaData.cellCounts.resize(cells);
    metaData.rowValues.resize(rows);
    grid.data.resize(cells);
    grid.continuousTime.trigger = triggerTimestamp;

    if (sourceChunks.empty()) {
      throwLastDataChunkNotFound();
    }
    const detail::GridRow gridRow{gridStart, gridStep, columns, row, mode, operation, direction};
    detail::GridRowWriter<T> writer(grid.data, metaData, gridRow);
    detail::fillGridRow(sourceChunks, gridRow, writer);
    return made;
  }
}

}  // namespace vornak
