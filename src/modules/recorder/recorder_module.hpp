#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "device/types/device_type.hpp"
#include "modules/common/basic_core_module.hpp"
#include "modules/common/module_param.hpp"
#include "modules/common/module_save.hpp"
#include "qvInterface/qvCore/grids/CoreTrigger.hpp"
#include "qvInterface/qvCore/grids/TriggerSetting.hpp"
#include "qvInterface/qvCore/nodes/ChunkMetaData.hpp"
#include "qvInterface/qvCore/poll/PollFlags.hpp"
#include "qvTypes.h"
#include "utils/shared_maker.hpp"

namespace vornak {

// The recorder: watches one streamed node with a software trigger and, for every trigger,
// cuts a time window out of every subscribed stream into its history, one chunk per window
// or rows of a grid; without a trigger it records the streams whole. The module thread keeps
// two buffer periods of every stream and cuts the windows once per buffer period.
class RecorderModule final : public BasicCoreModule, public utils::SharedMaker<RecorderModule> {
public:
  static constexpr const char* moduleName = "trigger";

  RecorderModule(threading::ExceptionCarrier& carrier, ClientSession& session, double buffer, PollFlags flags,
                 const std::string& directory, const std::string& sessionDirectoryName);
  ~RecorderModule() override;

  void pre() override;
  void run() override;

protected:
  void doTrigger() override { forceTrigger_ = true; }
  double doProgress() override;
  bool doTimestamp(std::uint64_t& stamp) override { return getTimeStampImpl(stamp, recordTimestamp_); }
  bool recordsSubscriptions() const override { return true; }
  void readSpecifics(CoreNodeTree& tree) override;
  void handOverRecordings(CoreNodeTree& tree) override;
  void resetState() override;
  void serveSaves() override;
  void saveLookupImpl(const CoreNodeTree& tree, const std::string& fileName, const FileFormatProperties& properties,
                      const DeviceType& deviceType) override;

private:
  using Clock = std::chrono::steady_clock;

  void makeParams();

  // Change handlers.
  void updateTriggerSettings();
  void transferTriggerNodeSettings();
  void onChangeBufferSizeOrDuration();
  void onChangeDevice();
  void onChangeEndless();
  void onChangeForceTrigger();
  void onChangeTriggerNode();
  void doRestart();
  void onChangeHysteresis();
  void onChangeGridMode();
  void onChangeGridOperation();
  void onChangeGridCols();
  void onChangeGridRows();
  void onChangeGridRepetitions();
  void onChangeGridDirection();
  bool transferModuleParam(std::string& target, const std::shared_ptr<ModuleParamString>& param);
  void setDeadline(Clock::time_point start);

  // The loop.
  void recordEvent();
  void searchTriggers(const std::string& path);
  void runGridClock(double timeBase);
  void processingPass(Clock::time_point now);
  void processTrigger(const TriggerTime& trigger, bool first, double timeBase, bool& finishedNow);
  void recordContinuous();
  void trimHistory();
  void addNode(const std::string& path, std::uint32_t valueType, bool appendEvent);
  // Aligns the fronts of the streams that begin; true when they now start together.
  bool alignBeginning();
  void applyTimestampRule(QvNode& node);
  std::pair<std::string, CoreNodeTree::iterator> getLowpassNode();
  // Seconds per tick: the device's, or while no device is named the clock of the trigger node
  // (else of the first stream). 0 while none is known.
  double timeBase();
  std::shared_ptr<ChunkHeader> makeHeader(std::uint64_t start);

  // Configuration.
  double bufferSize_ = 1.0;
  double appliedBufferSize_ = 1.0;
  static constexpr double minBuffer_ = 0.1;
  std::uint32_t pollFlags_ = 1;
  std::string device_;
  std::uint32_t deviceFamily_ = 1;
  DeviceType deviceType_;
  double timeBase_ = 0.0;
  bool endless_ = false;
  bool awgControl_ = false;
  bool forceTrigger_ = false;
  bool triggeredFlag_ = false;
  TriggerSetting setting_{0};
  std::string nodePath_;  // the trigger node's path in lower case

  // Acquisition.
  std::shared_ptr<QVEvent> eventBuffer_ = std::make_shared<QVEvent>();
  CoreNodeTree live_;
  CoreNodeTree history_;
  std::size_t historyChunkCount_ = 0;
  std::map<std::string, std::shared_ptr<qvTrigger>> triggers_;
  std::deque<TriggerTime> pending_;
  std::map<std::string, ChunkMetaData> gridMeta_;
  std::uint64_t latestTimestamp_ = 1;
  std::uint64_t previousLatest_ = 1;
  std::uint64_t recordTimestamp_ = 0;
  std::uint64_t recordsMade_ = 0;
  std::uint64_t recordsCompleted_ = 0;
  std::uint64_t currentGridRow_ = 0;
  bool aligned_ = false;
  // With ALIGN, the streams that began in this buffer period: only they may be cut. A stream
  // whose values have gone through a processing pass goes on untouched when another begins.
  std::set<std::string> beginning_;
  bool gridClockStarted_ = false;
  std::uint64_t lastRowStart_ = 0;
  std::uint64_t rowStep_ = 0;
  Clock::time_point periodStart_;
  Clock::time_point deadline_;
  bool columnTicksWarned_ = false;
  std::unique_ptr<ModuleSave> save_;

  // Parameters.
  std::shared_ptr<ModuleParamDouble> bufferSizeParam_, level_, hysteresis_, holdoffTime_, delay_, duration_,
      bandwidth_, pulseMin_, pulseMax_;
  std::shared_ptr<ModuleParamInt> flags_, clearHistoryParam_, historyLengthParam_, endlessParam_, triggered_,
      forceTriggerParam_, awgControlParam_, source_, type_, edge_, count_, findLevel_, holdoffCount_, bits_, bitmask_,
      hwTrigSource_, retrigger_, eventCountMode_, gridMode_, gridOperation_, gridCols_, gridRows_, gridRepetitions_,
      gridDirection_;
  std::shared_ptr<ModuleParamString> deviceParam_, triggerNode_, legacyPath_;
};

}  // namespace vornak
