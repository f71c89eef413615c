#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "device/types/device_type.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeTree.hpp"
#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"
#include "utils/statistics/node_statistics.hpp"

namespace vornak {

class ChunkNameGenerator;
class LazyDeviceType;
class ModuleSave;

namespace detail {

// The results of a sweep: per result path one chunked node of sweeper waves, one chunk per
// recording (a pass over the grid) and in it one wave with an entry per grid point. Every
// node holds the same number of chunks. While the module thread runs, it alone changes them,
// under a lock of their own that it never holds while it waits for the server, so that a
// caller may copy them meanwhile (`copyForSave`).
class SweeperDataSaver {
public:
  using Node = qvData<CoreSweeperWave>;

  // The description of one grid point that comes with its statistics.
  struct StatisticsMetaData {
    double timeBase = 0.0;
    double grid = 0.0;
    double bandwidth = 0.0;
    std::optional<double> tc;
    std::optional<double> tcMeas;
    std::optional<double> settling;
    std::optional<std::uint64_t> setTimestamp;
    std::optional<double> centerFrequency;
    std::uint64_t timestamp = 0;
    std::uint64_t nextTimestamp = 0;
    std::uint64_t sampleCount = 0;
    std::uint64_t pointIndex = 0;
    std::uint64_t sweepMode = 0;
    std::uint64_t bandwidthMode = 0;
    bool demodulatorData = false;
    bool sincFilter = false;
    bool phaseUnwrap = false;
  };

  // `chunkNames` must outlive the saver.
  explicit SweeperDataSaver(ChunkNameGenerator& chunkNames) : chunkNames_(chunkNames) {}

  void append(const std::string& path, const NodeStatistics& statistics, const StatisticsMetaData& meta);
  void updateTimestamp(const std::string& path, std::uint64_t timestamp);
  void markFinished();
  void startNewRecording();
  // Removes the oldest recordings of every node until `count` are left.
  void keepOnlyLastRecordings(std::size_t count);
  void clearLastUnfinishedRecordingData();
  // A node no longer recorded (unsubscribed, perhaps mid-sweep) leaves the recordings with
  // what it holds, which the next read hands over as it stands; no later recording gets a
  // chunk of it. `retireAll` does so for every node.
  void retire(const std::string& path);
  void retireAll();
  bool empty() const { return recordings_.empty() && retired_.empty(); }
  bool containsEmptyNodes() const;
  bool containsOnlyValidNodes() const;
  void save(ModuleSave& moduleSave, const LazyDeviceType& deviceType) const;
  void saveOnRead(ModuleSave& moduleSave, const LazyDeviceType& deviceType) const;
  // Hands every recording over without copying; with `keepLast` a copy of each node's last
  // recording stays, so that the running recording goes on in the copy.
  void moveDataTo(CoreNodeTree& target, bool keepLast);
  // The instrument the recordings are measured on, as a save names it; none before the sweep
  // knows its devices.
  void setDevice(std::optional<DeviceType> device);
  // On any thread: a copy of every recording, as a save on the module thread takes it, and the
  // instrument; false, copying nothing, while no instrument is known.
  bool copyForSave(CoreNodeTree& copy, DeviceType& device) const;

  // On the module thread, which alone changes them.
  const CoreNodeTree& recordings() const { return recordings_; }

private:
  // Created when absent, with the chunk count of the tree; always at least one chunk.
  std::shared_ptr<Node> getNode(const std::string& path, double timeBase);
  void retireLocked(const std::string& path);

  mutable std::mutex mutex_;
  CoreNodeTree recordings_;
  CoreNodeTree retired_;
  std::optional<DeviceType> device_;
  ChunkNameGenerator& chunkNames_;
};

}  // namespace detail
}  // namespace vornak
