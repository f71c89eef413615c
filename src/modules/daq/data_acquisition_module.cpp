/*
 * Runs the data acquisition: it owns the parameters, follows the subscriptions, records polled
 * events into one ring of time buffers per node and hands the resulting grids to the reader. Each
 * pass of run() serves outside requests, then either drains the session while finished_ is set or
 * records an event, handles triggers and puts out data; saves and reads come last. The parameter
 * handlers keep duration, delay, buffer size and buffer count consistent, and many of them ask for
 * a restart. resetState() drops rings, results and pending triggers together, because they refer
 * to each other. Memory budgets are checked before a run and while its rings grow.
 */
#include "modules/daq/data_acquisition_module.hpp"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>
#include <thread>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/regex.hpp>

#include "foundation/never_destroyed.hpp"
#include "nodes/paths_and_props/node_path.hpp"
#include "nodes/paths_and_props/path_signal_components.hpp"
#include "device/types/device_type_lookup.hpp"
#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "logging/throttled_log_record.hpp"
#include "modules/common/demodulator_filter.hpp"
#include "modules/common/module_param_factory.hpp"
#include "modules/common/module_time.hpp"
#include "modules/daq/data_acquisition_helpers.hpp"
#include "modules/daq/data_resampler.hpp"
#include "modules/daq/grid_store.hpp"
#include "modules/triggers/hw_trigger.hpp"
#include "modules/triggers/software_triggers.hpp"
#include "nodes/paths_and_props/node_path_strings.hpp"
#include "nodes/paths_and_props/pather.hpp"
#include "qvInterface/qvCore/nodes/CoreEvent.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeFactory.hpp"
#include "qvInterface/qvCore/nodes/value_type_table.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "logging/exception_logging.hpp"
#include "utils/statistics/statistics.hpp"

namespace vornak {

using namespace daq;

namespace {

// What one grid (every subscribed signal's, with the bookkeeping of each cell) may take.
// Beyond it an allocation could take the machine's memory or fail on the module thread.
constexpr double gridBudgetBytes = 4.0 * 1024 * 1024 * 1024;
// What the grids kept for reading ("historylength") may take together, shared equally by the
// subscribed signals: grids a caller does not read would otherwise pile up to historylength
// times a grid's budget. The newest grid of a signal is kept whatever it takes.
constexpr double historyBudgetBytes = 512.0 * 1024 * 1024;
constexpr double bytesPerCell = sizeof(CoreDouble) + sizeof(std::uint64_t) + sizeof(Statistics);
// What the recording buffers may take together: the last |delay| + duration + buffer margin of
// every recorded node, out of which the trigger windows are cut. They are taken as the data
// arrives, so a long duration costs nothing until its time has passed; the budget is what
// they would take by then.
constexpr double recordingBudgetBytes = 1024.0 * 1024 * 1024;
// What one recording buffer of a node takes before it holds a value (its chunk, header and
// their owners: 368 bytes measured, with room for the allocator's own), and the module's time
// stamp of it.
constexpr double bytesPerEmptyBuffer = 512.0;
constexpr double bytesPerBufferStamp = sizeof(std::uint64_t);

std::string sizeText(double bytes) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(bytes < 1e9 ? 0 : 1);
  if (bytes < 1e9) {
    text << bytes / 1e6 << " MB";
  } else {
    text << bytes / 1e9 << " GB";
  }
  return text.str();
}

const char* orderPattern = "/$device$/demods/$demod$/order";

// Built once, at first use. Group 1 is the device and group 2 the demodulator index, and
// monitorSettings() reads both by number, so a new group must not shift them.
const boost::regex& rateRegex() {
  static const auto& r = neverDestroyed<boost::regex>("/(dev[0-9]+)/demods/([0-9]+)/rate", boost::regex::icase);
  return r;
}
// Group 3 tells the two settings apart. monitorSettings() compares it with lower-case "order",
// which works because recordData() passes the path in lower case.
const boost::regex& filterRegex() {
  static const auto& r =
      neverDestroyed<boost::regex>("/(dev[0-9]+)/demods/([0-9]+)/(order|timeconstant)", boost::regex::icase);
  return r;
}

// The parameter's own limits only exclude negative numbers, so the gap from 5 to 15 and the
// numbers above 18 are caught here.
bool isKnownWindow(long long window) { return (window >= 0 && window <= 4) || (window >= 16 && window <= 18); }

}  // namespace

DataAcquisitionModule::DataAcquisitionModule(threading::ExceptionCarrier& carrier, ClientSession& session,
                                             const std::string& directory, const std::string& sessionDirectoryName)
    : BasicCoreModule(moduleName, carrier, session, directory, sessionDirectoryName), wqt_(session) {
  // The ring holds one stamp fewer than there are buffers, so bufferCount_ must be at least 2 for
  // it to hold any. The start value 1 is also what resetState() gives latestTimestamp_, meaning
  // that no device time has been seen yet.
  timestampRing_.assign(bufferCount_ - 1, 1);
  passStart_ = Clock::now();
  previousDeadline_ = passStart_;
  processDeadline_ = passStart_ + bufferDuration(bufferSize_);
  fftCalc_ = detail::FFTCalc::makeShared(carrier, queues_);
  save_ = std::make_unique<ModuleSave>(carrier, sessionDirectoryName_, *this, baseDirectory_, moduleName, "DAQ");
  makeParams();
  setting_.awgcontrol = endless_;
}

DataAcquisitionModule::~DataAcquisitionModule() {
  // Each stop has its own guard, so a failure while stopping the FFT thread does not keep the
  // module's thread from being stopped, and no exception leaves the destructor.
  detail::doTryAndCatch([this] { fftCalc_->stop(); }, "DataAcquisitionModule dtor");
  // The thread uses the members below; it ends before they go.
  detail::doTryAndCatch([this] { stop(); }, "DataAcquisitionModule dtor");
}

