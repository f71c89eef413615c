#pragma once

// Laying the values of a node's chunks onto one row of a regular time grid. Column c of the row
// stands for the time stamp start + c * step. A source sampled at the grid's own spacing and on
// its points is assigned value by value; any other source is resampled around each grid point
// from its neighbours (GridValues.hpp says what a cell receives per value type).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "logging/log_record.hpp"
#include "qvInterface/qvCore/nodes/GridValues.hpp"
#include "qvInterface/qvCore/nodes/ChunkMetaData.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"

namespace vornak::detail {

struct GridRow {
  std::uint64_t start = 0;
  std::uint64_t step = 1;  // not 0
  std::size_t columns = 0;
  std::size_t row = 0;  // below the grid's rows
  GridMode mode = GridMode::nearest;
  GridOperation operation = GridOperation::average;
  GridDirection direction = GridDirection::forward;

  std::uint64_t timeOf(std::size_t column) const { return start + column * step; }
  // The cell of `column` within the grid, by the row's storing order.
  std::size_t cellOf(std::size_t column) const {
    const bool reversed = direction == GridDirection::reverse ||
                          (direction == GridDirection::bidirectional && row % 2 == 1);
    return row * columns + (reversed ? columns - 1 - column : column);
  }
};

// Writes the cells of one row and counts every write.
template <class T>
class GridRowWriter {
public:
  // `cells` and `metaData` must already have the grid's size and outlive the writer.
  GridRowWriter(std::vector<T>& cells, ChunkMetaData& metaData, const GridRow& row)
      : cells_(cells), metaData_(metaData), row_(row) {}

