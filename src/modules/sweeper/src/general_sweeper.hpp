#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/types/device_type.hpp"
#include "modules/common/basic_core_module.hpp"
#include "modules/common/module_param.hpp"
#include "modules/common/module_save.hpp"
#include "modules/sweeper/src/device_prop.hpp"
#include "modules/sweeper/src/event_statistics.hpp"
#include "modules/sweeper/src/sweeper_data_saver.hpp"
#include "qvInterface/qvCore/CoreNodeTree.hpp"
#include "utils/shared_maker.hpp"

namespace vornak::detail {

// The sweep of the lock-in families (KT5, VRX, JN, PBAWG, RIRAZA): steps one device node, the
// grid node, through a grid, waits at each point until the signal chain has settled, averages
// the subscribed streams and records one point per grid value and node.
//
// Parameter handlers, subscriptions and the sweep itself run on the module thread. What API
// threads read of the sweep (progress, remaining time, result time stamp) are atomics, and
// results reach a reader through the transfer exchange, at most 8 s after the request.
class GeneralSweeper : public BasicCoreModule, public utils::SharedMaker<GeneralSweeper> {
public:
  GeneralSweeper(const std::string& name, threading::ExceptionCarrier& carrier, ClientSession& session,
                 const std::string& baseDirectory, const std::string& extraString);
  ~GeneralSweeper() override;

  static bool isSupported(DeviceFamily family);

  void pre() override;
  void run() override;

protected:
  double doProgress() override;
  bool doTimestamp(uint64_t& stamp) override;
  void readSpecifics(CoreNodeTree& tree) override;
  std::optional<std::shared_ptr<ModuleSigInfo>> subscribeDetail(const PathSignalPair& pair, bool internal) override;
  void unsubscribeDetail(const PathSignalPair& pair, const std::shared_ptr<ModuleSigInfo>& info,
                         bool internal) override;
  void resetState() override;
  void saveImpl(const std::string& fileName) override;
  void saveLookupImpl(const CoreNodeTree& tree, const std::string& fileName, const FileFormatProperties& properties,
                      const DeviceType& deviceType) override;

  // The result recordings; the module thread's alone while the thread runs.
  SweeperDataSaver& recordings() { return recordings_; }
  const std::vector<DeviceProp>& devices() const { return devices_; }

private:
  // Parameter handlers.
  void onChangeDevice();
  void onChangeGridNode();
  void onChangeStart();
  void onChangeStop();
  void onChangeSampleCount() { restart(); }
  void onChangeSettlingTc();
  void onChangeSettlingInaccuracy();
  void onChangeXLog();
  void onChangeFilterOrder();
  void onChangeBandwidthOrBandwidthControl();
  void onChangeAveragingSample() { restart(); }
  void onChangeAveraging() { restart(); }

  // Corrections that keep the parameters consistent with each other and with the devices.
  void checkStopLessThanStart(bool startChanged);
  bool zeroOrNegativeSweepParam() const { return start_ <= 0.0 || stop_ <= 0.0; }
  void forceLinearSweep();
  void forceLinearSweepForZeroOrNegativeSweepParam();
  void forceFixedBandwidthControl();
  void forceFixedBandwidthControlIfZeroOrNegativeSweepParam();
  void forceBandwidth();
  void forceBandwidthIfZeroOrNegativeSweepParam();

  // Rebuilds the device records from "device"; records already present keep their marks.
  void onChangeDeviceList();
  void readDeviceLimits(DeviceProp& device, bool& first);
  // The module thread's answer to a read, at the end of every pass; and the save on request.
  void saveAndTransfer();
  // A finished module whose thread has ended hands its recordings over directly.
  void readWithoutThread(CoreNodeTree& tree);
  void clearHistory();
  LazyDeviceType firstDeviceType() const;

  // Parameter values.
  std::string device_;
  std::string gridNode_ = "oscs/0/freq";
  double start_ = 1000.0;
  double stop_ = 1000000.0;
  std::uint64_t loopCount_ = 1;
  bool endless_ = false;
  std::uint64_t sampleCount_ = 100;
  double settlingTime_ = 0.0;
  double settlingTc_ = 5.0;
  double settlingInaccuracy_ = 0.01;
  long long xMapping_ = 0;
  bool phaseUnwrap_ = false;
  long long scan_ = 0;
  long long order_ = 0;
  double bandwidth_ = 100.0;
  double maxBandwidth_ = 1250000.0;
  bool bandwidthOverlap_ = false;
  double omegaSuppression_ = 60.0;
  double averagingTc_ = 5.0;
  long long averagingSample_ = 1;
  double averagingTime_ = 0.001;
  long long bandwidthControl_ = 2;
  bool sincFilter_ = false;
  bool awgControl_ = false;
  int filterMode_ = 0;

  std::shared_ptr<ModuleParamString> deviceParam_;
  std::shared_ptr<ModuleParamString> gridNodeParam_;
  std::shared_ptr<ModuleParamDouble> startParam_;
  std::shared_ptr<ModuleParamDouble> stopParam_;
  std::shared_ptr<ModuleParamDouble> settlingTcParam_;
  std::shared_ptr<ModuleParamDouble> settlingInaccuracyParam_;
  std::shared_ptr<ModuleParamInt> xMappingParam_;
  std::shared_ptr<ModuleParamInt> orderParam_;
  std::shared_ptr<ModuleParamDouble> bandwidthParam_;
  std::shared_ptr<ModuleParamInt> bandwidthControlParam_;
  std::shared_ptr<ModuleParamInt> clearHistoryParam_;
  std::shared_ptr<ModuleParamDouble> remainingTimeParam_;
  std::shared_ptr<ModuleParamInt> awgControlParam_;

  // Limits of the device list.
  double minFrequency_ = 0.0;
  double maxFrequency_ = 1e8;
  bool negativeFrequencyAllowed_ = false;
  double minTimeConstant_ = 0.0;

  // What the grid node is.
  bool gridNodeIsOscillator_ = true;
  bool awgTriggerGrid_ = false;
  std::uint32_t awgTriggerMask_ = 1024;
  bool fastMode_ = false;

  std::vector<DeviceProp> devices_;
  std::vector<DeviceType> deviceTypes_;

  StreamBuffer pollEvent_;
  SweeperDataSaver recordings_;
  // What the module thread hands to a waiting reader; under the transfer mutex.
  CoreNodeTree transferTree_;
  std::map<std::string, std::shared_ptr<EventStatistics>> statisticsList_;
  std::unique_ptr<ModuleSave> moduleSave_;

  // Read by API threads.
  std::atomic<std::uint64_t> resultTimestamp_{0};
  std::atomic<std::uint64_t> timestampCalls_{0};
  std::atomic<double> remainingTimeEstimate_;
  std::atomic<double> remainingTimeFactor_{1.0};
  std::atomic<std::chrono::steady_clock::rep> lastRemainingUpdate_{0};
  std::atomic<std::uint64_t> completedPoints_{0};
  std::atomic<std::uint64_t> gridPointCount_{0};
};

}  // namespace vornak::detail