// Parameters made with the address of a member work on that member directly. Those made with a
// plain start value, such as enable, flags, hysteresis, fft/window, grid/mode and grid/direction,
// rely on their handler to carry the number over, because the module keeps it in another type or
// derives something from it.
void DataAcquisitionModule::makeParams() {
  using Self = DataAcquisitionModule;
  ModuleParamFactory f(params_, paramMutex_);
  const ParamLimits<long long> flag = boolLimits();
  const ParamLimits<long long> anyInt{};
  const ParamLimits<double> anyDouble{};
  const ParamLimits<double> positive{0.0, std::numeric_limits<double>::max(), nullptr, nullptr};
  // Times the module counts in device ticks: beyond the longest module time they are refused.
  const ParamLimits<double> time = refusedOutside(0.0, longestModuleTime);
  const ParamLimits<double> signedTime = refusedOutside(-longestModuleTime, longestModuleTime);
  const long long maxInt = std::numeric_limits<long long>::max();
  const ModuleParamTraits ro = paramOrdinary | paramReadOnly;

  f.makeParam(enable_, "enable", flag, 0LL, *this, &Self::onChangeEnable, paramOrdinary);
  f.makeParam(bufferSizeParam_, "buffersize", anyDouble, bufferSize_, ro);
  f.makeParam(bufferCountParam_, "buffercount", anyInt, static_cast<long long>(bufferCount_), ro);
  f.makeParam(refreshRateParam_, "refreshrate",
              ParamLimits<double>{0.1, 200.0,
                                  "A refresh rate smaller than %3$.1f Hz is not beneficial due to long refresh times. "
                                  "Will clamp refresh rate.",
                                  "A refresh rate larger than %3$.1f Hz is not beneficial due to large processing "
                                  "load. Will clamp refresh rate."},
              &refreshRate_, *this, &Self::onChangeRefreshRate, paramOrdinary);
  f.makeParam(flags_, "flags", anyInt, 8LL, *this, &Self::onChangeFlags, paramOrdinary);
  f.makeParam(deviceParam_, "device", ParamLimits<std::string>{}, &device_, *this, &Self::onChangeDevice,
              paramOrdinary);
  f.makeParam(clearHistoryParam_, "clearhistory", flag, &clearHistory_, paramOrdinary);
  f.makeParam(historyLengthParam_, "historylength", ParamLimits<long long>{1, 1000000, nullptr, nullptr},
              &historyLength_, paramOrdinary);
  f.makeParam(endlessParam_, "endless", flag, &endless_, *this, &Self::onChangeEndless, paramOrdinary);
  f.makeParam(triggered_, "triggered", flag, 0LL, ro);
  f.makeParam(forceTriggerParam_, "forcetrigger", flag, &forceTrigger_, *this, &Self::onChangeForceTrigger,
              paramOrdinary);
  f.makeParam(awgControlParam_, "awgcontrol", flag, &awgControl_, paramOrdinary);
  f.makeParam(previewParam_, "preview", flag, &preview_, paramOrdinary);
  f.makeParam(fftAbsoluteParam_, "fft/absolute", flag, &fftAbsolute_, *this, &Self::onChangeFftAbsolute,
              paramOrdinary);
  f.makeParam(fftWindowParam_, "fft/window", ParamLimits<long long>{0, maxInt, nullptr, nullptr}, 1LL, *this,
              &Self::onChangeFftWindow, paramOrdinary);
  f.makeParam(spectrumEnable_, "spectrum/enable", flag, &spectrumEnabled_, *this, &Self::onChangeSpectrumEnable,
              paramOrdinary);
  f.makeParam(frequencySpanParam_, "spectrum/frequencyspan", ParamLimits<double>{0.1, 6e8, nullptr, nullptr},
              &frequencySpan_, *this, &Self::onChangeSpectrumFrequencySpan, paramOrdinary);
  f.makeParam(autoBandwidth_, "spectrum/autobandwidth", flag, &autoBandwidthRequest_, *this,
              &Self::onChangeSpectrumAutoBandwidth, paramOrdinary);
  f.makeParam(overlappedParam_, "spectrum/overlapped", flag, &overlapped_, *this, &Self::onChangeSpectrumOverlapped,
              paramOrdinary);
  f.makeParam(triggerNode_, "triggernode", ParamLimits<std::string>{}, &setting_.triggernode, *this,
              &Self::onRestart, paramOrdinary);
  f.makeParam(type_, "type", ParamLimits<long long>{0, 8, nullptr, nullptr}, &setting_.type, *this, &Self::onRestart,
              paramOrdinary);
  f.makeParam(edge_, "edge", ParamLimits<long long>{1, 3, nullptr, nullptr}, &setting_.edge, paramOrdinary);
  f.makeParam(count_, "count", ParamLimits<long long>{1, maxInt, nullptr, nullptr}, &setting_.count, paramOrdinary);
  f.makeParam(level_, "level", anyDouble, &setting_.level, paramOrdinary);
  // A part of the trigger signal's range: no signal a trigger watches holds more than 2^64 (the
  // device's counts, bits and time stamps are 64-bit numbers, its samples far smaller).
  const double largestHysteresis = 18446744073709551616.0;
  f.makeParam(hysteresis_, "hysteresis", refusedOutside(-largestHysteresis, largestHysteresis), 0.0, *this,
              &Self::onChangeTriggerHysteresis, paramOrdinary);
  f.makeParam(findLevel_, "findlevel", flag, &setting_.findlevel, paramOrdinary);
  f.makeParam(holdoffCount_, "holdoff/count", ParamLimits<long long>{0, maxInt, nullptr, nullptr},
              &setting_.holdoffCount, paramOrdinary);
  f.makeParam(holdoffTime_, "holdoff/time", time, &setting_.holdoffTime, paramOrdinary);
  f.makeParam(delay_, "delay", signedTime, &setting_.delay, *this, &Self::adaptDelayAndDuration, paramOrdinary);
  f.makeParam(duration_, "duration", time, &setting_.duration, *this, &Self::onChangeDuration, paramOrdinary);
  f.makeParam(bandwidth_, "bandwidth", positive, &setting_.bandwidth, paramOrdinary);
  f.makeParam(bits_, "bits", anyInt, &setting_.bits, paramOrdinary);
  f.makeParam(bitmask_, "bitmask", anyInt, &setting_.bitmask, paramOrdinary);
  f.makeParam(pulseMin_, "pulse/min", time, &setting_.pulseMin, paramOrdinary);
  f.makeParam(pulseMax_, "pulse/max", time, &setting_.pulseMax, paramOrdinary);
  f.makeParam(eventCountMode_, "eventcount/mode", anyInt, &setting_.eventcountMode, paramOrdinary);
  f.makeParam(gridMode_, "grid/mode", ParamLimits<long long>{1, 4, nullptr, nullptr}, 0LL, *this,
              &Self::onChangeGridMode, paramOrdinary);
  // The start value 0 lies outside the range of 1 to 4. The ordinary set brings in mode 4 and,
  // through onChangeGridMode(), puts the same mode into setting_.
  gridMode_->set(4LL);
  f.makeParam(gridCols_, "grid/cols", ParamLimits<long long>{2, 8388608, nullptr, nullptr}, &setting_.gridCols, *this,
              &Self::onChangeGridCols, paramOrdinary);
  f.makeParam(gridRows_, "grid/rows", ParamLimits<long long>{1, 16381, nullptr, nullptr}, &setting_.gridRows, *this,
              &Self::onChangeGridRows, paramOrdinary);
  f.makeParam(gridRepetitions_, "grid/repetitions", ParamLimits<long long>{1, maxInt, nullptr, nullptr},
              &setting_.gridRepetitions, *this, &Self::onChangeGridRepetitions, paramOrdinary);
  f.makeParam(rowRepetition_, "grid/rowrepetition", flag, &setting_.reservedFlag, *this, &Self::onChangeGridWaterfall,
              paramOrdinary);
  f.makeParam(gridDirection_, "grid/direction", ParamLimits<long long>{0, 2, nullptr, nullptr}, 0LL, *this,
              &Self::onChangeGridDirection, paramOrdinary);
  f.makeParam(waterfallParam_, "grid/waterfall", flag, &waterfall_, *this, &Self::onChangeGridWaterfall,
              paramOrdinary);
  f.makeParam(overwriteParam_, "grid/overwrite", flag, &overwrite_, paramOrdinary);
}

