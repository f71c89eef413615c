#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "qvInterface/qvCore/poll/PollSession.hpp"
#include "qvTypes.h"

namespace vornak::test {

// An event as a connection would deliver it, kept small until it is polled.
struct QueuedEvent {
  std::uint32_t valueType = 0;
  std::uint32_t count = 0;
  std::string path;
  std::vector<std::uint8_t> bytes;
};

template <class Record>
QueuedEvent queuedEvent(std::uint32_t valueType, std::string path,
                        const std::vector<Record>& records) {
  QueuedEvent event{valueType, static_cast<std::uint32_t>(records.size()), std::move(path), {}};
  event.bytes.resize(records.size() * sizeof(Record));
  if (!records.empty()) {
    std::memcpy(event.bytes.data(), records.data(), event.bytes.size());
  }
  return event;
}

// The event of one vector transfer block: its head, then its bytes.
template <class Block>
QueuedEvent vectorQueued(const Block& block, std::uint32_t valueType, std::string path) {
  QueuedEvent event{valueType, 1, std::move(path), {}};
  event.bytes.resize(sizeof(block.head) + block.bytes.size());
  std::memcpy(event.bytes.data(), &block.head, sizeof(block.head));
  if (!block.bytes.empty()) {
    std::memcpy(event.bytes.data() + sizeof(block.head), block.bytes.data(), block.bytes.size());
  }
  return event;
}

inline QVDemodSample demodRecord(std::uint64_t timestamp) {
  QVDemodSample s{};
  s.timestamp = timestamp;
  s.x = 1.0;
  s.y = -1.0;
  return s;
}

inline QueuedEvent demodEvent(std::string path, std::uint64_t first, std::uint64_t step,
                              std::size_t count) {
  std::vector<QVDemodSample> records;
  for (std::size_t i = 0; i < count; ++i) {
    records.push_back(demodRecord(first + i * step));
  }
  return queuedEvent(QV_VALUE_TYPE_DEMOD_SAMPLE, std::move(path), records);
}

// A session whose connection delivers queued events, and whose devices have fixed clocks.
class FakePollSession final : public detail::PollSession {
public:
  void pollData(QVEvent& event, std::chrono::milliseconds timeout) override {
    timeouts.push_back(timeout);
    event.valueType = 0;
    event.count = 0;
    if (queue.empty()) {
      return;
    }
    const QueuedEvent next = std::move(queue.front());
    queue.pop_front();
    event.valueType = next.valueType;
    event.count = next.count;
    std::memset(event.path, 0, sizeof(event.path));
    std::memcpy(event.path, next.path.data(), std::min(next.path.size(), sizeof(event.path) - 1));
    if (!next.bytes.empty()) {
      std::memcpy(event.data, next.bytes.data(), std::min(next.bytes.size(), sizeof(event.data)));
    }
    event.records.untyped = event.data;
  }
  double getTimeBase(const std::string& path) override {
    timeBaseRequests.push_back(path);
    return timeBase;
  }
  double getMaxDemodRate(const std::string& path) override {
    maxDemodRateRequests.push_back(path);
    return maxDemodRate;
  }
  NodeStringReader& nodeStringReader() override { return devices; }

  // Answers the type and option nodes of every device from a table.
  struct DeviceNodes final : NodeStringReader {
    std::string getString(const std::string& path) override {
      reads.push_back(path);
      const auto found = nodes.find(path);
      return found == nodes.end() ? std::string() : found->second;
    }
    std::map<std::string, std::string> nodes;
    std::vector<std::string> reads;
  } devices;

  std::deque<QueuedEvent> queue;
  std::vector<std::chrono::milliseconds> timeouts;
  std::vector<std::string> timeBaseRequests;
  std::vector<std::string> maxDemodRateRequests;
  double timeBase = 1.0 / 60e6;
  double maxDemodRate = 14.0625e6;
};

}  // namespace vornak::test
