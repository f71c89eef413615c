/*
 * Holds the data that travels with a trigger and the queues that carry it between threads. A
 * record creates its node entries on first request, while the per-signal grid data lives in a
 * separate map. Producers push onto the processing queue, which drops its oldest records when it
 * is full; finished records wait in the ready queue, whose pop returns at once.
 */
#include "modules/daq/trigger_meta_data.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "logging/throttled_log_record.hpp"

namespace vornak::detail {

NodeTrigMetaData::NodeTrigMetaData(std::uint64_t signals, std::uint64_t points)
    : resampledTS_(points, 0),
      resampledBuffer_(signals, std::vector<double>(points, std::numeric_limits<double>::quiet_NaN())) {}

void NodeTrigMetaData::addFFTReq(const std::string& key, double timeBase, std::uint64_t dt,
                                 std::uint64_t xBufferIndex, std::uint64_t yBufferIndex, SourceSel_enum sourceSel,
                                 FftWindowType fftWindow, double tc, std::uint64_t order, double centerFrequency) {
  // The first request under a key stays; a repeated call with other parameters changes nothing.
  fftReqs_.try_emplace(key, timeBase, dt, xBufferIndex, yBufferIndex, sourceSel, fftWindow, tc, order,
                       centerFrequency);
}

NodeTrigMetaData& TriggerMetaData::getByPath(const std::string& path, std::uint64_t signals, std::uint64_t points) {
  // `signals` and `points` count only when the entry is created; later calls return the existing
  // buffers as they are.
  auto& entry = nodes_[path];
  if (!entry) {
    entry = std::make_shared<NodeTrigMetaData>(signals, points);
  }
  return *entry;
}

TargetChunkMetaData::TargetChunkMetaData(std::uint64_t rows, std::uint64_t cols)
    : rows_(rows), cols_(cols), cells_(rows * cols), timestamps_(cells_, 0), statistics_(cells_) {}

void TargetChunkMetaData::clear() {
  timestamps_.assign(cells_, 0);
  statistics_.assign(cells_, Statistics());
}

TargetChunkMetaData& TargetChunkMetaDataMap::getByPathSignal(const std::string& key, std::uint64_t rows,
                                                             std::uint64_t cols, bool reset) {
  // An existing entry keeps its first size; `reset` empties its cells but does not resize them.
  auto& entry = entries_.try_emplace(key, rows, cols).first->second;
  if (reset) {
    entry.clear();
  }
  return entry;
}

void MetaDataProcessingQueue::push(const TriggerMetaDataPtr& record, std::size_t limit) {
  // Dropping comes first to make room for the new record. With limit 3 and 5 waiting, three are
  // dropped, two remain and the push brings the queue back to 3.
  if (dropOldTriggers(limit)) {
    logging::throttled(logging::Severity::warning, std::chrono::seconds(5))
        << "Too many triggers accumulated on processing queue. Excessive triggers dropped.";
  }
  channel_.push(record);
}

bool MetaDataProcessingQueue::dropOldTriggers(std::size_t limit) {
  // With a limit of 0 the unsigned loop condition below would always hold.
  limit = std::max<std::size_t>(limit, 1);
  const std::size_t length = channel_.size();
  for (std::size_t remaining = length; remaining >= limit; --remaining) {
    TriggerMetaDataPtr dropped;
    // Anything but an item taken (empty by a concurrent consumer, or closed) ends the drop.
    if (channel_.tryPopFor(dropped, std::chrono::microseconds(0)) != threading::ChannelStatus::taken) {
      break;
    }
  }
  return length >= limit;
}

void MetaDataReadyQueue::push(const TriggerMetaDataPtr& record) {
  std::lock_guard lock(mutex_);
  queue_.push_back(record);
}

TriggerMetaDataPtr MetaDataReadyQueue::pop() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) {
    // Null means that nothing is ready yet; the call does not wait.
    return nullptr;
  }
  TriggerMetaDataPtr front = std::move(queue_.front());
  queue_.pop_front();
  return front;
}

std::size_t MetaDataReadyQueue::size() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void MetaDataReadyQueue::clear() {
  std::lock_guard lock(mutex_);
  queue_.clear();
}

void clear(const MetaDataQueuePair& queues) {
  // A record that a thread has already taken is in neither queue and can still reach the ready
  // queue afterwards.
  queues.processing->clear();
  queues.ready->clear();
}

}  // namespace vornak::detail