// ---- Change handlers ------------------------------------------------------------------------

void DataAcquisitionModule::onChangeEnable() {
  // Disabling just marks the run as finished: this handler drops neither rings nor results, so
  // grids recorded so far can still be read. Enabling clears the mark before the restart.
  enabled_ = enable_->getInt() != 0;
  if (enabled_) {
    finished_.exchange(false);
    restart();
  } else {
    finished_.exchange(true);
  }
}

// The rate determines the buffer length (10 Hz gives 0.1 s, unless the margin is longer), so the
// buffer count and the limits of delay and duration have to be worked out again.
void DataAcquisitionModule::onChangeRefreshRate() { onChangeDuration(); }

void DataAcquisitionModule::onChangeFlags() {
  const long long value = flags_->getInt();
  recordFlags_ = static_cast<std::int32_t>(value);
  if ((value & 0x2) != 0) {
    logging::warning() << "Flag 'align' (" << 2 << ") is not supported by " << moduleName << " and will be ignored.";
  }
  if ((value & 0x1) != 0) {
    logging::warning() << "Flag 'fill' (" << 1 << ") is not supported by " << moduleName << " and will be ignored.";
  }
  // Bit 0x8 cannot be switched off: a value of 3 logs both warnings and becomes 11. If the write
  // back runs this handler again, the bit is already set and the chain ends. addNode() reads the
  // same bit to switch on hole detection.
  if ((recordFlags_ & 0x8) == 0) {
    recordFlags_ |= 0x8;
    flags_->set(static_cast<long long>(recordFlags_));
  }
}

void DataAcquisitionModule::onChangeDevice() {
  // An empty name keeps the family and time base of the device named before. updateTimeBase() then
  // looks for a clock among the subscriptions.
  if (device_.empty()) {
    return;
  }
  if (!isWellFormedDeviceSerial(device_)) {
    QV_THROW(QVAPIException("Device serial '" + device_ + "' is ill formed"));
  }
  const DeviceType type = deviceType("/" + device_);
  deviceFamily_ = static_cast<std::uint32_t>(type.family());
  timeBase_ = deviceTimeBase("/" + device_);
}

void DataAcquisitionModule::onChangeEndless() { setting_.awgcontrol = endless_; }

void DataAcquisitionModule::onChangeForceTrigger() {
  // The parameter acts as a push button: the request moves to manualTrigger_, the flag doTrigger()
  // sets too, and the parameter falls back to 0 so that it can be pushed again. Resetting it
  // without the callback keeps this handler from being run by its own write.
  if (forceTrigger_) {
    manualTrigger_ = true;
    forceTrigger_ = false;
    forceTriggerParam_->setWithoutCallback(0LL);
  }
}

void DataAcquisitionModule::onChangeFftAbsolute() {
  if (deviceFamily_ == static_cast<std::uint32_t>(DeviceFamily::WQT) ||
      deviceFamily_ == static_cast<std::uint32_t>(DeviceFamily::YTG)) {
    fftAbsolute_ = false;
    logging::warning() << "Ignored node setting in the " << moduleName
                       << ": fft/absolute, the node is not supported for this device.";
  }
}

void DataAcquisitionModule::onChangeFftWindow() {
  const long long window = fftWindowParam_->getInt();
  if (!isKnownWindow(window)) {
    // A number that names no window would reach the FFT thread as an unusable window.
    logging::warning() << "Unknown FFT window " << window << ", keeping window " << fftWindow_ << ".";
    fftWindowParam_->setWithoutCallback(static_cast<long long>(fftWindow_));
    return;
  }
  fftWindow_ = static_cast<std::int32_t>(window);
}

void DataAcquisitionModule::onChangeSpectrumEnable() {
  if (spectrumEnabled_) {
    restart();
  }
}

void DataAcquisitionModule::onChangeSpectrumFrequencySpan() {
  // A refresh faster than the span is lowered to half the span: with a span of 10 Hz, a rate of 20
  // Hz becomes 5 Hz. The buffer size follows the next time onChangeDuration() runs.
  if (refreshRate_ > frequencySpan_) {
    refreshRate_ = frequencySpan_ * 0.5;
    refreshRateParam_->setWithoutCallback(refreshRate_);
  }
  if (spectrumEnabled_) {
    restart();
  }
}

void DataAcquisitionModule::onChangeSpectrumAutoBandwidth() {
  autoBandwidth();
  // The request is good for one use. It is noted, cleared and shown as 0 before the restart, so
  // the restart does not find it still pending.
  const bool requested = autoBandwidthRequest_;
  autoBandwidthRequest_ = false;
  autoBandwidth_->setWithoutCallback(0LL);
  if (requested) {
    restart();
  }
}

void DataAcquisitionModule::onChangeSpectrumOverlapped() { continuousScheduled_ = false; }

void DataAcquisitionModule::onChangeTriggerHysteresis() { setting_.updateHysteresis(hysteresis_->getDouble()); }

void DataAcquisitionModule::adaptDelayAndDuration() {
  // The reach of the ring is one buffer less than its length, minus the margin. With 5 buffers of
  // 0.1 s and a margin of 0.02 s it is 0.38 s, so a delay of -0.5 s becomes -0.38 s. A delay of
  // 0.2 s with a duration of 0.3 s overshoots: the duration fits by itself and stays, and the
  // delay gives way to 0.08 s.
  const double span = static_cast<double>(bufferCount_ - 1) * bufferSize_ - bufferMargin_;
  if (-span > setting_.delay) {
    setting_.delay = -span;
    delay_->setWithoutCallback(setting_.delay);
  }
  if (setting_.delay + setting_.duration > span) {
    logging::status() << "Readjustment of duration " << span << " " << (setting_.delay + setting_.duration);
    setting_.duration = std::min(setting_.duration, span);
    setting_.delay = std::min(span - setting_.duration, setting_.delay);
    delay_->setWithoutCallback(setting_.delay);
    duration_->setWithoutCallback(setting_.duration);
  }
  // These are the values refuseUnfitHistory() returns to, so they are noted after the adjustment
  // and not before it.
  acceptedDuration_ = setting_.duration;
  acceptedDelay_ = setting_.delay;
}

// Counts the nodes that get a ring: the paths subscribed for data, at least one, and one more when
// a device is named, because recordData() then adds that device's trigger/lowpass node. Three data
// paths with a device give 4; no path and no device give 1. Paths watched for their settings alone
// are left out.
std::uint64_t DataAcquisitionModule::recordedNodeCount() const {
  std::uint64_t nodes = 0;
  for (const auto& [path, entry] : subscriptions_) {
    nodes += entry.data ? 1 : 0;
  }
  return std::max<std::uint64_t>(1, nodes) + (device_.empty() ? 0 : 1);
}