  void write(std::size_t column, const T& value) {
    const std::size_t cell = row_.cellOf(column);
    std::uint32_t& count = metaData_.cellCounts[cell];
    if (row_.operation == GridOperation::replace) {
      cells_[cell] = value;
    } else {
      gridAverage(cells_[cell], value, count);
    }
    ++count;
    if (count > metaData_.maxCellCount) {
      metaData_.maxCellCount = count;
    }
  }

private:
  std::vector<T>& cells_;
  ChunkMetaData& metaData_;
  const GridRow& row_;
};

template <class T>
using GridSource = std::vector<std::shared_ptr<qvDataChunk<T>>>;

// Whether the source's values lie on the grid points: its spacing is the grid's step and its
// newest time stamp lies on a grid point.
inline bool sourceOnGrid(std::uint64_t sourceDelta, std::uint64_t sourceLatest, const GridRow& row) {
  return sourceDelta == row.step && (sourceLatest - row.start) % row.step == 0;
}

// Each value goes to the next free grid point at or after its time stamp, as it is. A source
// chunk is searched from the next free grid point on, and values after the last grid point
// are skipped.
template <class T>
void assignOntoGrid(const GridSource<T>& source, const GridRow& row, GridRowWriter<T>& writer) {
  const std::uint64_t end = row.timeOf(row.columns);
  std::size_t column = 0;
  for (const auto& chunk : source) {
    const auto& values = chunk->data;
    const auto first = firstNotBefore(values.begin(), values.end(), row.timeOf(column));
    const auto last = firstNotBefore(first, values.end(), end);
    for (auto value = first; value != last; ++value) {
      const std::uint64_t time = valueTimestamp(*value);
      while (column < row.columns && row.timeOf(column) < time) {
        ++column;
      }
      if (column >= row.columns) {
        return;
      }
      writer.write(column, *value);
      ++column;
    }
  }
}

// Each grid point takes its value from the source values around it: the last one at or before
// it (prev) and the first one after it (next). A grid point without prev, after the source's
// last value, or in a gap at least twice the smallest spacing met so far is left alone. Where
// the source is sampled much faster than the grid, the values within half a step of the grid
// point are accumulated instead (from the fourth one passed on, so that a slow start does not
// count).
template <class T>
void resampleOntoGrid(const GridSource<T>& source, const GridRow& row, GridRowWriter<T>& writer) {
  const std::uint64_t half = row.step / 2;
  const std::uint64_t windowStart = row.start >= half ? row.start - half : row.start;
  const std::uint64_t windowEnd = windowStart + row.columns * row.step;
  std::size_t column = 0;
  const T* prev = nullptr;
  std::optional<std::uint64_t> minGap;

  for (const auto& chunk : source) {
    if (column >= row.columns) {
      break;
    }
    const auto& values = chunk->data;
    if (values.empty()) {
      continue;
    }
    // The window's values and one neighbour on each side, as far as this chunk holds them.
    auto lo = firstNotBefore(values.begin(), values.end(), windowStart);
    auto hi = firstNotBefore(lo, values.end(), windowEnd);
    if (lo != values.begin() && lo != values.end()) {
      --lo;
    }
    if (hi != values.begin() && hi != values.end()) {
      ++hi;
    }
    auto position = lo;

    for (; column < row.columns; ++column) {
      const std::uint64_t gridTime = row.timeOf(column);
      GridAccumulation<T> accumulation;
      const T* next = nullptr;
      bool accumulateAhead = true;
      if (position != hi && valueTimestamp(*position) <= gridTime) {
        for (std::size_t passed = 0;; ++passed) {
          const T& current = *position++;
          if (passed >= 3 && valueTimestamp(current) + half >= gridTime) {
            accumulation.add(current);
          }
          if (position == hi) {
            prev = &current;
            break;
          }
          if (valueTimestamp(*position) > gridTime) {
            prev = &current;
            next = &*position;
            break;
          }
        }
      } else if (position != hi) {
        next = &*position;
      }

      if (next == nullptr) {
        // This chunk has nothing more for the grid point. A chunk that begins after the window
        // bounds the rest of the row against the last value before it; otherwise the search
        // goes on in the next chunk, and an accumulation never spans two chunks.
        if (hi == values.begin() && prev != nullptr) {
          next = &values.front();
          accumulateAhead = false;
        } else {
          // The newest value before the window, also where an older chunk supplied one.
          if (hi == values.end() &&
              (prev == nullptr || !timestampBefore(valueTimestamp(values.back()), valueTimestamp(*prev)))) {
            prev = &values.back();
          }
          break;
        }
      }

      if (prev == nullptr || valueTimestamp(*prev) > gridTime) {
        continue;
      }
      const std::uint64_t gap = valueTimestamp(*next) - valueTimestamp(*prev);
      if (minGap && gap / 2 >= *minGap) {
        continue;  // a hole in the data
      }
      if (!accumulation.empty()) {
        if constexpr (GridAccumulation<T>::averages) {
          if (accumulateAhead) {
            for (auto ahead = position; ahead != hi && valueTimestamp(*ahead) < gridTime + half; ++ahead) {
              accumulation.add(*ahead);
            }
          }
          writer.write(column, accumulation.value(*prev, *next, gridTime));
        } else {
          writer.write(column, GridAccumulation<T>::nearest(*prev, *next, gridTime));
        }
      } else if constexpr (heldGridValue<T>) {
        writer.write(column, *prev);
      } else {
        writer.write(column, gridInterpolate(*prev, *next, gridTime, row.mode));
      }
      minGap = minGap ? std::min(*minGap, gap) : gap;
    }
  }
}

// Fills one row from the source chunks, choosing the path; the source's newest chunk tells its
// spacing and newest time stamp.
template <class T>
void fillGridRow(const GridSource<T>& source, const GridRow& row, GridRowWriter<T>& writer) {
  const ContinuousTime& newest = source.back()->continuousTime;
  if (sourceOnGrid(newest.mindelta, newest.lastTimestamp, row)) {
    logging::status() << "Ultra fast grid assignment possible";
    assignOntoGrid(source, row, writer);
  } else {
    resampleOntoGrid(source, row, writer);
  }
}

}  // namespace vornak::detail
