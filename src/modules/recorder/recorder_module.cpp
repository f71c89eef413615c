#include "modules/recorder/recorder_module.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include <boost/algorithm/string/case_conv.hpp>

#include "nodes/paths_and_props/node_path.hpp"
#include "nodes/paths_and_props/path_signal_components.hpp"
#include "device/types/device_type_lookup.hpp"
#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "logging/throttled_log_record.hpp"
#include "modules/common/module_param_factory.hpp"
#include "modules/common/module_time.hpp"
#include "modules/triggers/software_triggers.hpp"
#include "nodes/paths_and_props/pather.hpp"
#include "qvInterface/qvCore/nodes/CoreEvent.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeFactory.hpp"
#include "qvInterface/qvCore/nodes/Ticks.hpp"
#include "qvInterface/qvCore/nodes/value_type_table.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "logging/exception_logging.hpp"

namespace vornak {

namespace {

constexpr std::uint32_t flagFill = 0x1;
constexpr std::uint32_t flagAlign = 0x2;
constexpr std::uint32_t flagDetect = 0x8;
constexpr std::size_t maxPendingGridRows = 10000;

// Signed ticks of a time in seconds, truncated toward zero; 0 without a time base.
std::int64_t signedTicks(double seconds, double timeBase) {
  if (!(timeBase > 0.0)) {
    return 0;
  }
  return detail::signedTicksFromDouble(seconds / timeBase);
}

// A time stamp moved by a signed number of ticks, clamped at 0: a trigger earlier than the
// pre-trigger time (a forced one before any data) starts its window at 0 instead of wrapping.
std::uint64_t shifted(std::uint64_t timestamp, std::int64_t ticks) {
  if (ticks < 0) {
    const auto back = static_cast<std::uint64_t>(-(ticks + 1)) + 1;
    return back > timestamp ? 0 : timestamp - back;
  }
  const auto forward = static_cast<std::uint64_t>(ticks);
  return timestamp > std::numeric_limits<std::uint64_t>::max() - forward ? std::numeric_limits<std::uint64_t>::max()
                                                                        : timestamp + forward;
}

bool isKnownEventType(std::uint32_t type) { return moduleUseOf(type) == ModuleUse::all; }

GridMode toGridMode(std::int32_t mode) { return mode == 2 ? GridMode::linear : GridMode::nearest; }
GridOperation toGridOperation(std::int32_t operation) {
  return operation == 0 ? GridOperation::replace : GridOperation::average;
}
GridDirection toGridDirection(std::int32_t direction) {
  switch (direction) {
    case 1: return GridDirection::reverse;
    case 2: return GridDirection::bidirectional;
    default: return GridDirection::forward;
  }
}

}  // namespace

RecorderModule::RecorderModule(threading::ExceptionCarrier& carrier, ClientSession& session, double buffer,
                               PollFlags flags, const std::string& directory, const std::string& sessionDirectoryName)
    : BasicCoreModule(moduleName, carrier, session, directory, sessionDirectoryName) {
  resetEvent(*eventBuffer_);
  bufferSize_ = std::max(1.0, buffer);
  pollFlags_ = static_cast<std::uint32_t>(flags);
  periodStart_ = Clock::now();
  deadline_ = periodStart_ + bufferDuration(bufferSize_);
  appliedBufferSize_ = bufferSize_;
  save_ = std::make_unique<ModuleSave>(carrier, sessionDirectoryName_, *this, baseDirectory_, moduleName, "recorder");
  makeParams();
  setting_.awgcontrol = endless_;
}

RecorderModule::~RecorderModule() {
  // The thread uses the members below; it ends before they go.
  detail::doTryAndCatch([this] { stop(); }, "RecorderModule dtor");
}

void RecorderModule::makeParams() {
  using Self = RecorderModule;
  ModuleParamFactory f(params_, paramMutex_);
  const ParamLimits<long long> anyInt{};
  const ParamLimits<double> anyDouble{};
  const ParamLimits<std::string> text{};
  // Times the module counts in device ticks: beyond the longest module time they are refused.
  const ParamLimits<double> time = refusedOutside(0.0, longestModuleTime);
  const ParamLimits<double> signedTime = refusedOutside(-longestModuleTime, longestModuleTime);
  const ModuleParamTraits ordinary = paramOrdinary;
  const ModuleParamTraits deprecated = paramOrdinary | paramDeprecated;

  f.makeParam(bufferSizeParam_, "buffersize", time, bufferSize_, &bufferSize_, *this,
              &Self::onChangeBufferSizeOrDuration, ordinary);
  f.makeParam(flags_, "flags", anyInt, static_cast<long long>(pollFlags_), &pollFlags_, *this,
              &Self::updateTriggerSettings, ordinary);
  f.makeParam(deviceParam_, "device", text, &device_, *this, &Self::onChangeDevice, ordinary);
  f.makeParam(clearHistoryParam_, "clearhistory", anyInt, 0LL, &clearHistory_, *this, &Self::updateTriggerSettings,
              ordinary);
  f.makeParam(historyLengthParam_, "historylength", refusedOutside(0LL, 4294967295LL), 100000LL, &historyLength_,
              *this, &Self::updateTriggerSettings, ordinary);
  f.makeParam(endlessParam_, "endless", anyInt, 0LL, &endless_, *this, &Self::onChangeEndless, ordinary);
  f.makeParam(triggered_, "triggered", anyInt, 0LL, paramOrdinary | paramReadOnly);
  f.makeParam(forceTriggerParam_, "forcetrigger", anyInt, 0LL, *this, &Self::onChangeForceTrigger, ordinary);
  f.makeParam(awgControlParam_, "awgcontrol", anyInt, 0LL, &awgControl_, *this, &Self::updateTriggerSettings,
              ordinary);
  f.makeParam(triggerNode_, "0/triggernode", text, std::string(), *this, &Self::onChangeTriggerNode, ordinary);
  f.makeParam(legacyPath_, "0/path", text, std::string(), *this, &Self::onChangeTriggerNode, deprecated);
  f.makeParam(source_, "0/source", anyInt, 2LL, *this, &Self::onChangeTriggerNode, deprecated);
  f.makeParam(type_, "0/type", anyInt, 1LL, &setting_.type, *this, &Self::doRestart, ordinary);
  f.makeParam(edge_, "0/edge", anyInt, 1LL, &setting_.edge, *this, &Self::updateTriggerSettings, ordinary);
  f.makeParam(count_, "0/count", anyInt, 1LL, &setting_.count, *this, &Self::updateTriggerSettings, ordinary);
  f.makeParam(level_, "0/level", anyDouble, 0.0, &setting_.level, *this, &Self::updateTriggerSettings, ordinary);
  f.makeParam(hysteresis_, "0/hysteresis", anyDouble, 0.0, *this, &Self::onChangeHysteresis, ordinary);
  f.makeParam(findLevel_, "0/findlevel", anyInt, 0LL, &setting_.findlevel, *this, &Self::updateTriggerSettings,
              ordinary);
  f.makeParam(holdoffCount_, "0/holdoff/count", anyInt, 0LL, &setting_.holdoffCount, *this,
              &Self::updateTriggerSettings, ordinary);
  f.makeParam(holdoffTime_, "0/holdoff/time", time, 0.2, &setting_.holdoffTime, *this,
              &Self::updateTriggerSettings, ordinary);
  f.makeParam(delay_, "0/delay", signedTime, -0.001, &setting_.delay, *this, &Self::updateTriggerSettings, ordinary);
  f.makeParam(duration_, "0/duration", time, 0.01, *this, &Self::onChangeBufferSizeOrDuration, ordinary);
  f.makeParam(bandwidth_, "0/bandwidth", anyDouble, 0.0, &setting_.bandwidth, *this, &Self::updateTriggerSettings,
              ordinary);
  f.makeParam(bits_, "0/bits", anyInt, 1LL, &setting_.bits, *this, &Self::updateTriggerSettings, ordinary);
  f.makeParam(bitmask_, "0/bitmask", anyInt, 1LL, &setting_.bitmask, *this, &Self::updateTriggerSettings, ordinary);
  f.makeParam(hwTrigSource_, "0/hwtrigsource", anyInt, 4LL, deprecated);
  f.makeParam(retrigger_, "0/retrigger", anyInt, 0LL, &setting_.retrigger, *this, &Self::updateTriggerSettings,
              ordinary);
  f.makeParam(pulseMin_, "0/pulse/min", time, 0.0, &setting_.pulseMin, *this, &Self::updateTriggerSettings,
              ordinary);
  f.makeParam(pulseMax_, "0/pulse/max", time, 0.001, &setting_.pulseMax, *this, &Self::updateTriggerSettings,
              ordinary);
  f.makeParam(eventCountMode_, "0/eventcount/mode", anyInt, 1LL, &setting_.eventcountMode, *this,
              &Self::updateTriggerSettings, ordinary);
  f.makeParam(gridMode_, "0/grid/mode", anyInt, 0LL, *this, &Self::onChangeGridMode, ordinary);
  f.makeParam(gridOperation_, "0/grid/operation", anyInt, 1LL, *this, &Self::onChangeGridOperation, ordinary);
  f.makeParam(gridCols_, "0/grid/cols", anyInt, 512LL, *this, &Self::onChangeGridCols, ordinary);
  f.makeParam(gridRows_, "0/grid/rows", anyInt, 1LL, *this, &Self::onChangeGridRows, ordinary);
  f.makeParam(gridRepetitions_, "0/grid/repetitions", anyInt, 1LL, &setting_.gridRepetitions, *this,
              &Self::onChangeGridRepetitions, ordinary);
  f.makeParam(gridDirection_, "0/grid/direction", anyInt, 0LL, *this, &Self::onChangeGridDirection, ordinary);
}

// ---- Change handlers ------------------------------------------------------------------------

void RecorderModule::setDeadline(Clock::time_point start) { deadline_ = start + bufferDuration(bufferSize_); }

void RecorderModule::updateTriggerSettings() {
  transferTriggerNodeSettings();
  pending_.clear();
}

void RecorderModule::transferTriggerNodeSettings() {
  if (!setting_.triggernode.empty()) {
    PathSignalPair pair(setting_.triggernode);
    const std::string path = boost::algorithm::to_lower_copy(pair.path);
    if (path.empty() || path.front() != '/') {
      QV_THROW(QVAPIException("The parameter 'trigger/0/triggernode' must be an absolute path."));
    }
    pair.path = path;
    setting_.takeOverTriggerNode(pair);
    nodePath_ = path;
    return;
  }
  if (!setting_.path.empty() && setting_.path.front() != '/') {
    if (device_.empty()) {
      QV_THROW(QVAPIException("Device has not been set. The parameter 'trigger/device' must be set to a device ID "
                              "in order for the recorder module to work."));
    }
    Pather pather("device", device_);
    pather.arg("relativepath", setting_.path);
    nodePath_ = boost::algorithm::to_lower_copy(pather.str("/$device$/$relativepath$"));
    return;
  }
  nodePath_ = boost::algorithm::to_lower_copy(setting_.path);
}

void RecorderModule::onChangeBufferSizeOrDuration() {
  // The binding has written the new size already; the handler compares with the one in force.
  const double oldSize = appliedBufferSize_;
  bufferSize_ = bufferSizeParam_->getDouble();
  const bool sizeChanged = significantDifference(oldSize, bufferSize_);
  if (sizeChanged) {
    if (bufferSize_ < minBuffer_) {
      bufferSize_ = minBuffer_;
      bufferSizeParam_->setWithoutCallback(minBuffer_);
    }
    setDeadline(periodStart_);
  }
  if (setting_.delay < minBuffer_ - bufferSize_) {
    setting_.delay = minBuffer_ - bufferSize_;
    delay_->setWithoutCallback(setting_.delay);
  }
  const double oldDuration = setting_.duration;
  setting_.duration = duration_->getDouble();
  if (significantDifference(oldDuration, setting_.duration)) {
    if (setting_.duration <= 0.0) {
      logging::warning() << "Duration must not be smaller or equal zero. Will change it to 1 us.";
      setting_.duration = 1e-6;
      duration_->setWithoutCallback(1e-6);
    }
    if (!sizeChanged) {
      const double needed = std::max(minBuffer_, (std::max(0.0, setting_.delay) + setting_.duration) * 1.05 + 0.1);
      bool changed = false;
      if (needed > 1.0) {
        bufferSize_ = needed;
        changed = true;
      } else if (bufferSize_ > 1.0) {
        bufferSize_ = 1.0;
        changed = true;
      }
      if (changed) {
        bufferSizeParam_->setWithoutCallback(bufferSize_);
        setDeadline(periodStart_);
        logging::status() << "Updated the SW trigger buffer size automatically to " << bufferSize_
                          << "s in order to match the requested recording time.";
      }
    }
  }
  appliedBufferSize_ = bufferSize_;
  const double available = bufferSize_ - minBuffer_;
  if (setting_.delay + setting_.duration > available) {
    setting_.duration = std::min(setting_.duration, available);
    setting_.delay = std::min(available - setting_.duration, setting_.delay);
    delay_->setWithoutCallback(setting_.delay);
    duration_->setWithoutCallback(setting_.duration);
  }
  updateTriggerSettings();
}

void RecorderModule::onChangeDevice() {
  if (!device_.empty()) {
    const DeviceType type = deviceType("/" + device_);
    deviceFamily_ = static_cast<std::uint32_t>(type.family());
    deviceType_ = type;
    timeBase_ = deviceTimeBase("/" + device_);
  }
  updateTriggerSettings();
}

void RecorderModule::onChangeEndless() {
  setting_.awgcontrol = endless_;
  updateTriggerSettings();
}

void RecorderModule::onChangeForceTrigger() {
  if (forceTriggerParam_->getInt() != 0) {
    forceTrigger_ = true;
    forceTriggerParam_->setWithoutCallback(0LL);
  }
}

bool RecorderModule::transferModuleParam(std::string& target, const std::shared_ptr<ModuleParamString>& param) {
  std::string value = param->getString();
  const bool changed = value != target;
  target = std::move(value);
  return changed;
}

void RecorderModule::onChangeTriggerNode() {
  bool changed = transferModuleParam(setting_.triggernode, triggerNode_);
  if (setting_.triggernode.empty()) {
    setting_.source = source_->getInt();
    setting_.hwtrigsource = hwTrigSource_->getInt();
    changed = transferModuleParam(setting_.path, legacyPath_) || changed;
  }
  if (!changed) {
    return;
  }
  clearHistory_ = true;
  restart();
  updateTriggerSettings();
}

void RecorderModule::doRestart() {
  clearHistory_ = true;
  restart();
  updateTriggerSettings();
}

void RecorderModule::onChangeHysteresis() {
  setting_.updateHysteresis(hysteresis_->getDouble());
  updateTriggerSettings();
}

void RecorderModule::onChangeGridMode() {
  setting_.gridMode = static_cast<std::int32_t>(gridMode_->getInt());
  updateTriggerSettings();
}

void RecorderModule::onChangeGridOperation() {
  setting_.gridOperation = static_cast<std::int32_t>(gridOperation_->getInt());
  updateTriggerSettings();
}

void RecorderModule::onChangeGridCols() {
  if (gridCols_->getInt() <= 0) {
    gridCols_->setWithoutCallback(1LL);
  }
  setting_.gridCols = static_cast<std::uint32_t>(std::min<long long>(gridCols_->getInt(), 4294967295LL));
  updateTriggerSettings();
}

void RecorderModule::onChangeGridRows() {
  if (gridRows_->getInt() <= 0) {
    gridRows_->setWithoutCallback(1LL);
  }
  setting_.gridRows = static_cast<std::uint32_t>(std::min<long long>(gridRows_->getInt(), 4294967295LL));
  updateTriggerSettings();
}

void RecorderModule::onChangeGridRepetitions() {
  if (gridRepetitions_->getInt() <= 0) {
    gridRepetitions_->setWithoutCallback(1LL);
    setting_.gridRepetitions = 1;
  }
  updateTriggerSettings();
}

void RecorderModule::onChangeGridDirection() {
  setting_.gridDirection = static_cast<std::int32_t>(gridDirection_->getInt());
  updateTriggerSettings();
}

// ---- Thread ---------------------------------------------------------------------------------

void RecorderModule::pre() {
  setPriority(threading::Runnable::Priority::high);
  save_->addStart(*this);
}

void RecorderModule::run() {
  handleExternalRequests();
  if (clearHistory_) {
    std::lock_guard lock(moduleMutex_);
    if (!history_.empty()) {
      for (const auto& [path, node] : history_) {
        node->resize(0);
      }
      historyChunkCount_ = 0;
      gridMeta_.clear();
    }
    clearHistory_ = false;
    clearHistoryParam_->setWithoutCallback(0LL);
  }
  if (finished_) {
    if (triggered_->getInt() != 0) {
      triggeredFlag_ = false;
      triggered_->setWithoutCallback(0LL);
    }
    session().pollData(*eventBuffer_, std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(isValid(*eventBuffer_) ? 1 : 20));
  } else {
    session().pollData(*eventBuffer_, std::chrono::milliseconds(500));
    const bool hasData = isValid(*eventBuffer_);
    if (hasData) {
      recordEvent();
    }
    if (forceTrigger_) {
      pending_.push_back(TriggerTime{latestTimestamp_, 0});
      forceTrigger_ = false;
    }
    if (setting_.type == 0 && setting_.gridMode != 0) {
      runGridClock(timeBase());
    }
    if (!triggeredFlag_ && !pending_.empty()) {
      triggeredFlag_ = true;
      triggered_->setWithoutCallback(1LL);
    }
    const auto now = Clock::now();
    if (now > deadline_) {
      processingPass(now);
    }
    if (!hasData) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  serveSaves();
  serveRead();
}

void RecorderModule::recordEvent() {
  const std::string path = getPathLower(*eventBuffer_);
  bool dropped = false;
  if (const auto found = live_.find(path); found != live_.end()) {
    found->second->appendData(*eventBuffer_);
    applyTimestampRule(*found->second);
    // Only values of a beginning stream can move the common front.
    if (!aligned_ && (pollFlags_ & flagAlign) != 0 && beginning_.contains(path)) {
      aligned_ = alignBeginning();
    }
  } else if (path.find("raw") != std::string::npos) {
    dropped = true;
  } else {
    addNode(path, eventBuffer_->valueType, true);
  }
  const auto [lowpassPath, lowpassNode] = getLowpassNode();
  if (!lowpassPath.empty() && lowpassNode == live_.end()) {
    addNode(lowpassPath, QV_VALUE_TYPE_DOUBLE_DATA_TS, false);
  }
  if (!dropped && setting_.type != 0) {
    searchTriggers(path);
  }
}

void RecorderModule::searchTriggers(const std::string& path) {
  const double limit = static_cast<double>(setting_.count) * std::max<double>(setting_.gridRows, 1.0) *
                       std::max<double>(setting_.gridRepetitions, 1.0);
  const auto maxTriggers = static_cast<std::size_t>(std::min(limit, 1e15));
  const auto found = triggers_.find(path);
  if (found != triggers_.end()) {
    found->second->search(*eventBuffer_, pending_, maxTriggers, latestTimestamp_);
    if (setting_.findlevel && path == nodePath_ && found->second->foundLevels()) {
      setting_.level = found->second->getLevel();
      setting_.updateHysteresis(found->second->getHysteresis());
      setting_.findlevel = false;
      findLevel_->setWithoutCallback(0LL);
      level_->setWithoutCallback(setting_.level);
      hysteresis_->set(setting_.hysteresis);
    }
    return;
  }
  const double base = deviceTimeBase(path);
  std::shared_ptr<qvTrigger> trigger;
  if (path == nodePath_) {
    const std::uint32_t valueType = eventBuffer_->valueType;
    if (!isKnownEventType(valueType)) {
      QV_THROW(Exception("Unknown event type."));
    }
    trigger = makeSoftwareTrigger(valueType, setting_.type, base, setting_);
  }
  if (!trigger) {
    trigger = std::make_shared<qvTrigger>(base, setting_);
  }
  trigger->search(*eventBuffer_, pending_, maxTriggers, latestTimestamp_);
  triggers_.emplace(path, trigger);
}

void RecorderModule::runGridClock(double timeBase) {
  if (!(timeBase > 0.0)) {
    return;
  }
  if (gridClockStarted_) {
    while (lastRowStart_ + rowStep_ < latestTimestamp_ && !isStopRequested()) {
      if (pending_.size() > maxPendingGridRows) {
        QV_THROW(Exception("Too many pending frame events during continuous grid transfer."));
      }
      lastRowStart_ += rowStep_;
      pending_.push_back(TriggerTime{lastRowStart_, 0});
    }
    return;
  }
  const double cols = std::max<double>(setting_.gridCols, 1.0);
  std::uint64_t columnTicks = detail::ticksFromDouble(setting_.duration / (cols * timeBase));
  if (columnTicks == 0) {
    // A row step of 0 would queue rows without end.
    columnTicks = 1;
    if (!columnTicksWarned_) {
      columnTicksWarned_ = true;
      logging::warning() << "Recorder: the grid columns are shorter than one time stamp tick; using one tick.";
    }
  }
  rowStep_ = columnTicks * static_cast<std::uint64_t>(cols);
  lastRowStart_ = latestTimestamp_;
  gridClockStarted_ = true;
}

void RecorderModule::addNode(const std::string& path, std::uint32_t valueType, bool appendEvent) {
  std::shared_ptr<QvNode> node =
      CoreNodeFactory::makeNode(static_cast<QVValueType_enum>(valueType), session().apiLevel());
  if (detail::isPid(path) || detail::isBoxcar(path)) {
    node->setEquiSampled(true);
  }
  node->setTimeBase(deviceTimeBase(path));
  const auto inserted = history_.insert(path, node->copyEmpty());
  if (inserted.second) {
    inserted.first->second->resize(historyChunkCount_);
    inserted.first->second->setChunked(true);
  }
  node->resize(2);
  if ((pollFlags_ & flagDetect) != 0) {
    node->detectHoles(true);
  }
  if ((pollFlags_ & flagFill) != 0) {
    node->fillHoles(true);
  }
  if (appendEvent) {
    node->appendData(*eventBuffer_);
  }
  applyTimestampRule(*node);
  live_.insert(path, node);
  if ((pollFlags_ & flagAlign) != 0) {
    beginning_.insert(path);
    aligned_ = alignBeginning();
  }
}

bool RecorderModule::alignBeginning() {
  // The first pass finds the latest front, the second cuts every beginning stream to it.
  std::uint64_t timestamp = 0;
  for (const auto& path : beginning_) {
    live_.at(path)->alignFront(timestamp);
  }
  bool all = true;
  for (const auto& path : beginning_) {
    all = live_.at(path)->alignFront(timestamp) && all;
  }
  return all;
}

void RecorderModule::applyTimestampRule(QvNode& node) {
  if (!node.isTimestamped()) {
    node.updateTimeStamp(latestTimestamp_);
    return;
  }
  // Until a device is named its family is unknown; taking the oldest family's rule then would
  // leave streams of other kinds without a clock, and their windows would never be cut.
  if (!device_.empty() && deviceFamily_ == static_cast<std::uint32_t>(DeviceFamily::KT5) &&
      dynamic_cast<qvData<CoreDemodSample>*>(&node) == nullptr &&
      dynamic_cast<qvData<CoreImpedanceSample>*>(&node) == nullptr) {
    return;
  }
  const std::uint64_t latest = node.getLatestTimeStamp();
  if (latest != 0) {
    latestTimestamp_ = latest;
  }
}

std::pair<std::string, CoreNodeTree::iterator> RecorderModule::getLowpassNode() {
  const std::string device = extractDeviceFromPath(nodePath_);
  if (device.empty()) {
    return {std::string(), live_.end()};
  }
  Pather pather("device", device);
  pather.arg("index", std::to_string(setting_.getIndex()));
  std::string path = pather.str("/$device$/trigger/$index$/lowpass");
  const auto found = live_.find(path);
  return {std::move(path), found};
}

double RecorderModule::timeBase() {
  if (!device_.empty() && timeBase_ > 0.0) {
    return timeBase_;
  }
  try {
    if (!nodePath_.empty()) {
      return deviceTimeBase(nodePath_);
    }
    for (const auto& [path, node] : live_) {
      if (node->getTimeBase() > 0.0) {
        return node->getTimeBase();
      }
    }
  } catch (const QVOutOfRangeException&) {
    throw;  // a time base the recorder cannot count with ends the run
  } catch (const Exception& e) {
    logging::detail::ThrottledLogRecord(logging::Severity::warning, std::chrono::seconds(10))
        << "Recorder: no time base for " << nodePath_ << ": " << e.what();
  }
  return 0.0;
}

std::shared_ptr<ChunkHeader> RecorderModule::makeHeader(std::uint64_t start) {
  return std::make_shared<ChunkHeader>(start, chunkNameGenerator_->get(start));
}

// ---- Processing -----------------------------------------------------------------------------

void RecorderModule::processingPass(Clock::time_point now) {
  const double base = timeBase();
  const auto [lowpassPath, lowpassNode] = getLowpassNode();
  if (lowpassNode != live_.end()) {
    for (const auto& [path, trigger] : triggers_) {
      if (auto* values = dynamic_cast<qvData<CoreDouble>*>(lowpassNode->second.get())) {
        if (values->empty()) {
          QV_THROW(QVAPIException("Accessing last data chunk on empty data."));
        }
        trigger->appendLowpass(values->getLastDataChunk());
      }
      lowpassNode->second->updateTimeStamp(latestTimestamp_);
    }
  }
  // Without a time base no window can be placed; the triggers wait for one.
  if (base > 0.0) {
    const std::int64_t delayTicks = signedTicks(setting_.delay, base);
    const auto halfMargin = static_cast<std::int64_t>(detail::ticksFromDouble(minBuffer_ / base) / 2);
    std::size_t ready = 0;
    for (const auto& trigger : pending_) {
      if (shifted(trigger.timestamp, delayTicks - halfMargin) > previousLatest_) {
        break;
      }
      ++ready;
    }
    const double allowedDouble =
        std::max<double>(setting_.gridRows, 1.0) * static_cast<double>(historyLength_);
    const auto allowed = static_cast<std::size_t>(std::min(allowedDouble, 1e15));
    while (ready > allowed) {
      pending_.pop_front();
      --ready;
    }
    for (std::size_t i = 0; i < ready; ++i) {
      const TriggerTime trigger = pending_.front();
      bool finishedNow = false;
      processTrigger(trigger, i == 0, base, finishedNow);
      if (finishedNow) {
        break;
      }
    }
  }
  shiftChunks(live_);
  // The streams' values have moved on to windows or the history: a later cut would tear a gap
  // between them and the stream's next values, so what began in this period is aligned now.
  beginning_.clear();
  aligned_ = true;
  if (setting_.type == 0 && setting_.gridMode == 0) {
    recordContinuous();
  }
  trimHistory();
  periodStart_ = deadline_;
  setDeadline(now);
  previousLatest_ = latestTimestamp_;
  triggered_->setWithoutCallback(triggeredFlag_ ? 1LL : 0LL);
  triggeredFlag_ = false;
}

void RecorderModule::processTrigger(const TriggerTime& trigger, bool first, double base, bool& finishedNow) {
  const std::uint64_t start = shifted(trigger.timestamp, signedTicks(setting_.delay, base));
  bool chunkMade = false;
  bool complete = false;
  const bool gridded = setting_.gridMode != 0;
  for (const auto& [path, liveNode] : live_) {
    auto& historyNode = history_[path];
    if (!historyNode) {
      historyNode = liveNode->copyEmpty();
      historyNode->resize(historyChunkCount_);
      historyNode->setChunked(true);
      historyNode->setEquiSampled(true);
    }
    if (gridded) {
      const double cols = std::max<double>(setting_.gridCols, 1.0);
      std::uint64_t columnTicks = detail::ticksFromDouble(setting_.duration / (cols * base));
      if (columnTicks == 0) {
        columnTicks = 1;
        if (!columnTicksWarned_) {
          columnTicksWarned_ = true;
          logging::warning() << "Recorder: the grid columns are shorter than one time stamp tick; using one tick.";
        }
      }
      const double rowOffset = cols * (setting_.delay / setting_.duration) * static_cast<double>(columnTicks);
      const std::uint64_t rowStart = shifted(trigger.timestamp, signedTicks(rowOffset, 1.0));
      std::uint64_t row = awgControl_ ? (trigger.trigger >> 18) : (historyNode->empty() ? 0 : currentGridRow_);
      if (setting_.gridRows != 0 && row >= setting_.gridRows) {
        row %= setting_.gridRows;
      }
      currentGridRow_ = row;
      auto [meta, created] = gridMeta_.try_emplace(path);
      bool newGrid = created;
      if (row == 0) {
        complete = complete || meta->second.maxCellCount >= setting_.gridRepetitions;
      }
      bool skip = false;
      if (complete) {
        if (!historyNode->empty()) {
          auto header = historyNode->getLastChunkHeader();
          setFlags(*header, CHUNK_FINISHED, true);
          header->changedtimestamp = start;
        }
        newGrid = true;
        skip = !endless_ && recordsCompleted_ + 1 >= setting_.count;
      }
      if (!skip) {
        const bool made = historyNode->makeDataChunkResampled(
            liveNode.get(), meta->second, rowStart, columnTicks, trigger.timestamp, static_cast<std::size_t>(cols),
            toGridMode(setting_.gridMode), toGridOperation(setting_.gridOperation), newGrid,
            static_cast<std::size_t>(row), std::max<std::size_t>(setting_.gridRows, 1),
            toGridDirection(setting_.gridDirection));
        if (made) {
          auto header = makeHeader(start);
          header->triggernumber = recordsMade_;
          setFlags(*header, CHUNK_FINISHED, false);
          header->gridrows = setting_.gridRows;
          header->gridcols = setting_.gridCols;
          header->gridmode = static_cast<std::uint32_t>(setting_.gridMode);
          header->gridoperation = static_cast<std::uint32_t>(setting_.gridOperation);
          header->griddirection = static_cast<std::uint32_t>(setting_.gridDirection);
          header->gridrepetitions = setting_.gridRepetitions;
          header->gridcoldelta = static_cast<double>(columnTicks) * base;
          header->gridcoloffset = std::trunc(rowOffset) * base;
          header->gridrowdelta = 1.0;
          header->gridrowoffset = 0.0;
          historyNode->setLastChunkHeader(header);
          chunkMade = true;
        }
        auto header = historyNode->getLastChunkHeader();
        header->changedtimestamp = start;
        header->activerow = static_cast<std::uint32_t>(row);
      }
    } else {
      currentGridRow_ = 0;
      const std::uint64_t end = shifted(start, signedTicks(setting_.duration, base));
      const bool made = (!setting_.retrigger || first)
                            ? historyNode->makeDataChunk(liveNode.get(), start, end, trigger.timestamp, true)
                            : historyNode->appendToDataChunk(liveNode.get(), start, end, trigger.timestamp, true);
      if (made) {
        auto header = makeHeader(start);
        header->triggernumber = recordsMade_;
        setFlags(*header, CHUNK_FINISHED, true);
        header->gridmode = static_cast<std::uint32_t>(setting_.gridMode);
        header->gridrepetitions = 1;
        historyNode->setLastChunkHeader(header);
      }
      chunkMade = true;
      complete = true;
    }
    if (!historyNode->empty()) {
      historyNode->setNodeLastTimeStamp(previousLatest_);
    }
  }
  ++currentGridRow_;
  pending_.pop_front();
  if (chunkMade) {
    ++historyChunkCount_;
    ++recordsMade_;
  }
  recordTimestamp_ = latestTimestamp_;
  if (complete) {
    if (recordsCompleted_ < recordsMade_) {
      ++recordsCompleted_;
    }
    if (!endless_ && recordsCompleted_ >= setting_.count) {
      finished_.exchange(true);
      finishedNow = true;
    }
  }
}

void RecorderModule::recordContinuous() {
  transferTo(live_, history_, 1);
  appendChunks(live_);
  auto header = makeHeader(latestTimestamp_);
  header->triggernumber = recordsMade_;
  setFlags(*header, CHUNK_FINISHED, true);
  header->gridrepetitions = 1;
  for (const auto& [path, node] : history_) {
    if (!node->empty()) {
      node->setLastChunkHeader(header);
    }
  }
  historyChunkCount_ = getChunkCount(history_);
  recordTimestamp_ = latestTimestamp_;
}

// An endless run without reads keeps the newest records only.
void RecorderModule::trimHistory() {
  const std::size_t limit = static_cast<std::size_t>(std::max<std::uint64_t>(historyLength_, 1));
  if (historyChunkCount_ <= limit) {
    return;
  }
  const std::size_t excess = historyChunkCount_ - limit;
  std::lock_guard lock(moduleMutex_);
  for (const auto& [path, node] : history_) {
    const std::size_t drop = std::min(excess, node->size());
    if (drop > 0) {
      node->transfer(node->copyEmpty(), drop);
    }
  }
  historyChunkCount_ = limit;
  logging::detail::ThrottledLogRecord(logging::Severity::warning, std::chrono::seconds(10))
      << "Recorder: the history holds " << limit << " records (historylength); dropping the oldest.";
}

// ---- Reading --------------------------------------------------------------------------------

void RecorderModule::readSpecifics(CoreNodeTree& out) { readRecordings(out); }

void RecorderModule::handOverRecordings(CoreNodeTree& out) {
  if (onModuleThread()) {
    save_->handleSaveOnRead(history_, LazyDeviceType(deviceType_));
  }
  out.clear();
  out.swap(history_);
  for (const auto& [path, node] : out) {
    if (node) {
      history_.insert(path, node->copyLastDataChunk());
    }
  }
  if (!(setting_.gridMode != 0 && !finished_)) {
    for (const auto& [path, node] : history_) {
      node->resize(0);
    }
    historyChunkCount_ = 0;
    gridMeta_.clear();
  } else {
    historyChunkCount_ = getChunkCount(history_);
    // The grid still being filled goes out as it stands and stays here to be completed;
    // it is the only chunk kept, so it is handed out again until it is finished.
  }
}

// ---- Restart, progress, saving --------------------------------------------------------------

void RecorderModule::resetState() {
  gridClockStarted_ = false;
  lastRowStart_ = 0;
  recordsMade_ = 0;
  recordsCompleted_ = 0;
  currentGridRow_ = 0;
  gridMeta_.clear();
  triggers_.clear();
  if (!device_.empty()) {
    session().echoDevice(device_);
  }
}

double RecorderModule::doProgress() {
  const double rows = static_cast<double>(setting_.gridRows);
  const double rowPart = rows >= 2 ? static_cast<double>(currentGridRow_) / rows : 0.0;
  if (endless_) {
    return rowPart;
  }
  if (setting_.count == 0) {
    return 1.0;
  }
  return std::min((rowPart + static_cast<double>(recordsCompleted_)) / static_cast<double>(setting_.count), 1.0);
}

void RecorderModule::serveSaves() { save_->handleSaving(history_, LazyDeviceType(deviceType_)); }

void RecorderModule::saveLookupImpl(const CoreNodeTree& tree, const std::string& fileName,
                                    const FileFormatProperties& properties, const DeviceType& deviceType) {
  save_->saveData(tree, fileName, properties, LazyDeviceType(deviceType));
}

}  // namespace vornak