// Takes the buffer count as a double, so that an enormous count can be judged before it is turned
// into an integer. This is the lower bound, with empty buffers: for 2 nodes a buffer costs 8 + 2 *
// 512 = 1032 bytes, so the 1 GiB budget ends at about 1.04 million buffers.
// advanceRecordingBuffers() adds the real data later.
void DataAcquisitionModule::refuseUnfitHistory(double buffers) {
  const double nodes = static_cast<double>(recordedNodeCount());
  const double bytes = buffers * (bytesPerBufferStamp + nodes * bytesPerEmptyBuffer);
  // Written as a negated comparison so that a NaN duration counts as too long instead of passing.
  const bool tooLong = !(setting_.duration <= longestModuleTime);
  if (!tooLong && bytes <= recordingBudgetBytes) {
    return;
  }
  // The message is composed first because it quotes the refused values, which are overwritten
  // below.
  std::ostringstream message;
  message << "The data acquisition module cannot keep the history that a duration of " << setting_.duration
          << " s and a delay of " << setting_.delay << " s ask for: ";
  if (tooLong) {
    message << "it counts times of at most " << longestModuleTime << " s";
    if (timeBase_ > 0.0) {
      message << " (the time base of " << (device_.empty() ? std::string("the device") : device_) << " is "
              << timeBase_ << " s per tick)";
    }
    message << ". Reduce duration or grid/cols.";
  } else {
    message << std::setprecision(0) << std::fixed << buffers << std::defaultfloat << std::setprecision(6)
            << " buffers of " << bufferSize_ << " s for each of " << nodes << (nodes == 1 ? " node" : " nodes")
            << " take at least " << sizeText(bytes) << ", more than the "
            << recordingBudgetBytes / (1024.0 * 1024 * 1024)
            << " GiB the recording buffers of the module may take. Reduce duration or delay, or subscribe fewer "
               "nodes.";
  }
  // The refused value is not kept, as no refused value of a parameter is.
  setting_.duration = acceptedDuration_;
  setting_.delay = acceptedDelay_;
  refreshRate_ = acceptedRefreshRate_;
  bufferSize_ = acceptedBufferSize_;
  duration_->setWithoutCallback(setting_.duration);
  delay_->setWithoutCallback(setting_.delay);
  refreshRateParam_->setWithoutCallback(refreshRate_);
  bufferSizeParam_->setWithoutCallback(bufferSize_);
  QV_THROW(QVOutOfRangeException(message.str()));
}

// Subscriptions may have been added since the duration was accepted, and each recorded node adds
// to the cost, so the same check is repeated with the current count before a run. A refusal here
// also ends the run, unlike one in onChangeDuration(), which just rejects the new value.
void DataAcquisitionModule::checkRecordingBudget() {
  try {
    refuseUnfitHistory(static_cast<double>(bufferCount_));
  } catch (const QVOutOfRangeException&) {
    finished_ = true;
    throw;
  }
}

// Ends a run from the module thread, where there is no caller to throw to: the failure is logged
// and kept for the next call. The enable parameter is cleared without its callback. Result grids
// are not touched, so what was finished before can still be read.
void DataAcquisitionModule::endRun(std::exception_ptr failure) {
  logging::warning() << "The data acquisition ends: " << describeFailure(failure);
  finished_ = true;
  enabled_ = false;
  enable_->setWithoutCallback(0LL);
  // What the run recorded goes now, not at the next execute.
  inputNodes_.clear();
  bufferLoads_.clear();
  pendingTriggers_.clear();
  reportToNextCall(std::move(failure));
}

// Projects what the rings will take once they have their full length, before any of them grows.
// Each node counts with the largest chunk seen so far. For 100 buffers and one node with 10,000
// values of 16 bytes that is 100 * 8 + 100 * (512 + 160,000), about 16 MB. Returns false when the
// run was ended, in which case the rings are gone.
bool DataAcquisitionModule::advanceRecordingBuffers() {
  double projected = static_cast<double>(bufferCount_) * bytesPerBufferStamp;
  for (const auto& [path, node] : inputNodes_) {
    BufferLoad& load = bufferLoads_[path];
    load.mostValues = std::max(load.mostValues, static_cast<double>(node->newestChunkValues()));
    // addNode() stores a record size of 0 for a type it has no facts about, and the floor of 8
    // bytes keeps such a node from counting as free.
    projected +=
        static_cast<double>(bufferCount_) * (bytesPerEmptyBuffer + load.mostValues * std::max(8.0, load.valueBytes));
  }
  if (projected > recordingBudgetBytes) {
    std::ostringstream message;
    message << "The data acquisition module cannot keep the history that a duration of " << setting_.duration
            << " s asks for at the rate the data arrives: " << bufferCount_ << " buffers of " << bufferSize_
            << " s of " << inputNodes_.size() << (inputNodes_.size() == 1 ? " node" : " nodes") << " take "
            << sizeText(projected) << ", more than the " << recordingBudgetBytes / (1024.0 * 1024 * 1024)
            << " GiB the recording buffers of the module may take. Reduce duration or delay, or subscribe fewer "
               "nodes.";
    endRun(std::make_exception_ptr(QVOutOfRangeException(message.str())));
    return false;
  }
  for (const auto& [path, node] : inputNodes_) {
    // A ring starts with two buffers and gains one per call until it has bufferCount_ of them.
    // From then on it is shifted, so its length stays the same.
    if (node->size() < bufferCount_) {
      node->growBy(1);
    } else {
      node->shiftBuffer();
    }
  }
  return true;
}

void DataAcquisitionModule::onChangeDuration() {
  // The minimum comes first, since everything below is computed from the duration.
  clampMinDuration();
  if (refreshRate_ > 0) {
    bufferSize_ = std::max(bufferMargin_, 1.0 / refreshRate_);
    bufferSizeParam_->setWithoutCallback(bufferSize_);
  }
  // The buffers must cover delay, duration and margin, plus one more that adaptDelayAndDuration()
  // does not count. At 10 Hz, with a delay of -0.2 s, a duration of 1 s and a margin of 0.05 s,
  // 1.25 / 0.1 = 12.5 rounds up to 13, which gives 14 buffers.
  const double n = std::ceil((std::abs(setting_.delay) + setting_.duration + bufferMargin_) / bufferSize_);
  // Must run before the cast, as converting a double beyond the 64-bit range is undefined, and
  // before bufferCount_ changes, as a refusal restores the other values but not the count. A
  // result that is not positive, or is NaN, falls back to 2 buffers.
  refuseUnfitHistory(n > 0 ? n + 1 : 2);
  const std::uint64_t count = n > 0 ? static_cast<std::uint64_t>(n) + 1 : 2;
  acceptedRefreshRate_ = refreshRate_;
  acceptedBufferSize_ = bufferSize_;
  if (count != bufferCount_) {
    // Assigned before onChangeBufferCount(), which sizes the rings by it.
    bufferCount_ = count;
    bufferCountParam_->setWithoutCallback(static_cast<long long>(count));
    onChangeBufferCount();
  }
  adaptDelayAndDuration();
  continuousScheduled_ = false;
  // Counted from the previous deadline, so a new buffer size already applies to the buffer in
  // progress.
  processDeadline_ = previousDeadline_ + bufferDuration(bufferSize_);
  logging::status() << "Updated the Data Acquisition Module buffer size automatically to " << bufferSize_
                    << "s in order to match the requested recording time.";
}

