#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <limits>
#include <tuple>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/common/basic_core_module.hpp"
#include "modules/common/module_param.hpp"
#include "modules/common/module_save.hpp"
#include "modules/daq/fft_calc.hpp"
#include "modules/daq/signal_path.hpp"
#include "modules/daq/trigger_meta_data.hpp"
#include "modules/daq/wqt_event_processor.hpp"
#include "qvInterface/qvCore/grids/CoreTrigger.hpp"
#include "qvTypes.h"
#include "qvInterface/qvCore/grids/TriggerSetting.hpp"
#include "utils/shared_maker.hpp"

namespace vornak {

namespace detail {

// Acquisition types of the parameter "type".
enum class SoftwareTrigger : std::uint64_t {
  continuous = 0,
  analogEdge = 1,
  digital = 2,
  analogPulse = 3,
  analogTracking = 4,
  change = 5,
  hardware = 6,
  pulseTracking = 7,
  eventCount = 8,
};

// What the module knows of one demodulator of a device.
struct DemodInfo {
  bool used = false;       // a caller's signal of it is subscribed (with its setting nodes)
  bool usedOther = false;  // kept for the loop's test of either flag
  std::int64_t order = 1;
  double timeConstant = std::numeric_limits<double>::quiet_NaN();
};

// Cached magnitudes of demodulator filters on one spectrum's frequency grid.
struct TransferFunctionRepo {
  double spacing = std::numeric_limits<double>::quiet_NaN();
  std::map<std::tuple<double, std::int64_t, std::uint64_t>, std::vector<double>> functions;
};

}  // namespace detail

// Records streamed node data, cuts it into frames around triggers (or takes it continuously),
// places every frame onto a grid of columns and rows and, for frequency-domain signals, turns
// it into spectra. Grids with their headers are its results.
class DataAcquisitionModule final : public BasicCoreModule, public utils::SharedMaker<DataAcquisitionModule> {
public:
  static constexpr const char* moduleName = "dataAcquisitionModule";

  DataAcquisitionModule(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& directory,
                        const std::string& sessionDirectoryName);
  ~DataAcquisitionModule() override;

  void pre() override;
  void run() override;

protected:
  void doTrigger() override;
  double doProgress() override;
  bool doTimestamp(std::uint64_t& stamp) override;
  bool recordsSubscriptions() const override { return true; }
  void readSpecifics(CoreNodeTree& tree) override;
  void handOverRecordings(CoreNodeTree& tree) override;
  void onFinish() override;
  std::optional<std::shared_ptr<ModuleSigInfo>> subscribeDetail(const PathSignalPair& pair, bool internal) override;
  void unsubscribeDetail(const PathSignalPair& pair, const std::shared_ptr<ModuleSigInfo>& info,
                         bool internal) override;
  void resetState() override;
  // QVAPIException giving the size when a grid of the current settings and signals would
  // exceed the module's memory budget; the measurement is then finished.
  void checkGridBudget();
  std::uint64_t subscribedSignalCount() const;
  // How many grids of `cells` cells each of the subscribed signals may keep: "historylength",
  // or fewer when the grids kept of all signals would take more than the history budget.
  std::uint64_t historyLimit(std::uint64_t cells, const std::string& name) const;
  // The nodes whose recording buffers a run keeps: every subscribed node the module records
  // (one while none is), and the trigger's low-pass record of the device.
  std::uint64_t recordedNodeCount() const;
  // QVAPIException giving the size when the recording buffers of the current settings and
  // subscriptions could not fit the module's recording budget; the measurement is then finished.
  void checkRecordingBudget();
  void serveSaves() override;
  void saveLookupImpl(const CoreNodeTree& tree, const std::string& fileName, const FileFormatProperties& properties,
                      const DeviceType& deviceType) override;

private:
  // Change handlers.
  void onChangeEnable();
  void onChangeRefreshRate();
  void onChangeFlags();
  void onChangeDevice();
  void onChangeEndless();
  void onChangeForceTrigger();
  void onChangeFftAbsolute();
  void onChangeFftWindow();
  void onChangeSpectrumEnable();
  void onChangeSpectrumFrequencySpan();
  void onChangeSpectrumAutoBandwidth();
  void onChangeSpectrumOverlapped();
  void onChangeTriggerHysteresis();
  void adaptDelayAndDuration();
  void onChangeDuration();
  void onChangeGridMode();
  void onChangeGridCols();
  void onChangeGridRows();
  void onChangeGridRepetitions();
  void onChangeGridWaterfall();
  void onChangeGridDirection();
  void onRestart() { restart(); }

  void makeParams();
  void onChangeBufferCount();
  // Refuses (QVOutOfRangeException, giving the figure and the bound) a duration beyond the
  // longest module time or `buffers` recording buffers that could not fit the recording
  // budget; the duration, delay and refresh rate go back to those last accepted.
  void refuseUnfitHistory(double buffers);
  // Ends a run that cannot go on, the failure raised once by the next call.
  void endRun(std::exception_ptr failure);
  // A buffer period has passed: each recording buffer ring grows by one buffer until it holds
  // the buffer count, then its oldest buffer takes the newest data. A run whose data, at the
  // rate it arrives, would fill the rings beyond the recording budget ends first.
  bool advanceRecordingBuffers();
  void clampMinDuration();
  void updateTimeBase();

