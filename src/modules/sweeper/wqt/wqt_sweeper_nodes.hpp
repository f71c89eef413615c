#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nodes/paths_and_props/node_path.hpp"
#include "device/common/device_serial.hpp"
#include "modules/common/module_param_factory.hpp"
#include "modules/sweeper/wqt/demodulators_mastermind.hpp"
#include "modules/sweeper/wqt/observable_parameter.hpp"
#include "modules/sweeper/wqt/settling_time_mastermind.hpp"
#include "modules/sweeper/wqt/wqt_sweeper_parameters.hpp"

namespace vornak {

class ClientSession;

namespace detail {

// The parameter layer of the WQT sweep module: registers the 28 sweep parameters, keeps the
// settings the sweep reads (immutables) and the values that change while it runs (mutables),
// and reacts to every parameter change: rebuilds grid, grid sequence and device set, drives the
// bandwidth and settling controls, keeps the remaining-time estimate and asks the module for a
// restart. Module thread only (parameter change handlers run there).
class WqtSweeperNodes {
public:
  // Registers the parameters through `factory` and builds the first grid from the defaults.
  // The session must outlive this object; `restartCallback` asks the module for a restart.
  WqtSweeperNodes(ModuleParamFactory factory, std::string moduleName, ClientSession& session,
                  std::function<void()> restartCallback);
  WqtSweeperNodes(const WqtSweeperNodes&) = delete;
  WqtSweeperNodes& operator=(const WqtSweeperNodes&) = delete;

  WqtSweeperParameters& mutables() { return mutables_; }
  const ConstWqtSweeperParameters& immutables() const { return immutables_; }

  std::uint64_t numLoops() const { return loopCountSetting_; }
  bool endless() const { return endlessSetting_; }
  std::uint64_t historyLength() const { return historyLengthSetting_; }
  // Whether "clearhistory" was set; resets it to 0 then (which asks for a restart).
  bool clearHistory();

  // Sets "device" to the serial (its handler runs when that changes the value).
  void setDevice(const DeviceSerial& serial);
  // Whether the serial was new to the device set and its model is served. QVAPIException "The
  // <module> does not support the device type: <model>." for another model; the serial is then
  // taken out of the set again.
  bool addDevice(const DeviceSerial& serial);

  // Record the paths a user subscribes and the demodulators they name. A refused device leaves
  // neither path nor serial behind. Unsubscribing never removes a device.
  void addSubscribedPath(const NodePath& path);
  void removeSubscribedPath(const NodePath& path);
  void clearSubscribedPaths();

  // "xmapping" over "start", "stop" and "samplecount".
  std::vector<double> makeRawGridPoints() const;
  // The raw points in "scan" order.
  std::vector<double> makeGridPoints() const;
  // The settings of the points on the grid node, as the sweep writes them.
  SweeperGridSequence makeGridSequence() const;
  // The grid node as the sweep uses it (relative, without device).
  const std::string& gridNode() const { return gridNode_; }

  void updateSettlingTc();
  void updateRemainingTime(std::uint64_t index);

  DemodulatorsMastermind& demodulators() { return demodulators_; }
  SettlingTimeMastermind& settling() { return settling_; }

private:
  void onChangeDevice();
  void tryOnChangeDevice();
  void onChangeGridNode();
  void onChangeGridPoints();
  void notifyRestart();
  void onChangeSettlingTime();
  void onChangeSettlingTc();
  void onChangeSettlingInaccuracy();
  void onChangeBandwidthControl();
  // With the general sweeper's warning: a bandwidth of 0 or below has no fixed time constant.
  void switchToAutomaticBandwidth();
  void onChangeUnwrapPhase();
  void onChangeOrder();
  void onChangeBandwidth();
  void onChangeMaxBandwidth();
  void onChangeBandwidthOverlap();
  void onChangeOmegaSuppression();

  WqtSweeperParameters mutables_;
  ConstWqtSweeperParameters immutables_;
  std::function<void()> restartCallback_;
  std::string moduleName_;
  std::string gridNode_;
  std::chrono::steady_clock::time_point sweepStartTime_;
  std::uint64_t loopCountSetting_;
  std::uint64_t historyLengthSetting_;
  bool endlessSetting_;
  // The bandwidth mode in force, to tell where a mode change comes from.
  std::int64_t appliedBandwidthControl_;
  DemodulatorsMastermind demodulators_;
  SettlingTimeMastermind settling_;

  std::shared_ptr<ModuleParamString> deviceParam_;
  std::shared_ptr<ModuleParamDouble> startParam_;
  std::shared_ptr<ModuleParamDouble> stopParam_;
  std::shared_ptr<ModuleParamInt> sampleCountParam_;
  std::shared_ptr<ModuleParamDouble> settlingTimeParam_;
  std::shared_ptr<ModuleParamDouble> settlingTcParam_;
  std::shared_ptr<ModuleParamDouble> settlingInaccuracyParam_;
  std::shared_ptr<ModuleParamInt> xMappingParam_;
  std::shared_ptr<ModuleParamInt> phaseUnwrapParam_;
  std::shared_ptr<ModuleParamInt> bandwidthControlParam_;
  std::shared_ptr<ModuleParamInt> orderParam_;
  std::shared_ptr<ModuleParamDouble> bandwidthParam_;
  std::shared_ptr<ModuleParamDouble> maxBandwidthParam_;
  std::shared_ptr<ModuleParamInt> bandwidthOverlapParam_;
  std::shared_ptr<ModuleParamDouble> omegaSuppressionParam_;
  std::shared_ptr<ModuleParamInt> clearHistoryParam_;
  std::shared_ptr<ModuleParamDouble> remainingTimeParam_;

  ScopedSubscription remainingTimeSubscription_;
};

}  // namespace detail
}  // namespace vornak
