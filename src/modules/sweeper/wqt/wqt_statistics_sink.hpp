#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "modules/sweeper/sweeper_data_saver.hpp"
#include "modules/sweeper/wqt/settling_time_mastermind.hpp"
#include "modules/sweeper/wqt/wqt_lockin_strategy.hpp"
#include "modules/sweeper/wqt/wqt_sweeper_parameters.hpp"

namespace vornak {

class ChunkNameGenerator;
class CoreNodeTree;
class LazyDeviceType;
class ModuleSave;

namespace detail {

// Turns the statistics of each completed grid point into sweep recordings: describes the point
// with the sweep settings and its timing and appends it to the recordings, which it keeps for
// the module. Module thread only.
class WqtSweeperStatisticsSink final : public StatisticsSink {
public:
  // All three must outlive the sink.
  WqtSweeperStatisticsSink(const ConstWqtSweeperParameters& immutables, WqtSweeperParameters& mutables,
                           ChunkNameGenerator& chunkNames);

  void clearLastUnfinishedRecordingData() { saver_.clearLastUnfinishedRecordingData(); }
  void keepOnlyLastRecordings(std::uint64_t count) { saver_.keepOnlyLastRecordings(count); }
  void moveDataTo(CoreNodeTree& tree, bool keepLast) { saver_.moveDataTo(tree, keepLast); }
  void retire(const std::string& path) { saver_.retire(path); }
  void retireAll() { saver_.retireAll(); }
  void markFinished() { saver_.markFinished(); }
  void markFinishedAndStartNewRecording();
  void save(ModuleSave& moduleSave, const LazyDeviceType& deviceType) const { saver_.save(moduleSave, deviceType); }
  void setDevice(std::optional<DeviceType> device) { saver_.setDevice(std::move(device)); }
  bool copyForSave(CoreNodeTree& copy, DeviceType& device) const { return saver_.copyForSave(copy, device); }
  void saveOnRead(ModuleSave& moduleSave, const LazyDeviceType& deviceType) const {
    saver_.saveOnRead(moduleSave, deviceType);
  }

  // The position of the current point in the recording's wave: in ascending grid order for the
  // binary scan, else the grid-point index.
  std::uint64_t gridIndex() const;

  const SweeperDataSaver& recordings() const { return saver_; }

private:
  void doPush(const std::string& path, const NodeStatistics& statistics) override;

  const ConstWqtSweeperParameters& immutables_;
  WqtSweeperParameters& mutables_;
  SweeperDataSaver saver_;
  CenterFrequencyTracker centerFrequencyTracker_;
};

// The properties of the demodulator whose sample path this is; none for another path or a
// demodulator without properties.
std::optional<DemodulatorProperties> findPath(const DemodulatorsPropertiesMap& properties, const std::string& path);
// Whether the statistics have a phase (demodulator and impedance statistics).
bool hasPhase(const NodeStatistics& statistics);

}  // namespace detail
}  // namespace vornak
