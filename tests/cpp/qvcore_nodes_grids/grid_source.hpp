#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"

namespace vornak::test {

using Stamps = std::vector<std::uint64_t>;

// Sets the device time stamp of a value of any node value type.
template <class T>
void stamp(T& value, std::uint64_t timestamp) {
  if constexpr (std::is_same_v<T, CoreSweeperWave>) {
    value.updateTimestamp(timestamp);
  } else {
    value.timestamp = timestamp;
  }
}

template <class T>
T stamped(std::uint64_t timestamp) {
  T value{};
  stamp(value, timestamp);
  return value;
}

// A source node with one chunk per list of values, whose newest chunk records the sample
// spacing `delta` and, as newest time stamp, that of its last value.
template <class T>
std::shared_ptr<qvData<T>> sourceOf(const std::vector<std::vector<T>>& chunks, std::uint64_t delta) {
  auto node = std::make_shared<qvData<T>>(true);
  for (const auto& values : chunks) {
    node->growBy(1);
    for (const T& value : values) {
      node->pushBackChunk(value);
    }
  }
  if (!node->empty()) {
    auto& record = node->getLastDataChunk().continuousTime;
    record.mindelta = delta;
    if (!node->getLastDataChunk().data.empty()) {
      record.lastTimestamp = detail::valueTimestamp(node->getLastDataChunk().data.back());
    }
  }
  return node;
}

// The same for values that are nothing but their time stamps.
template <class T>
std::shared_ptr<qvData<T>> sourceAt(const std::vector<Stamps>& chunks, std::uint64_t delta) {
  std::vector<std::vector<T>> values;
  for (const auto& stamps : chunks) {
    auto& chunk = values.emplace_back();
    for (auto t : stamps) {
      chunk.push_back(stamped<T>(t));
    }
  }
  return sourceOf(values, delta);
}

// Time stamps first, first + step, ... up to and including last.
inline Stamps every(std::uint64_t step, std::uint64_t first, std::uint64_t last) {
  Stamps result;
  for (auto t = first; t <= last; t += step) {
    result.push_back(t);
  }
  return result;
}

// The arguments of one resampling call; each test file picks the defaults of its examples.
template <std::uint64_t Start, std::uint64_t Step, std::size_t Columns>
struct GridCall {
  std::uint64_t start = Start;
  std::uint64_t step = Step;
  std::size_t columns = Columns;
  GridMode mode = GridMode::nearest;
  GridOperation operation = GridOperation::replace;
  bool newChunk = false;
  std::size_t row = 0;
  std::size_t rows = 1;
  GridDirection direction = GridDirection::forward;
  std::uint64_t trigger = 0;
};

template <std::uint64_t Start, std::uint64_t Step, std::size_t Columns>
bool resample(QvNode& target, const QvNode* source, ChunkMetaData& metaData,
              const GridCall<Start, Step, Columns>& g) {
  return target.makeDataChunkResampled(source, metaData, g.start, g.step, g.trigger, g.columns, g.mode,
                                       g.operation, g.newChunk, g.row, g.rows, g.direction);
}

template <class T>
const std::vector<T>& gridCells(const qvData<T>& node) {
  return node.getLastDataChunk().data;
}

}  // namespace vornak::test