void DataAcquisitionModule::onChangeGridMode() {
  const std::int32_t before = setting_.gridMode;
  setting_.gridMode = static_cast<std::int32_t>(gridMode_->getInt());
  // The sampling interval feeds the duration in mode 4, so a change of mode forgets it, while
  // setting the same mode again keeps it.
  if (before != setting_.gridMode) {
    samplingIntervalKnown_ = false;
  }
}

void DataAcquisitionModule::onChangeGridCols() {
  if (setting_.gridCols < 2) {
    setting_.gridCols = 2;
    gridCols_->setWithoutCallback(2LL);
  }
  // In mode 4 a column is one sampling interval, so the duration follows the number of columns:
  // 100 columns of 50 ticks at 1e-6 s per tick give 0.005 s. While the interval is unknown, the
  // duration stays as it is. The other modes keep the duration and stretch the columns over it,
  // down to one tick per column.
  if (setting_.gridMode != 4) {
    clampMinDuration();
  } else if (samplingIntervalKnown_) {
    setting_.duration = static_cast<double>(setting_.gridCols) * static_cast<double>(samplingInterval_) * timeBase_;
    logging::status() << "Updating duration to " << setting_.duration << "s (" << samplingInterval_ << ")"
                      << " due to a column size change.";
    duration_->setWithoutCallback(setting_.duration);
  }
  restart();
}

void DataAcquisitionModule::onChangeGridRows() {
  if (setting_.gridRows == 0) {
    setting_.gridRows = 1;
    gridRows_->setWithoutCallback(1LL);
  }
  restart();
}

void DataAcquisitionModule::onChangeGridRepetitions() {
  if (setting_.gridRepetitions == 0) {
    setting_.gridRepetitions = 1;
    gridRepetitions_->setWithoutCallback(1LL);
  }
}

void DataAcquisitionModule::onChangeGridWaterfall() {
  // Waterfall implies row repetition. This handler serves both parameters, so switching
  // grid/rowrepetition off while waterfall is on switches it straight back on.
  if (waterfall_ && !setting_.reservedFlag) {
    setting_.reservedFlag = true;
    rowRepetition_->setWithoutCallback(1LL);
  }
  restart();
}

void DataAcquisitionModule::onChangeGridDirection() {
  setting_.gridDirection = static_cast<std::int32_t>(gridDirection_->getInt());
}

void DataAcquisitionModule::onChangeBufferCount() {
  // Rings only shrink here; they grow as the data arrives.
  for (const auto& [path, node] : inputNodes_) {
    if (node->size() > bufferCount_) {
      node->resize(bufferCount_);
    }
  }
  const std::size_t size = bufferCount_ - 1;
  if (size < timestampRing_.size()) {
    // The ring is unrolled from its oldest entry before it is cut, so that the newest stamps
    // survive. With {50, 20, 30, 40} and index 1 the order is 20, 30, 40, 50; a new size of 3
    // keeps 30, 40, 50, and the index goes back to 0, where the oldest now is.
    std::vector<std::uint64_t> chronological;
    for (std::size_t i = 0; i < timestampRing_.size(); ++i) {
      chronological.push_back(timestampRing_[(timestampRingIndex_ + i) % timestampRing_.size()]);
    }
    timestampRing_.assign(chronological.end() - static_cast<std::ptrdiff_t>(size), chronological.end());
    timestampRingIndex_ = 0;
  } else {
    timestampRing_.resize(size, 1);
  }
  continuousScheduled_ = false;
}

void DataAcquisitionModule::clampMinDuration() {
  // A column needs at least one device tick: 1000 columns at 1e-6 s per tick ask for 0.001 s. A
  // duration that equals the minimum is left alone.
  const double smallest = static_cast<double>(setting_.gridCols) * timeBase_;
  if (smallest > setting_.duration || setting_.duration <= 0.0) {
    logging::warning() << "Duration must not be smaller or equal to zero and must be at least the device time base "
                          "times the number of grid columns. Will change it to "
                       << smallest;
    setting_.duration = smallest;
    // A duration beyond the range, which only a device's time base asks for, is refused with
    // its own figure (`refuseUnfitHistory`) instead of being held as the end of the range.
    if (smallest <= longestModuleTime) {
      duration_->setWithoutCallback(smallest);
    }
  }
}

// While no device is named, the clock of the first subscribed device stands for it.
void DataAcquisitionModule::updateTimeBase() {
  if (!device_.empty()) {
    timeBase_ = deviceTimeBase("/" + device_);
    return;
  }
  // Entries without data are passed over, as is a path that names no device. If nothing fits, the
  // time base keeps its last value.
  for (const auto& [path, info] : subscriptions_) {
    if (!info.device.empty() && info.data) {
      timeBase_ = deviceTimeBase(path);
      return;
    }
  }
}

// ---- Subscriptions --------------------------------------------------------------------------

std::optional<std::shared_ptr<ModuleSigInfo>> DataAcquisitionModule::subscribeDetail(const PathSignalPair& pair,
                                                                                      bool internal) {
  // The module's own subscriptions, for the trigger node and the demodulator settings, skip the
  // analysis and the demodulator bookkeeping below. That also ends the recursion, since
  // subscribing a demodulator subscribes three further paths from in here.
  if (internal) {
    auto info = std::make_shared<DataAcquisitionModuleSigInfo>();
    info->signal = pair.signal;
    return std::shared_ptr<ModuleSigInfo>(info);
  }
  std::string refusal;
  auto analysed = analysePathSignal(pair, &refusal);
  if (!analysed) {
    return refuseSubscription(refusal);
  }
  if (const auto demod = demodIndexFromPath(pair.path)) {
    // The index comes from the caller's path and determines how far the list grows, so it is
    // bounded before the resize.
    if (*demod > maxChannelIndex) {
      logging::warning() << "Demodulator index " << *demod << " of " << pair.path << " is out of range.";
      return refuseSubscription("the demodulator index " + std::to_string(*demod) + " lies beyond the " +
                                std::to_string(maxChannelIndex + 1) + " demodulators the module keeps.");
    }
    const std::string device = extractDeviceFromPath(pair.path);
    auto& list = demodList(device);
    // A new entry is filled with the device's current values at once. Later changes arrive through
    // monitorSettings(), and resetState() reads them again for the used demodulators of the named
    // device.
    if (*demod >= list.size()) {
      list.resize(*demod + 1);
      list[*demod].timeConstant = session().getDouble(NodePath(expand(timeConstantPattern, device, *demod)));
      list[*demod].order = session().getInt(NodePath(expand(orderPattern, device, *demod)));
    }
    logging::debug() << "DemodInfos for " << device << ", size = " << list.size();
    // Several signals of one demodulator share a single watch on its order, time constant and
    // rate. The flag is what lets unsubscribeDetail() take the watch down once.
    if (!list[*demod].used) {
      list[*demod].used = true;
      subscribeSignal(expand(orderPattern, device, *demod), true);
      subscribeSignal(expand(timeConstantPattern, device, *demod), true);
      subscribeSignal(expand(ratePattern, device, *demod), true);
    }
  }
  return std::shared_ptr<ModuleSigInfo>(*analysed);
}