  // The loop.
  int pollData(std::chrono::milliseconds timeout);
  void recordData();
  void addNode(const std::string& path, QVValueType_enum type, bool append);
  void applyTimestampRule(QvNode& node);
  void monitorSettings(const std::string& path);
  void triggerStep(const std::string& path);
  void transferTriggerSettings();
  void handleTrigger();
  // The triggers of continuous acquisition: one per grid row (or per spectrum window) of the
  // device clock, up to the newest time stamp.
  void scheduleContinuousTriggers();
  void makeRecord(const TriggerTime& trigger, bool preview, std::size_t limit);
  void outputData();
  bool finalizeLastChunk(std::uint64_t timestamp, bool finished);
  void updateColSize();
  void forceSpectrumSettings();
  void autoBandwidth();
  bool writeSpectrumRow(const detail::FFTMetaData& request, std::uint64_t outputRowBase, qvDataChunk<CoreDouble>& chunk,
                        detail::TargetChunkMetaData& target, const detail::NodeTrigMetaData& nodeMeta,
                        const DataAcquisitionModuleSigInfo& sigInfo, bool writeThrough);
  std::vector<detail::DemodInfo>& demodList(const std::string& device) { return demodInfos_[device]; }
  bool hasFrequencyDomainSignal() const;
  double newestDouble(const QVEvent& event);

  // Configuration state.
  bool enabled_ = false;
  double bufferSize_ = 1.0;
  const double bufferMargin_ = 0.1;
  double refreshRate_ = 5.0;
  std::uint64_t bufferCount_ = 2;
  // The settings of the buffers last accepted, which a refused one goes back to.
  double acceptedDuration_ = 0.01;
  double acceptedDelay_ = -0.001;
  double acceptedRefreshRate_ = 5.0;
  double acceptedBufferSize_ = 1.0;
  bool samplingIntervalKnown_ = false;
  std::uint64_t samplingInterval_ = 0;
  std::int32_t recordFlags_ = 8;
  std::uint32_t deviceFamily_ = 1;
  double timeBase_ = 0.0;
  std::atomic<bool> manualTrigger_{false};
  bool forceTrigger_ = false;
  bool awgControl_ = false;
  bool preview_ = false;
  bool fftAbsolute_ = false;
  std::int32_t fftWindow_ = 1;
  bool spectrumEnabled_ = false;
  double frequencySpan_ = 13000.0;
  bool autoBandwidthRequest_ = false;
  bool overlapped_ = true;
  bool waterfall_ = false;
  bool overwrite_ = false;
  bool endless_ = false;
  std::string device_;
  TriggerSetting setting_{0};

  // Run-time state.
  std::shared_ptr<QVEvent> eventBuffer_ = std::make_shared<QVEvent>();
  detail::WqtEventProcessor wqt_;
  CoreNodeTree inputNodes_;
  // Per recorded node: the bytes a value takes and the most values one buffer took so far.
  struct BufferLoad {
    double valueBytes = 0.0;
    double mostValues = 0.0;
  };
  std::map<std::string, BufferLoad> bufferLoads_;
  CoreNodeTree resultNodes_;
  std::map<std::string, std::shared_ptr<qvTrigger>> triggers_;
  std::deque<TriggerTime> pendingTriggers_;
  std::uint64_t latestTimestamp_ = 1;
  std::vector<std::uint64_t> timestampRing_;
  std::size_t timestampRingIndex_ = 0;
  std::chrono::steady_clock::time_point passStart_;
  std::chrono::steady_clock::time_point previousDeadline_;
  std::chrono::steady_clock::time_point processDeadline_;
  std::chrono::steady_clock::time_point lastTimeBaseWarning_{};
  bool continuousScheduled_ = false;
  std::uint64_t nextContinuousTrigger_ = 0;
  std::uint64_t continuousStep_ = 0;
  double budgetFactor_ = 1.0;
  bool transferringTriggerSettings_ = false;
  bool triggeredState_ = false;
  std::string triggerPath_;
  std::uint64_t currentRow_ = 0;
  bool rowComplete_ = true;
  std::uint64_t rowsDone_ = 0;
  std::uint64_t gridsDone_ = 0;
  std::uint64_t gridsForProgress_ = 0;
  double previewFraction_ = 0.0;
  std::uint64_t moduleTimestamp_ = 0;
  detail::MetaDataQueuePair queues_;
  detail::TargetChunkMetaDataMap targets_;
  std::map<std::string, std::vector<detail::DemodInfo>> demodInfos_;
  std::shared_ptr<detail::FFTCalc> fftCalc_;
  detail::TransferFunctionRepo transferFunctions_;
  std::unique_ptr<ModuleSave> save_;

  // Parameters.
  std::shared_ptr<ModuleParamInt> enable_, bufferCountParam_, flags_, clearHistoryParam_, historyLengthParam_, endlessParam_,
      triggered_, forceTriggerParam_, awgControlParam_, previewParam_, fftAbsoluteParam_, fftWindowParam_,
      spectrumEnable_, autoBandwidth_, overlappedParam_, type_, edge_, count_, findLevel_, holdoffCount_, bits_,
      bitmask_, eventCountMode_, gridMode_, gridCols_, gridRows_, gridRepetitions_, rowRepetition_, gridDirection_,
      waterfallParam_, overwriteParam_;
  std::shared_ptr<ModuleParamDouble> bufferSizeParam_, refreshRateParam_, frequencySpanParam_, level_, hysteresis_,
      holdoffTime_, delay_, duration_, bandwidth_, pulseMin_, pulseMax_;
  std::shared_ptr<ModuleParamString> deviceParam_, triggerNode_;
};

}  // namespace vornak
