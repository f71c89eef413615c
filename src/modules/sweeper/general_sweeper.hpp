#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <limits>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/types/device_type.hpp"
#include "modules/common/basic_core_module.hpp"
#include "modules/common/module_param.hpp"
#include "modules/common/module_save.hpp"
#include "modules/sweeper/device_prop.hpp"
#include "modules/sweeper/event_statistics.hpp"
#include "modules/sweeper/requested_subscriptions.hpp"
#include "modules/sweeper/sweeper_data_saver.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeTree.hpp"
#include "qvTypes.h"
#include "utils/shared_maker.hpp"

namespace vornak::detail {

// The modes of the sweeper's bandwidth control.
constexpr long long manualBandwidth = 0;
constexpr long long fixedBandwidth = 1;
constexpr long long automaticBandwidth = 2;
// The sample types the sweeper reads, by their codes.
constexpr std::uint32_t demodSamples = QV_VALUE_TYPE_DEMOD_SAMPLE;
constexpr std::uint32_t impedanceSamples = QV_VALUE_TYPE_IMPEDANCE_SAMPLE;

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
  bool recordsSubscriptions() const override { return true; }
  void readSpecifics(CoreNodeTree& tree) override;
  void handOverRecordings(CoreNodeTree& tree) override;
  std::optional<std::shared_ptr<ModuleSigInfo>> subscribeDetail(const PathSignalPair& pair, bool internal) override;
  void unsubscribeDetail(const PathSignalPair& pair, const std::shared_ptr<ModuleSigInfo>& info,
                         bool internal) override;
  void resetState() override;
  void doSubscribe(const std::string& path) override;
  void doUnsubscribe(const std::string& path) override;
  void serveSaves() override;
  bool copyResultsBeside(CoreNodeTree& copy, DeviceType& device) override;
  void saveLookupImpl(const CoreNodeTree& tree, const std::string& fileName, const FileFormatProperties& properties,
                      const DeviceType& deviceType) override;

  // The result recordings; the module thread's alone while the thread runs.
  SweeperDataSaver& recordings() { return recordings_; }
  const std::vector<sweeper::DeviceProp>& devices() const { return devices_; }

private:
  using DemodInfo = sweeper::DemodInfo;
  using ImpedanceInfo = sweeper::ImpedanceInfo;
  using DeviceProp = sweeper::DeviceProp;
  using StreamBuffer = sweeper::StreamBuffer;

  // What the filter phases of the preparation hand to the point plan.
  struct FilterPlan {
    bool anyUsedDemod = false;
    double settleFactor = 0.0;
    bool anySinc = false;
    double minRate = 1e6;
    std::uint64_t minHarmonic = 4294967295u;
    bool harmonicFound = false;
    std::array<double, 8> bandwidthLimits{};
  };

  // Preparation phases.
  void checkParameters();
  void takeInventory();
  void subscribeGridNodes();
  void decideSetMode();
  FilterPlan planFilters();
  // The time constant nearest to `tc` that the demodulators take: not below the shortest the
  // devices reported, within the range of their filter register.
  double reachableTimeConstant(double tc) const;
  double detectMinTc(std::size_t demod);
  void calculateSettlingTc();
  void planPoints(const FilterPlan& filters);
  void handleImpedanceRanges();
  void handleOnePeriod(double rate);
  void adaptSweeperParamsForOnePeriod(std::size_t point);
  // The time point i averages for, as its sample counts make it: its averaging in time
  // constants or, where demodulators count samples, its averaging time, the longer. A point of
  // one period takes the period instead of the averaging time.
  double pointAveragingTime(std::size_t i) const;
  void readFrequencyLimits();
  void arrangeScan();
  void suppressAutoRange(DeviceProp& device, std::uint64_t timestamp);
  double getExactRateForImp(const DeviceProp& device, std::size_t imp) const;
  void echoAllDevices();
  void registerStreamsBeforeFirstPoint();

  // Loop.
  void handleStatisticsEvent(EventStatistics& entry, const std::string& path);
  void nextPoint(std::uint64_t position, EventStatistics& entry, const std::string& path);
  void preparePoint(EventStatistics& entry, const std::string& path);
  void awaitSynchronousSettle(EventStatistics& entry, const std::string& path);
  void averagePoints(EventStatistics& entry, const std::string& path);
  void endPass();
  void handleGridNodeEvent(const std::string& path);
  void renewAutoRangeSuppression(EventStatistics& entry);
  bool updateStatsList(const std::string& path, std::shared_ptr<EventStatistics>& entry);
  void saveSweepPoint(const std::string& path, std::uint64_t point, const EventStatistics& entry);
  std::uint64_t sampleCountFor(const EventStatistics& entry) const;