void DataAcquisitionModule::unsubscribeDetail(const PathSignalPair& pair, const std::shared_ptr<ModuleSigInfo>&,
                                              bool internal) {
  // Events still held back for the path go first, for internal subscriptions as well, so that they
  // are not delivered after the subscription has ended.
  if (isBlanketWildcard(pair.path)) {
    wqt_.clear();
  } else {
    wqt_.erase(pair.path);
  }
  if (internal) {
    return;
  }
  if (isBlanketWildcard(pair.getPathSignal())) {
    for (auto& [device, list] : demodInfos_) {
      for (auto& info : list) {
        info.used = false;
        info.usedOther = false;
      }
    }
    return;
  }
  // Dropping one signal of a node leaves the watch on the demodulator's settings in place, because
  // other signals of that node may still need it.
  if (!pair.signalString.empty()) {
    return;
  }
  const auto demod = demodIndexFromPath(pair.path);
  if (!demod) {
    return;
  }
  const std::string device = extractDeviceFromPath(pair.path);
  auto& list = demodList(device);
  if (*demod < list.size() && list[*demod].used) {
    list[*demod].used = false;
    unsubscribeSignal(expand(orderPattern, device, *demod), true);
    unsubscribeSignal(expand(timeConstantPattern, device, *demod), true);
    unsubscribeSignal(expand(ratePattern, device, *demod), true);
  }
}

bool DataAcquisitionModule::hasFrequencyDomainSignal() const {
  for (const auto& [path, entry] : subscriptions_) {
    for (const auto& [name, signal] : entry.signalTable) {
      const auto* info = dynamic_cast<const DataAcquisitionModuleSigInfo*>(signal.info.get());
      // The same state bit decides in subscribedSignalCount() whether a signal counts, so an FFT
      // signal without it does not make the module compute in the frequency domain.
      if (info && info->fft && (signal.state & 1) != 0) {
        return true;
      }
    }
  }
  return false;
}

// ---- Thread ---------------------------------------------------------------------------------

void DataAcquisitionModule::pre() {
  setPriority(threading::Runnable::Priority::high);
  addStartChild(fftCalc_);
  save_->addStart(*this);
}

