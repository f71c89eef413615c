/*
 * Collects the statistics of a sweep point by point into a tree of chunked nodes and hands that
 * tree to saves and reads. `append` writes into the last chunk of a node, `startNewRecording` adds
 * the chunk that later points go to, and `markFinished` flags the chunks that
 * `clearLastUnfinishedRecordingData` then leaves alone. Retired nodes wait in a second tree until
 * `moveDataTo` joins both. `getNode` and `retireLocked` expect the caller to hold the mutex, which
 * is not recursive.
 */
#include "modules/sweeper/sweeper_data_saver.hpp"

#include <cmath>
#include <limits>
#include <variant>

#include "modules/common/chunk_name_generator.hpp"
#include "modules/common/module_save.hpp"
#include "qvInterface/qvCore/nodes/ChunkHeader.hpp"

namespace vornak::detail {

namespace {

// Marks a quantity the meta data leaves unset, as no real number could.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// Bandwidth mode of the automatic bandwidth control: each point has its own bandwidth.
constexpr std::uint64_t automaticBandwidthMode = 2;

// The cast is unchecked: it relies on `recordings_` getting its nodes from `getNode`, or from
// `moveDataTo` as copies of those.
std::shared_ptr<SweeperDataSaver::Node> asSweeperNode(const std::shared_ptr<QvNode>& node) {
  return std::static_pointer_cast<SweeperDataSaver::Node>(node);
}

// The phase signal of the wave kind the statistics make; none for plain values.
const char* phaseSignal(const NodeStatistics& statistics) {
  if (std::holds_alternative<ImpedanceStatistics>(statistics)) {
    return "phasez";
  }
  if (std::holds_alternative<DemodStatistics>(statistics) || std::holds_alternative<WqtDemodStatistics>(statistics)) {
    return "phase";
  }
  // Null tells `append` that there is no phase to unwrap.
  return nullptr;
}

}  // namespace

// `timeBase` counts only when the node is created; an existing node keeps the one it has.
std::shared_ptr<SweeperDataSaver::Node> SweeperDataSaver::getNode(const std::string& path, double timeBase) {
  auto found = recordings_.find(path);
  if (found == recordings_.end()) {
    auto node = std::make_shared<Node>(true);
    node->setChunked(true);
    node->setTimeBase(timeBase);
    // A path that first appears during the third recording starts with 3 chunks, so that its last
    // chunk belongs to the same recording as the last chunk of the others. The lower bound of 1
    // covers the first node of an empty tree.
    node->resize(std::max<std::size_t>(getChunkCount(recordings_), 1));
    recordings_.insert(path, node);
    return node;
  }
  auto node = asSweeperNode(found->second);
  // `keepOnlyLastRecordings(0)` leaves nodes without chunks, and `append` needs a last chunk to
  // write to.
  if (node->empty()) {
    node->growBy(1);
  }
  return node;
}

void SweeperDataSaver::append(const std::string& path, const NodeStatistics& statistics,
                              const StatisticsMetaData& meta) {
  std::lock_guard lock(mutex_);
  auto node = getNode(path, meta.timeBase);
  auto& chunk = node->getLastDataChunk();
  // The first point of a recording creates the header and gives the chunk its name; later points
  // only move the change time below.
  if (!chunk.header || !isValid(*chunk.header)) {
    chunk.header = std::make_shared<ChunkHeader>(meta.nextTimestamp, chunkNames_.get(meta.nextTimestamp));
  }
  chunk.header->changedtimestamp = meta.nextTimestamp;
  chunk.continuousTime.lastTimestamp = meta.nextTimestamp;
  // The wave is made once per chunk, so its sample count, flags and modes are those of the first
  // point that arrives.
  if (chunk.data.empty()) {
    // Bit 1 is the sinc filter, bit 0 the phase unwrap: both together give 3.
    const auto flags = static_cast<std::uint8_t>((meta.sincFilter ? 2 : 0) + (meta.phaseUnwrap ? 1 : 0));
    chunk.data.push_back(makeCoreSweeperWave(statistics, meta.sampleCount, flags,
                                             static_cast<std::uint8_t>(meta.sweepMode),
                                             static_cast<std::uint8_t>(meta.bandwidthMode),
                                             meta.centerFrequency.has_value()));
  }
  // One number cannot describe a chunk whose points differ in bandwidth; the point's own value
  // still goes into `parameters`.
  chunk.header->bandwidth = meta.bandwidthMode == automaticBandwidthMode ? nan : meta.bandwidth;
  CoreSweeperWaveParameters parameters;
  parameters.bandwidth = meta.bandwidth;
  parameters.tc = meta.tc.value_or(nan);
  parameters.tcmeas = meta.tcMeas.value_or(nan);
  parameters.settling = meta.settling.value_or(nan);
  // An integer has no NaN, so 0 stands for a missing timestamp.
  parameters.settimestamp = meta.setTimestamp.value_or(0);
  parameters.nexttimestamp = meta.nextTimestamp;
  parameters.centerfrequency = meta.centerFrequency.value_or(nan);
  auto& wave = chunk.data.back();
  wave.assignNodeStatistics(meta.timestamp, meta.grid, statistics, parameters, meta.pointIndex);
  // Comes after the assignment, so that the new point is part of what gets unwrapped.
  if (meta.demodulatorData && meta.phaseUnwrap) {
    if (const char* phase = phaseSignal(statistics)) {
      wave.phaseUnwrap(phase);
    }
  }
}

// A path without a recording is ignored; no node is created for it.
void SweeperDataSaver::updateTimestamp(const std::string& path, std::uint64_t timestamp) {
  std::lock_guard lock(mutex_);
  if (auto found = recordings_.find(path); found != recordings_.end()) {
    found->second->updateTimeStamp(timestamp);
  }
}

void SweeperDataSaver::markFinished() {
  std::lock_guard lock(mutex_);
  for (auto& [path, node] : recordings_) {
    if (!node->empty()) {
      setFlags(*node->getLastChunkHeader(), CHUNK_FINISHED, true);
    }
  }
}

void SweeperDataSaver::startNewRecording() {
  std::lock_guard lock(mutex_);
  for (auto& [path, node] : recordings_) {
    node->growBy(1);
  }
}

void SweeperDataSaver::retire(const std::string& path) {
  std::lock_guard lock(mutex_);
  retireLocked(path);
}

void SweeperDataSaver::retireLocked(const std::string& path) {
  const auto found = recordings_.find(path);
  if (found == recordings_.end()) {
    return;
  }
  found->second->removeEmptyChunks();
  if (!found->second->empty()) {
    retired_[path] = found->second;
  }
  // `retireAll` passes the key of this very entry as `path`, so `path` must not be read after the
  // erase.
  recordings_.erase(found);
}

void SweeperDataSaver::retireAll() {
  std::lock_guard lock(mutex_);
  // `retireLocked` erases the entry it is given, which would invalidate the iterator of a range
  // loop; taking the first one until none is left avoids that.
  while (!recordings_.empty()) {
    retireLocked(recordings_.begin()->first);
  }
}

void SweeperDataSaver::keepOnlyLastRecordings(std::size_t count) {
  std::lock_guard lock(mutex_);
  if (count == 0) {
    retired_.clear();
  }
  // The first node speaks for all, as they hold equally many chunks. Without the return, a `count`
  // of 5 on nodes of 2 chunks would make them grow.
  if (recordings_.empty() || recordings_.begin()->second->size() < count) {
    return;
  }
  for (auto& [path, node] : recordings_) {
    node->resize(count);
  }
}

void SweeperDataSaver::clearLastUnfinishedRecordingData() {
  std::lock_guard lock(mutex_);
  for (auto& [path, node] : recordings_) {
    if (node->empty()) {
      continue;
    }
    const auto header = node->getLastChunkHeader();
    // A chunk that has no header yet counts as unfinished.
    if (!header || !isFinished(*header)) {
      node->clearLastBuffer();
    }
  }
}

bool SweeperDataSaver::containsEmptyNodes() const {
  for (const auto& [path, node] : recordings_) {
    if (node->empty()) {
      return true;
    }
  }
  return false;
}

// Looks at the last chunk of the nodes only. An empty tree is not valid here, while
// `containsEmptyNodes` finds nothing in it.
bool SweeperDataSaver::containsOnlyValidNodes() const {
  if (recordings_.empty()) {
    return false;
  }
  for (const auto& [path, node] : recordings_) {
    // The container's own error for a node without chunks.
    const auto& chunk = asSweeperNode(node)->getLastDataChunk();
    if (!chunk.header || !isValid(*chunk.header)) {
      return false;
    }
  }
  return true;
}

// Takes no lock: on the module thread nothing else changes the tree, and a slow save does not hold
// up `copyForSave`.
void SweeperDataSaver::save(ModuleSave& moduleSave, const LazyDeviceType& deviceType) const {
  moduleSave.handleSaving(recordings_, deviceType);
}

void SweeperDataSaver::saveOnRead(ModuleSave& moduleSave, const LazyDeviceType& deviceType) const {
  moduleSave.handleSaveOnRead(recordings_, deviceType);
}

void SweeperDataSaver::moveDataTo(CoreNodeTree& target, bool keepLast) {
  std::lock_guard lock(mutex_);
  // Cleared first, so that the swap leaves `recordings_` empty.
  target.clear();
  target.swap(recordings_);
  if (keepLast) {
    for (const auto& [path, node] : target) {
      recordings_.insert(path, node->copyLastDataChunk());
    }
  }
  // Joined only after the copies for `keepLast` are made, so that a retired node does not return
  // to the recordings. The moves leave null pointers behind, hence the `clear` below.
  for (auto& [path, node] : retired_) {
    target.insert(path, std::move(node));
  }
  retired_.clear();
}

void SweeperDataSaver::setDevice(std::optional<DeviceType> device) {
  std::lock_guard lock(mutex_);
  device_ = std::move(device);
}

// Adds to `copy` without clearing it, and leaves out retired nodes and nodes without chunks.
bool SweeperDataSaver::copyForSave(CoreNodeTree& copy, DeviceType& device) const {
  std::lock_guard lock(mutex_);
  if (!device_) {
    return false;
  }
  device = *device_;
  for (const auto& [path, node] : recordings_) {
    if (node->empty()) {
      continue;
    }
    auto target = node->copyEmpty();
    node->copyTo(target, node->size());
    copy.insert(path, target);
  }
  return true;
}

}  // namespace vornak::detail