  // Writes to every device of the list.
  void setDoubleAllDevices(const std::string& path, double value);
  void syncSetDoubleAllDevices(const std::string& path, double value);
  void asyncSetDoubleAllDevices(const std::string& path, double value);
  void setIntAllDevices(const std::string& path, long long value);
  void asyncSetIntAllDevices(const std::string& path, long long value);
  bool checkFrequencyChange(double target, std::uint64_t channel, DeviceProp& device);
  bool findAwgIndex(double timebase);
  void restartAwg();
  void executeFullAutoRange();
  DeviceProp& deviceAt(std::uint64_t index);
  std::uint64_t settledAfter(std::uint64_t timestamp, double settling, double timebase) const;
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
  // The save on request and the answer to a read, at the end of every pass.
  void saveAndTransfer();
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
  std::map<std::string, std::shared_ptr<EventStatistics>> statisticsList_;
  std::unique_ptr<ModuleSave> moduleSave_;
  RequestedSubscriptions requested_;

  // Read by API threads.
  std::atomic<std::uint64_t> resultTimestamp_{0};
  std::atomic<std::uint64_t> timestampCalls_{0};
  std::atomic<double> remainingTimeEstimate_;
  std::atomic<double> remainingTimeFactor_{1.0};
  std::atomic<std::chrono::steady_clock::rep> lastRemainingUpdate_{0};
  std::atomic<std::uint64_t> completedPoints_{0};
  std::atomic<std::uint64_t> gridPointCount_{0};

  // The plan of a sweep, one element per grid index, and the order of visiting the points.
  std::vector<double> gridValues_;
  std::vector<double> pointBandwidths_;
  std::vector<double> pointTimeConstants_;
  std::vector<double> pointSettlingTimes_;
  std::vector<std::uint8_t> pointSinc_;
  std::vector<std::uint8_t> pointOnePeriod_;
  std::vector<double> pointEffectiveTc_;
  std::vector<std::uint64_t> sequence_;
  // What the loop learns per grid index.
  std::vector<std::uint64_t> switchTimestamps_;
  std::vector<std::uint64_t> settledTimestamps_;
  std::vector<std::uint8_t> skippedPoints_;

  std::uint64_t sweptOscillator_ = 0;
  bool twoTerminal_ = false;
  std::uint64_t effectiveOrder_ = 1;
  bool sincActive_ = false;
  bool preStepBeforeTcChange_ = false;
  bool rangeStepTrigger_ = false;
  bool currentInputAutoRange_ = true;
  bool voltageInputAutoRange_ = true;
  bool currentMinRangePerBand_ = false;
  bool onePeriodEnabled_ = false;
  // Minimum current range (A) and upper frequency bound (Hz), in the order read.
  std::vector<std::pair<double, double>> frequencyLimits_;

  // Loop state.
  std::uint32_t pointState_ = 0;
  std::uint64_t currentPoint_ = 0;
  std::uint64_t pointsSwitched_ = 0;
  std::uint64_t loopsCompleted_ = 0;
  std::uint32_t previousTriggerWord_ = 0;
  std::uint64_t lastAwgTimestamp_ = 0;
  double lastTimeConstant_ = std::numeric_limits<double>::quiet_NaN();
  double previousGridValue_ = 0.0;
  double targetGridValue_ = 0.0;
  std::uint64_t lastDemodTimestamp_ = 0;
  double sweepTime_ = std::numeric_limits<double>::quiet_NaN();
  double pointOverhead_ = 0.0;
  // Demodulators count the plan's samples, which "averaging/time" sets a least number of.
  bool demodsAverage_ = false;
  std::chrono::steady_clock::time_point sweepStartTime_{};
};

// The order of visiting m grid points: ascending, or for the binary scan (1) coarse to fine.
std::vector<std::uint64_t> makeSweepSequence(long long scan, std::size_t m);
// Grid values from start to stop, logarithmically spaced for mapping 1 (start raised to
// 1e-15, stop to 1e-12).
std::vector<double> makeGridValues(double start, double stop, std::size_t count, long long mapping);
// Ticks of a duration in seconds: truncated, NaN and negative values 0, too large values the
// largest count.
std::uint64_t saturatingTicks(double ticks);
// The device time stamp at which an auto-range suppression asserted at `timestamp` runs out:
// 10 s of device time later, on a clock of `timebase` seconds per tick; never wraps.
std::uint64_t autoRangeSuppressionEnd(std::uint64_t timestamp, double timebase);

}  // namespace vornak::detail