void DataAcquisitionModule::run() {
  handleExternalRequests();
  if (clearHistory_) {
    // Callers take the same mutex, so they do not see grids that are emptied while the queues and
    // the row position still refer to the old ones. The result nodes keep their names and lose
    // their content.
    std::lock_guard lock(moduleMutex_);
    if (!resultNodes_.empty()) {
      for (const auto& [name, node] : resultNodes_) {
        node->resize(0);
      }
      detail::clear(queues_);
      targets_.clear();
      currentRow_ = 0;
      rowComplete_ = true;
    }
    clearHistory_ = false;
    clearHistoryParam_->setWithoutCallback(0LL);
  }
  if (finished_) {
    if (triggered_->getInt() != 0) {
      triggeredState_ = false;
      triggered_->setWithoutCallback(0LL);
    }
    // A finished module goes on polling, and drops what it gets, so that events do not pile up in
    // the session. It rests 20 ms when nothing came and 1 ms otherwise, to get through a backlog
    // quickly.
    const int polled = pollData(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(polled == 2 ? 20 : 1));
  } else {
    recordData();
    // The latest time stamp is 1 until a node delivers a real one, and trigger windows cannot be
    // placed before that. The KT5 family is let through because applyTimestampRule() takes the
    // time from few of its nodes.
    if (latestTimestamp_ > 1 || deviceFamily_ == static_cast<std::uint32_t>(DeviceFamily::KT5)) {
      handleTrigger();
    }
    outputData();
    if (!isValid(*eventBuffer_)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Saves come before reads, because handing recordings over takes them out of the tree that
  // saving uses.
  serveSaves();
  serveRead();
}

// Returns 0 for an event to use, 1 for one that eraseWqtData() dealt with, and 2 when none came.
// Events still waiting in wqt_ are served first, so the session is polled, and the timeout spent,
// just when that store has nothing left.
int DataAcquisitionModule::pollData(std::chrono::milliseconds timeout) {
  QVEvent& event = *eventBuffer_;
  if (!wqt_.readNext(event)) {
    session().pollData(event, timeout);
    wqt_.process(event);
    wqt_.readNext(event);
  }
  if (detail::WqtEventProcessor::eraseWqtData(event)) {
    return 1;
  }
  return isValid(event) ? 0 : 2;
}

void DataAcquisitionModule::recordData() {
  const auto deadline = Clock::now() + std::chrono::milliseconds(500);
  int polled = 0;
  // Repeats while events are used up by eraseWqtData(), but starts no new poll after 500 ms. As
  // the last poll may wait 500 ms itself, a pass can take about a second. At most one event is
  // recorded per call.
  do {
    polled = pollData(std::chrono::milliseconds(500));
  } while (polled == 1 && Clock::now() < deadline);
  if (!isValid(*eventBuffer_)) {
    return;
  }
  const std::string path = getPathLower(*eventBuffer_);
  if (const auto found = inputNodes_.find(path); found != inputNodes_.end()) {
    found->second->appendData(*eventBuffer_);
    applyTimestampRule(*found->second);
  } else {
    // The first event of a subscribed path creates its ring, because the value type is known from
    // the event and not from the subscription. An event for a path that is no longer subscribed is
    // logged and not recorded.
    const auto entry = subscriptions_.find(path);
    if (entry == subscriptions_.end() || (!entry->second.data && !entry->second.internal)) {
      logging::warning() << "Found not subscribed node '" << path << "'.";
    } else {
      if (entry->second.data) {
        // With a device named, the first recorded node of a run brings in that device's
        // trigger/lowpass node too. Nothing is appended to it, as the event at hand belongs to
        // another path. recordedNodeCount() allows for this extra ring.
        if (inputNodes_.empty() && !device_.empty()) {
          addNode(Pather("device", device_).str("/$device$/trigger/lowpass"), static_cast<QVValueType_enum>(32), false);
        }
        addNode(path, static_cast<QVValueType_enum>(eventBuffer_->valueType), true);
      }
      if (entry->second.internal) {
        monitorSettings(path);
      }
    }
  }
  triggerStep(path);
}

// Keeps the module's clock. A node without time stamps is given the latest time known, and one
// with them moves that time on. On the KT5 family just demodulator and impedance samples may do
// so; other stamped nodes leave the clock alone. A stamp of 0 means that the node has none yet and
// is ignored.
void DataAcquisitionModule::applyTimestampRule(QvNode& node) {
  if (!node.isTimestamped()) {
    node.updateTimeStamp(latestTimestamp_);
    return;
  }
  if (deviceFamily_ == static_cast<std::uint32_t>(DeviceFamily::KT5) &&
      dynamic_cast<qvData<CoreDemodSample>*>(&node) == nullptr &&
      dynamic_cast<qvData<CoreImpedanceSample>*>(&node) == nullptr) {
    return;
  }
  const std::uint64_t latest = node.getLatestTimeStamp();
  if (latest != 0) {
    latestTimestamp_ = latest;
  }
}

void DataAcquisitionModule::addNode(const std::string& path, QVValueType_enum type, bool append) {
  std::shared_ptr<QvNode> node = CoreNodeFactory::makeNode(type, session().apiLevel());
  if (detail::isPid(path) || detail::isBoxcar(path)) {
    node->setEquiSampled(true);
  }
  node->setTimeBase(deviceTimeBase(path));
  // The oldest and the newest buffer of the ring; the others come as the data arrives.
  node->resize(2);
  const ValueTypeFacts* facts = valueTypeFacts(static_cast<std::uint32_t>(type));
  bufferLoads_[path] = BufferLoad{facts != nullptr ? static_cast<double>(facts->recordSize) : 0.0, 0.0};
  // Set before the first append, so that the first event is treated like those that follow.
  node->detectHoles((flags_->getInt() & 0x8) != 0);
  if (append) {
    node->appendData(*eventBuffer_);
  }
  applyTimestampRule(*node);
  inputNodes_.insert(path, node);
}

// Unpacks the event into a temporary node and takes its last value, since an event may carry
// several changes and the newest one holds. The temporary gets one chunk beforehand for the event
// to land in. An event without values throws.
double DataAcquisitionModule::newestDouble(const QVEvent& event) {
  qvData<CoreDouble> values(true);
  values.resize(1);
  values.appendData(event);
  if (values.empty() || values.getLastDataChunk().empty()) {
    throwLastDataChunkNotFound();
  }
  return values.getLastDataChunk().data.back().value;
}

void DataAcquisitionModule::monitorSettings(const std::string& path) {
  // The trigger node is subscribed internally as well, but its events are measurement data;
  // treating them as changed settings would restart the run again and again.
  if (boost::iequals(path, triggerPath_)) {
    return;
  }
  boost::smatch match;
  if (boost::regex_match(path, match, rateRegex())) {
    logging::status() << "Received update for '" << path << "' - restarting.";
    auto& list = demodList(match[1].str());
    const auto index = std::stoull(match[2].str());
    // A new rate matters just for a demodulator in use while the spectrum is on, because the
    // frequency span is then set to the rate. Other rate changes end here without a restart.
    if (index < list.size() && (list[index].used || list[index].usedOther) && spectrumEnabled_) {
      const double rate = newestDouble(*eventBuffer_);
      logging::status() << "Detected sampling rate change on subscribed demodulator " << path << ": " << rate
                        << " Hz";
      // A report of the rate already in use must not restart the run, so small differences are
      // ignored.
      if (significantDifference(rate, frequencySpan_)) {
        {
          std::lock_guard lock(moduleMutex_);
          frequencySpan_ = rate;
          frequencySpanParam_->setWithoutCallback(rate);
        }
        // Not under the module mutex: callers take it at every call, and a restart waits for
        // the device, which would hold a read beyond its own time-out.
        resetState();
      }
    }
    return;
  }
  // The value is stored in either case, with the order cut to an integer because it arrives as a
  // double. A restart follows if an automatic bandwidth is still requested with the spectrum on,
  // or if a subscribed path has an FFT signal.
  if (boost::regex_match(path, match, filterRegex())) {
    const std::uint64_t index = extractIndexFromPathLevel(path, 2);
    auto& list = demodList(extractDeviceFromPath(path));
    if (index < list.size()) {
      const double value = newestDouble(*eventBuffer_);
      if (match[3].str() == "order") {
        list[index].order = static_cast<std::int64_t>(value);
      } else {
        list[index].timeConstant = value;
      }
    }
    if (spectrumEnabled_ && autoBandwidthRequest_) {
      logging::status() << "Received update for '" << path << "' - restarting.";
      resetState();
    }
    for (const auto& [subscribed, entry] : subscriptions_) {
      for (const auto& [name, signal] : entry.signalTable) {
        const auto* info = dynamic_cast<const DataAcquisitionModuleSigInfo*>(signal.info.get());
        if (info && info->fft) {
          logging::status() << "Received update for '" << path << "' - restarting.";
          resetState();
          break;
        }
      }
    }
    return;
  }
  // What is left are internally watched paths that match neither pattern, and a change there
  // restarts without further conditions.
  logging::status() << "Received update for '" << path << "' - restarting.";
  resetState();
}

// ---- Restart --------------------------------------------------------------------------------

std::uint64_t DataAcquisitionModule::subscribedSignalCount() const {
  std::uint64_t signals = 0;
  for (const auto& [path, entry] : subscriptions_) {
    for (const auto& [name, signal] : entry.signalTable) {
      signals += (signal.state & 1) != 0 ? 1 : 0;
    }
  }
  return signals;
}

std::uint64_t DataAcquisitionModule::historyLimit(std::uint64_t cells, const std::string& name) const {
  // The budget is split evenly among the subscribed signals. For 2 signals and grids of 1,000,000
  // cells, taking a value as 16 bytes, a share of 268 MB holds 16 grids, so a historylength of 100
  // is cut to 16 and one of 10 is kept. The comparison is made in doubles, so the cast below sees
  // numbers smaller than the limit.
  const double share = historyBudgetBytes / static_cast<double>(std::max<std::uint64_t>(1, subscribedSignalCount()));
  // A kept grid holds its values; the bookkeeping of its cells belongs to the grid in progress.
  const double fitting =
      std::floor(share / (static_cast<double>(std::max<std::uint64_t>(1, cells)) * sizeof(CoreDouble)));
  const std::uint64_t limit = std::max<std::uint64_t>(1, historyLength_);
  if (fitting >= static_cast<double>(limit)) {
    return limit;
  }
  const auto kept = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(fitting));
  logging::throttled(logging::Severity::warning, std::chrono::seconds(10))
      << "Data acquisition: " << name << " keeps its " << kept << " newest grids, which take its share of the "
      << historyBudgetBytes / (1024.0 * 1024) << " MiB the unread grids may take; older grids are dropped.";
  return kept;
}

void DataAcquisitionModule::checkGridBudget() {
  const std::uint64_t signals = subscribedSignalCount();
  // Multiplied as doubles so that the product cannot overflow. If a cell took 100 bytes, 1000 rows
  // of 10,000 columns would fit for 4 signals (4.0e9 bytes) and be refused for 5 (5.0e9, above 4
  // GiB). Without signals the result is 0 and passes.
  const double bytes = static_cast<double>(setting_.gridRows) * static_cast<double>(setting_.gridCols) *
                       static_cast<double>(signals) * bytesPerCell;
  if (bytes <= gridBudgetBytes) {
    return;
  }
  // A measurement that would need it does not go on either.
  finished_ = true;
  std::ostringstream message;
  message << "The grid of " << setting_.gridRows << " rows x " << setting_.gridCols << " columns x " << signals
          << (signals == 1 ? " signal" : " signals") << " needs " << std::fixed << std::setprecision(1) << bytes / 1e9
          << " GB, more than the " << std::defaultfloat << gridBudgetBytes / (1024.0 * 1024 * 1024)
          << " GiB a grid of the data acquisition module may take. Reduce grid/rows, grid/cols or the subscribed "
             "signals.";
  QV_THROW(QVAPIException(message.str()));
}

void DataAcquisitionModule::resetState() {
  // transferTriggerSettings() subscribes and unsubscribes paths, which can lead back here. The
  // flag stops such a nested restart while the outer one is still at work.
  if (transferringTriggerSettings_) {
    return;
  }
  // Both budgets are checked before anything is dropped, so a refused restart throws with rings
  // and results still in place.
  checkGridBudget();
  checkRecordingBudget();
  if (!triggerPath_.empty()) {
    const std::string device = extractDeviceFromPath(triggerPath_);
    if (!device.empty() && device != device_) {
      deviceParam_->set(device);
    }
  }
  transferTriggerSettings();
  updateColSize();
  updateTimeBase();
  rowsDone_ = 0;
  gridsDone_ = 0;
  previewFraction_ = 0.0;
  gridsForProgress_ = 0;
  // Queued FFT work and targets belong to the grids cleared here, so they go along with them. The
  // rings are not rebuilt on the spot: recordData() creates each one again with the next event of
  // its path.
  detail::clear(queues_);
  targets_.clear();
  resultNodes_.clear();
  inputNodes_.clear();
  bufferLoads_.clear();
  samplingIntervalKnown_ = false;
  currentRow_ = 0;
  rowComplete_ = true;
  // Back to the value that means no device time yet, which holds run() off triggering until new
  // data has arrived.
  latestTimestamp_ = 1;
  continuousScheduled_ = false;
  nextContinuousTrigger_ = 0;
  pendingTriggers_.clear();
  triggers_.clear();
  budgetFactor_ = 1.0;
  enabled_ = true;
  // Set without the callback, because onChangeEnable() would ask for another restart.
  enable_->setWithoutCallback(1LL);
  if (!device_.empty()) {
    // Reads order and time constant afresh for the demodulators in use, before
    // forceSpectrumSettings() runs. The index is the entry's position in the list, so the list
    // must not be resized inside this loop.
    for (auto& info : demodList(device_)) {
      if (info.used) {
        const auto index = static_cast<std::uint64_t>(&info - demodList(device_).data());
        info.timeConstant = session().getDouble(NodePath(expand(timeConstantPattern, device_, index)));
        info.order = session().getInt(NodePath(expand(orderPattern, device_, index)));
      }
    }
  }
  forceSpectrumSettings();
  if (!device_.empty()) {
    session().echoDevice(device_);
  }
}

void DataAcquisitionModule::transferTriggerSettings() {
  transferringTriggerSettings_ = true;
  // Clears the flag on the way out even when an exception is thrown; otherwise resetState() would
  // return early from then on.
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{transferringTriggerSettings_};
  const std::string old = triggerPath_;
  if (setting_.triggernode.empty()) {
    triggerPath_.clear();
  } else {
    PathSignalPair pair(setting_.triggernode);
    // Recorded paths are kept in lower case, so the trigger path has to be too in order to match
    // them. A path that is not absolute throws here, before triggerPath_ is changed.
    pair.path = boost::algorithm::to_lower_copy(pair.path);
    if (pair.path.empty() || pair.path.front() != '/') {
      QV_THROW(QVAPIException("The parameter 'trigger/triggernode' must be an absolute path."));
    }
    setting_.takeOverTriggerNode(pair);
    triggerPath_ = pair.path;
    subscribeSignal(triggerPath_, true);
  }
  // The old node is released after the new one is subscribed, and not at all if both are the same,
  // so an unchanged trigger node is not interrupted.
  if (!old.empty() && old != triggerPath_) {
    unsubscribeSignal(old, true);
  }
}

void DataAcquisitionModule::onFinish() {
  if (!triggerPath_.empty()) {
    unsubscribeSignal(triggerPath_, true);
  }
}

void DataAcquisitionModule::doTrigger() { manualTrigger_ = true; }

// ---- Reading --------------------------------------------------------------------------------

void DataAcquisitionModule::readSpecifics(CoreNodeTree& tree) { readRecordings(tree); }

void DataAcquisitionModule::handOverRecordings(CoreNodeTree& tree) {
  if (onModuleThread()) {
    save_->handleSaveOnRead(resultNodes_, LazyDeviceType(DeviceType()));
  }
  CoreNodeTree handed;
  // Swapping takes the grids out in one step; the loop then puts back what the module still writes
  // to. If a node holds three grids and the last is unfinished, the reader gets all three and the
  // module goes on with a copy of the third, so the two do not share it.
  handed.swap(resultNodes_);
  // An endless run that overwrites keeps its last grid even when that is complete.
  const bool keepAll = endless_ && overwrite_;
  for (const auto& [name, node] : handed) {
    if (node->empty()) {
      continue;
    }
    if (keepAll || !isFinished(*node->getLastChunkHeader())) {
      auto copy = node->copyLastDataChunk();
      // After the run has ended nobody will complete the grid, so just an empty node remains under
      // its name. The block below then drops the work aimed at it and starts again at row 0.
      if (finished_) {
        copy->resize(0);
      }
      resultNodes_.insert(name, copy);
    }
  }
  if (finished_ && !resultNodes_.empty()) {
    detail::clear(queues_);
    targets_.clear();
    currentRow_ = 0;
    rowComplete_ = true;
  }
  // Results join the caller's tree: the same names are replaced, others kept.
  for (auto& [name, node] : handed) {
    tree[name] = node;
  }
}

double DataAcquisitionModule::doProgress() {
  // A grid is done after repetitions times rows. With 2 repetitions of 10 rows, 5 rows done give
  // 0.25; with one of 4 grids complete, progress is (0.25 + 1) / 4 = 0.3125. An endless run has no
  // total, so it reports the current grid alone. The results are capped at 1.
  const double perGrid = static_cast<double>(setting_.gridRepetitions) * static_cast<double>(setting_.gridRows);
  const double p = perGrid > 0 ? (static_cast<double>(rowsDone_) + previewFraction_) / perGrid : 0.0;
  if (endless_) {
    return std::min(p, 1.0);
  }
  return std::min((p + static_cast<double>(gridsForProgress_)) / static_cast<double>(std::max<std::uint64_t>(1, setting_.count)),
                  1.0);
}

bool DataAcquisitionModule::doTimestamp(std::uint64_t& stamp) { return getTimeStampImpl(stamp, moduleTimestamp_); }

// run() calls this on each pass, finished or not, so grids can still be saved after the
// measurement has ended.
void DataAcquisitionModule::serveSaves() { save_->handleSaving(resultNodes_, LazyDeviceType(DeviceType())); }

// Saves the tree the caller passes, not the module's own results, and uses the caller's device
// type for it.
void DataAcquisitionModule::saveLookupImpl(const CoreNodeTree& tree, const std::string& fileName,
                                           const FileFormatProperties& properties, const DeviceType& deviceType) {
  save_->saveData(tree, fileName, properties, LazyDeviceType(deviceType));
}

}  // namespace vornak
