#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_set>
#include <utility>

#include <boost/signals2/connection.hpp>

#include "nodes/paths_and_props/node_path.hpp"
#include "device/common/device_serial.hpp"
#include "modules/sweeper/wqt/lazy_device_props.hpp"
#include "modules/sweeper/wqt/observable_parameter.hpp"
#include "modules/sweeper/wqt/relative_path.hpp"
#include "modules/sweeper/wqt/sweep_grids.hpp"

namespace vornak {

class ClientSession;

namespace detail {

// The filter of one demodulator as a sweep point is measured with it.
struct DemodulatorProperties {
  double timeConstant = 0.0;  // s
  double bandwidth = 0.0;     // Hz, noise-equivalent
  std::uint64_t order = 0;
};

// Time constant and bandwidth almost equal, order exact: a recomputation that only rounds
// differently is no change.
bool operator==(const DemodulatorProperties& a, const DemodulatorProperties& b);

// Ordered by serial, then index.
using DemodulatorKey = std::pair<DeviceSerial, DemodulatorIndex>;
using DemodulatorsPropertiesMap = std::map<DemodulatorKey, DemodulatorProperties>;

struct NodePathHash {
  std::size_t operator()(const NodePath& path) const noexcept { return std::hash<std::string>{}(path.string()); }
};

using DeviceSerialSet = std::unordered_set<DeviceSerial, DeviceSerialHash>;
using NodePathSet = std::unordered_set<NodePath, NodePathHash>;

// The settings of a WQT sweep. Only the parameter nodes change them; every other part of the
// sweep reads them.
struct ConstWqtSweeperParameters {
  // The session must outlive the record (it serves `deviceProps`).
  explicit ConstWqtSweeperParameters(ClientSession& session);

  // How long one poll of the streamed data waits.
  std::chrono::milliseconds pollDuration{500};
  // In execution order, after the scan reordering.
  SweeperGrid gridPoints;
  SweeperGridSequence gridSequence;
  std::uint64_t averagingSamples;
  double averagingTime;  // s
  double averagingTc;    // time constants
  DeviceSerialSet devices;
  LazyDeviceProps deviceProps;
  NodePathSet subscribedPaths;
  bool phaseUnwrap;
  // 0 sequential, 1 binary, 2 bidirectional, 3 reverse.
  std::int64_t scan;
  // 0 manual, 1 fixed, 2 automatic.
  std::int64_t bandwidthControl;
};

// The values that change while a WQT sweep runs, each observable: a changed value notifies its
// subscribers at once, group 0 before group 1. This is how the parts of the sweep are chained.
// Module thread only; nothing here locks.
class WqtSweeperParameters {
public:
  template <class T, class Equal = std::equal_to<T>>
  using Parameter = ObservableParameter<T, Equal>;

  WqtSweeperParameters();
  WqtSweeperParameters(const WqtSweeperParameters&) = delete;
  WqtSweeperParameters& operator=(const WqtSweeperParameters&) = delete;

  std::uint64_t gridPointIndex() const { return gridPointIndex_.get(); }
  void setGridPointIndex(std::uint64_t index) { gridPointIndex_.set(index); }
  boost::signals2::connection subscribeToGridPointIndex(std::function<void(std::uint64_t)> subscriber,
                                                        EvalGroup group);
  // The next setGridPointIndex notifies even with the same index.
  void resetGridPointIndex() { gridPointIndex_.reset(); }

  std::uint64_t lastGridPointSettingTimestamp() const { return lastGridPointSettingTimestamp_.get(); }
  void setLastGridPointSettingTimestamp(std::uint64_t timestamp) { lastGridPointSettingTimestamp_.set(timestamp); }
  boost::signals2::connection subscribeToLastGridPointSettingTimestamp(std::function<void(std::uint64_t)> subscriber);

  std::uint64_t lastMeasuredTimestamp() const { return lastMeasuredTimestamp_.get(); }
  void setLastMeasuredTimestamp(std::uint64_t timestamp) { lastMeasuredTimestamp_.set(timestamp); }
  boost::signals2::connection subscribeToLastMeasuredTimestamp(std::function<void(std::uint64_t)> subscriber);

  double settlingTime() const { return settlingTime_.get(); }
  void setSettlingTime(double seconds) { settlingTime_.set(seconds); }
  boost::signals2::connection subscribeToSettlingTime(std::function<void(double)> subscriber);

  const DemodulatorsPropertiesMap& demodulatorsProperties() const { return demodulatorsProperties_.get(); }
  void setDemodulatorsProperties(const DemodulatorsPropertiesMap& properties) {
    demodulatorsProperties_.set(properties);
  }
  boost::signals2::connection subscribeToDemodulatorsProperties(
      std::function<void(const DemodulatorsPropertiesMap&)> subscriber);

private:
  // Exact, so that any new settling time is published (NaN always is).
  struct ExactDouble {
    bool operator()(double a, double b) const noexcept { return a == b; }
  };

  Parameter<std::uint64_t> gridPointIndex_;
  Parameter<std::uint64_t> lastGridPointSettingTimestamp_;
  Parameter<std::uint64_t> lastMeasuredTimestamp_;
  Parameter<double, ExactDouble> settlingTime_;
  Parameter<DemodulatorsPropertiesMap> demodulatorsProperties_;
};

}  // namespace detail
}  // namespace vornak
