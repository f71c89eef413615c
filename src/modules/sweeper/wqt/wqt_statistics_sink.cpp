/*
 * Labels incoming grid-point statistics with the sweep settings, the demodulator's filter
 * properties and the timing, and appends them to the recordings in the saver. doPush takes the
 * description from the shared sweep parameters at the moment of the call, so it has to run while
 * the grid-point index and the timestamps still belong to the measured point. gridIndex translates
 * the order of measurement into the position in the recording.
 */
#include "modules/sweeper/wqt/wqt_statistics_sink.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "nodes/paths_and_props/node_path.hpp"
#include "nodes/paths_and_props/path_signal_components.hpp"
#include "device/types/device_type.hpp"
#include "modules/sweeper/wqt/relative_path.hpp"
#include "utils/timestamp.hpp"

namespace vornak::detail {

namespace {

// The scan value whose grid is not measured in ascending order; it has to match the binary case in
// WqtSweeperNodes::makeGridPoints.
constexpr std::uint64_t binaryScan = 1;

}  // namespace

// Needs a demodulator index, a device and a map entry in turn; the first one missing ends the
// search with nullopt. The result is a copy, so later changes of the map do not reach it.
std::optional<DemodulatorProperties> findPath(const DemodulatorsPropertiesMap& properties, const std::string& path) {
  const auto index = getDemodulatorIndex(NodePath(path));
  if (!index) {
    return std::nullopt;
  }
  const std::string device = extractDeviceFromPath(path);
  if (device.empty()) {
    return std::nullopt;
  }
  const auto found = properties.find(DemodulatorKey(DeviceSerial(device), *index));
  if (found == properties.end()) {
    return std::nullopt;
  }
  return found->second;
}

bool hasPhase(const NodeStatistics& statistics) {
  return std::visit(
      [](const auto& held) {
        using T = std::decay_t<decltype(held)>;
        // Written as an exclusion: an alternative added to the variant counts as having a phase
        // until it is listed here.
        return !std::is_same_v<T, Statistics> && !std::is_same_v<T, AuxInStatistics>;
      },
      statistics);
}

WqtSweeperStatisticsSink::WqtSweeperStatisticsSink(const ConstWqtSweeperParameters& immutables,
                                                   WqtSweeperParameters& mutables, ChunkNameGenerator& chunkNames)
    : immutables_(immutables),
      mutables_(mutables),
      saver_(chunkNames),
      centerFrequencyTracker_(immutables, mutables) {}

// The order matters: the finished mark belongs to the recording that was being filled, not to the
// new one.
void WqtSweeperStatisticsSink::markFinishedAndStartNewRecording() {
  saver_.markFinished();
  saver_.startNewRecording();
}

// The position is the number of grid values below the current one: for the grid 5, 1, 9 the
// indices 0, 1, 2 give the positions 1, 0, 2.
std::uint64_t WqtSweeperStatisticsSink::gridIndex() const {
  const std::uint64_t index = mutables_.gridPointIndex();
  if (static_cast<std::uint64_t>(immutables_.scan) != binaryScan) {
    return index;
  }
  const auto& points = immutables_.gridPoints;
  // Past the last point there is no value to compare with.
  if (index >= points.size()) {
    return 0;
  }
  const double value = points[index];
  return static_cast<std::uint64_t>(
      std::count_if(points.begin(), points.end(), [value](double point) { return point < value; }));
}

void WqtSweeperStatisticsSink::doPush(const std::string& path, const NodeStatistics& statistics) {
  const auto properties = findPath(mutables_.demodulatorsProperties(), path);
  const DeviceSerial device = DeviceSerial::fromPath(path);
  const double timebase = immutables_.deviceProps.timebase(device);
  const std::uint64_t index = mutables_.gridPointIndex();
  SweeperDataSaver::StatisticsMetaData meta;
  meta.timeBase = timebase;
  // The index may already be past the last point; NaN then marks the missing grid value.
  meta.grid = index < immutables_.gridPoints.size() ? immutables_.gridPoints[index]
                                                    : std::numeric_limits<double>::quiet_NaN();
  meta.bandwidth = properties ? properties->bandwidth : std::numeric_limits<double>::quiet_NaN();
  // For a path without known properties the time constants keep the defaults of the metadata,
  // while the bandwidth is NaN.
  if (properties) {
    meta.tc = properties->timeConstant;
    meta.tcMeas = properties->timeConstant;
  }
  meta.settling = mutables_.settlingTime();
  meta.setTimestamp = mutables_.lastGridPointSettingTimestamp();
  if (isWqtli(immutables_.deviceProps.type(device))) {
    meta.centerFrequency = centerFrequencyTracker_.centerFrequency();
  }
  meta.timestamp = mutables_.lastMeasuredTimestamp();
  // The settling time in seconds becomes device ticks, rounded up so that the wait is not cut
  // short: 0.25 s at 0.1 s per tick is 2.5, hence 3 ticks after the point was set.
  meta.nextTimestamp = mutables_.lastGridPointSettingTimestamp() +
                       utils::castDoubleTimestamp(std::ceil(mutables_.settlingTime() / timebase));
  meta.sampleCount = immutables_.gridPoints.size();
  meta.pointIndex = gridIndex();
  meta.sweepMode = static_cast<std::uint64_t>(immutables_.scan);
  meta.bandwidthMode = static_cast<std::uint64_t>(immutables_.bandwidthControl);
  meta.demodulatorData = hasPhase(statistics);
  meta.sincFilter = false;
  meta.phaseUnwrap = immutables_.phaseUnwrap;
  saver_.append(path, statistics, meta);
}

}  // namespace vornak::detail
