/*
 * Polls a device session and turns the demodulator samples it delivers into spectra, kept in a
 * result tree until a reader collects them. Subscribing marks demodulators, and resetState builds
 * an engine for each marked one. While a device is set and the measurement is unfinished, run
 * hands a polled event to the engine of its path or, for a setting, to the handler that updates
 * and restarts that engine. Parameter callbacks check a new value and then call restart. Events
 * are handled under moduleMutex_; saves and reads are served after that lock is released.
 */
#include "modules/zoom-fft/zoom_fft_module.hpp"

#include <chrono>
#include <thread>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/regex.hpp>

#include "foundation/never_destroyed.hpp"
#include "nodes/paths_and_props/node_path.hpp"
#include "device/types/device_type_lookup.hpp"
#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "logging/throttled_log_record.hpp"
#include "modules/common/module_param_factory.hpp"
#include "modules/common/module_time.hpp"
#include "modules/common/module_save.hpp"
#include "nodes/paths_and_props/node_path_strings.hpp"
#include "qvInterface/qvCore/nodes/CoreEvent.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"
#include "logging/exception_logging.hpp"
#include "utils/fft/fft_window.hpp"

namespace vornak {

namespace {

// Group 1 is the branch with its trailing slash and group 2 the demodulator number:
// /dev1234/demods/0/sample gives /dev1234/demods/0/ and 0.
const auto& demodSamplePath = neverDestroyed<boost::regex>(R"((\/dev[0-9]+\/demods\/([0-9]+)\/)sample$)");

constexpr std::uint64_t maxBit = 24;
constexpr std::chrono::milliseconds pollTimeout{500};

using SpectrumNode = qvData<CoreSpectrumWave>;

// The newest value of a setting event of a plain or time-stamped double or integer type.
std::optional<double> newestValue(const QVEvent& event) {
  const std::size_t n = event.count;
  if (n == 0) {
    return std::nullopt;
  }
  // A record is read only after eventHolds has checked the size of all n records. A failed check
  // or another value type gives nullopt, which handleSetting takes as no new value.
  switch (event.valueType) {
    case QV_VALUE_TYPE_DOUBLE_DATA:
      if (eventHolds(event, n * sizeof(double))) return event.records.doubleData[n - 1];
      break;
    case QV_VALUE_TYPE_INTEGER_DATA:
      if (eventHolds(event, n * sizeof(std::int64_t))) return static_cast<double>(event.records.integerData[n - 1]);
      break;
    case QV_VALUE_TYPE_DOUBLE_DATA_TS:
      if (eventHolds(event, n * sizeof(QVDoubleDataTS))) return event.records.doubleDataTS[n - 1].value;
      break;
    case QV_VALUE_TYPE_INTEGER_DATA_TS:
      if (eventHolds(event, n * sizeof(QVIntegerDataTS))) {
        return static_cast<double>(event.records.integerDataTS[n - 1].value);
      }
      break;
    default: break;
  }
  return std::nullopt;
}

}  // namespace

ZoomFFTModule::ZoomFFTModule(threading::ExceptionCarrier& carrier, ClientSession& session,
                             const std::string& directory, const std::string& sessionDirectoryName)
    : BasicCoreModule(moduleName, carrier, session, directory, sessionDirectoryName) {
  save_ = std::make_unique<ModuleSave>(carrier, sessionDirectoryName_, *this, baseDirectory_, moduleName, moduleName);
  makeParams();
}

ZoomFFTModule::~ZoomFFTModule() {
  // The thread uses the members below; it ends before they go.
  detail::doTryAndCatch([this] { stop(); }, "ZoomFFTModule dtor");
}

void ZoomFFTModule::makeParams() {
  using Self = ZoomFFTModule;
  ModuleParamFactory f(params_, paramMutex_);
  const ParamLimits<long long> anyInt{};
  const ParamLimits<double> anyDouble{};
  // Parameters given a field pointer have their value stored there. Mode and window have none, so
  // their callbacks can refuse a value before mode_ or window_ changes.
  f.makeParam(deviceParam_, "device", ParamLimits<std::string>{}, std::string(), &deviceId_, *this,
              &Self::onChangeDevice, paramOrdinary);
  f.makeParam(bitParam_, "bit", anyInt, 15LL, &bit_, *this, &Self::onChangeBit, paramOrdinary);
  f.makeParam(overlapParam_, "overlap", anyDouble, 0.0, &overlap_, *this, &Self::onChangeOverlap, paramOrdinary);
  f.makeParam(modeParam_, "mode", anyInt, 0LL, *this, &Self::onChangeMode, paramOrdinary);
  f.makeParam(loopCountParam_, "loopcount", anyInt, 1LL, &loopCount_, paramOrdinary);
  f.makeParam(endlessParam_, "endless", anyInt, 0LL, &endless_, paramOrdinary);
  f.makeParam(absoluteParam_, "absolute", anyInt, 0LL, &absolute_, *this, &Self::onRestart, paramOrdinary);
  // Beyond the longest time a module counts in device ticks, a settling time is refused.
  f.makeParam(settlingTimeParam_, "settling/time", refusedOutside(0.0, longestModuleTime), 0.0, &settlingTime_, *this,
              &Self::onRestart, paramOrdinary);
  f.makeParam(settlingTcParam_, "settling/tc", refusedOutside(0.0, mostTimeConstants), 0.0, &settlingTc_, *this,
              &Self::onRestart, paramOrdinary);
  f.makeParam(windowParam_, "window", anyInt, 1LL, *this, &Self::onChangeWindow, paramOrdinary);
}

void ZoomFFTModule::onChangeDevice() {
  // Without a device id the time base and device type of the previous one stay in place.
  if (!deviceId_.empty()) {
    timeBase_ = deviceTimeBase("/" + deviceId_);
    device_ = deviceType("/" + deviceId_);
  } else {
    logging::warning() << "No device available. Will use default value.";
  }
  restart();
}

void ZoomFFTModule::onChangeOverlap() {
  if (overlap_ < 0.0) {
    overlap_ = 0.0;
    overlapParam_->setWithoutCallback(0.0);
  }
  // At an overlap of 1 a new spectrum would need no new samples; 0.99 still asks for 328 of 32768.
  // The corrected value is stored without the callback, which would otherwise run again from
  // within itself.
  if (overlap_ > 0.99) {
    overlap_ = 0.99;
    overlapParam_->setWithoutCallback(0.99);
  }
  restart();
}

void ZoomFFTModule::onChangeBit() {
  if (bit_ > maxBit) {
    // Beyond 2^24 points a spectrum outgrows what a reader can take in.
    logging::warning() << "Zoom FFT bit " << bit_ << " is larger than " << maxBit << ", using " << maxBit << ".";
    // This goes through set and not setWithoutCallback: the return below skips the restart,
    // leaving it to the callback's second pass, which finds the value within the limit.
    bitParam_->set(static_cast<long long>(maxBit));
    return;
  }
  restart();
}

void ZoomFFTModule::onChangeMode() {
  const long long value = modeParam_->getInt();
  if (value < 0 || value > 4) {
    // The parameter goes back to the mode in use before the throw, so that it and mode_ still
    // agree afterwards.
    modeParam_->setWithoutCallback(static_cast<long long>(mode_));
    QV_THROW(QVAPIException("Illegal mode setting for zoom FFT."));
  }
  mode_ = static_cast<std::uint64_t>(value);
  restart();
}

void ZoomFFTModule::onChangeWindow() {
  const long long value = windowParam_->getInt();
  if (!isWindowType(value)) {
    // An unknown window type is undone without an exception, and the running measurement is not
    // restarted.
    windowParam_->setWithoutCallback(static_cast<long long>(window_));
    return;
  }
  window_ = static_cast<std::int32_t>(value);
  restart();
}

void ZoomFFTModule::pre() {
  setPriority(Priority::high);
  save_->addStart(*this);
}

void ZoomFFTModule::subscribePrepare() {
  try {
    session().sync();
  } catch (const QVAPIException&) {
    logging::warning() << "Flush command failed.";
  }
}

std::optional<std::shared_ptr<ModuleSigInfo>> ZoomFFTModule::subscribeDetail(const PathSignalPair& pair,
                                                                             bool internal) {
  // The order and time constant subscriptions made below are internal and end here, as they need
  // no engine. Both exits return an optional that holds a null pointer, not an empty optional.
  if (internal) {
    return std::shared_ptr<ModuleSigInfo>();
  }
  boost::smatch match;
  if (boost::regex_match(pair.path, match, demodSamplePath)) {
    channelEntry(demods_, match[2].str(), pair.path).subscribed = true;
    const std::string branch = match[1].str();
    // Later changes of these two settings arrive as events and reach the engine through
    // handleSetting.
    subscribeSignal(branch + "order", true);
    subscribeSignal(branch + "timeconstant", true);
  }
  return std::shared_ptr<ModuleSigInfo>();
}

void ZoomFFTModule::unsubscribeDetail(const PathSignalPair& pair, const std::shared_ptr<ModuleSigInfo>&,
                                      bool internal) {
  if (internal || isBlanketWildcard(pair.path)) {
    return;
  }
  boost::smatch match;
  if (boost::regex_match(pair.path, match, demodSamplePath)) {
    // Clearing the mark takes effect at the next resetState; an engine already built stays in
    // engines_ until then.
    if (const auto index = channelNumber(match[2].str()); index && *index < demods_.size()) {
      demods_[*index].subscribed = false;
    }
    const std::string branch = match[1].str();
    unsubscribeSignal(branch + "order", true);
    unsubscribeSignal(branch + "timeconstant", true);
  }
}

void ZoomFFTModule::resetState() {
  progress_ = 0.0;
  engines_.clear();
  if (!deviceId_.empty()) {
    // The spectra are laid out on the device clock: a run never starts on one it cannot use.
    timeBase_ = deviceTimeBase("/" + deviceId_);
    for (std::size_t i = 0; i < demods_.size(); ++i) {
      if (!demods_[i].subscribed) {
        continue;
      }
      const std::string branch = "/" + deviceId_ + "/demods/" + std::to_string(i) + "/";
      // The settings are read afresh at each reset, so an engine starts from the filter the device
      // has now and not from that of an earlier run.
      demods_[i].timeConstant = session().getDouble(NodePath(branch + "timeconstant"));
      demods_[i].order = static_cast<std::uint64_t>(session().getInt(NodePath(branch + "order")));
      engines_[branch + "sample"] = std::make_shared<detail::BinaryFFT>(
          bit_, mode_, absolute_, overlap_, i, demods_[i].timeConstant, demods_[i].order, timeBase_,
          static_cast<FftWindowType>(window_));
      logging::debug() << "Will execute zoomFFT on following demodulator " << i;
    }
    demodsPrefix_ = "/" + deviceId_ + "/demods";
  }
  results_.clear();
  loops_ = 0;
}

void ZoomFFTModule::run() {
  handleExternalRequests();
  if (finished_ || deviceId_.empty()) {
    // There is nothing to poll, yet the loop goes on serving saves and reads; the pause keeps it
    // from spinning.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } else {
    session().pollData(*event_, pollTimeout);
    if (event_->count != 0) {
      // The lock covers the handling but not the poll, so a reader need not wait out the poll
      // timeout.
      std::lock_guard lock(moduleMutex_);
      handleEvent();
    }
    if (!isValid(*event_)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  serveSaves();
  serveRead();
}

void ZoomFFTModule::handleEvent() {
  const std::string path = getPathLower(*event_);
  if (event_->valueType == QV_VALUE_TYPE_DEMOD_SAMPLE) {
    handleSamples(path);
  } else {
    handleSetting(path);
  }
}

void ZoomFFTModule::handleSamples(const std::string& path) {
  const auto found = engines_.find(path);
  if (found == engines_.end()) {
    return;
  }
  detail::BinaryFFT& engine = *found->second;
  // The append comes first because spectrumDue judges the ring as it stands. A true answer has
  // already moved the engine's counters on, so a spectrum that fails below is not tried again.
  engine.appendData(*event_);
  if (!engine.spectrumDue()) {
    return;
  }
  try {
    writeSpectrum(path, engine);
  } catch (const std::exception& e) {
    // A setting the device streamed (an order the filter model lacks) must not stop the other
    // demodulators' spectra; this engine's spectrum is skipped.
    logging::throttled(logging::Severity::error, std::chrono::seconds(5))
        << "Zoom FFT of " << path << " skipped: " << e.what();
  }
}

void ZoomFFTModule::writeSpectrum(const std::string& path, detail::BinaryFFT& engine) {
  engine.doFFT();
  // Filled before it enters the results, so that a failure leaves no half-written spectrum.
  CoreSpectrumWave spectrum(CoreSpectrumWave::SPECTRUM_DEMOD, 0);
  engine.assign(spectrum);
  // The last chunk of a node is a draft until a full spectrum lands in it. With one demodulator
  // and bit 15, the spectra of 16 to 16384 points and the first of 32768 replace each other in one
  // chunk, and the next full one opens a second chunk.
  auto entry = results_.find(path);
  if (entry == results_.end()) {
    auto node = std::make_shared<SpectrumNode>(false);
    node->setChunked(true);
    node->setEquiSampled(true);
    entry = results_.insert(path, node).first;
    lastSpectrumComplete_ = false;
  } else if (engine.fullSpectrum && lastSpectrumComplete_) {
    for (auto& [name, node] : results_) {
      node->growBy(1);
    }
    lastSpectrumComplete_ = false;
  }
  auto& node = static_cast<SpectrumNode&>(*entry->second);
  if (node.empty()) {
    node.growBy(1);
  }
  auto& chunk = node.getLastDataChunk();
  if (chunk.data.empty()) {
    chunk.emplace_back(std::move(spectrum));
  } else {
    chunk.data.back() = std::move(spectrum);
  }
  const std::uint64_t stamp = engine.lastTimestamp;
  timestamp_ = stamp;
  if (engine.fullSpectrum) {
    // Only full-length spectra count as loops, so the ramp-up cannot finish a measurement.
    ++loops_;
    lastSpectrumComplete_ = true;
    if (!endless_ && loops_ >= loopCount_) {
      // Logged first: whoever sees the module finished finds the line already written.
      logging::status() << "Finished loop " << loops_ << " out of " << loopCount_;
      finished_ = true;
    }
  }
  node.updateTimeStamp(stamp);
  // Progress follows the ramp-up: 4096 of 32768 points reads 0.125, a full spectrum 1.
  progress_ = static_cast<double>(engine.length) / static_cast<double>(engine.fullLength);
}

void ZoomFFTModule::handleSetting(const std::string& path) {
  if (demodsPrefix_.empty() || !boost::starts_with(path, demodsPrefix_)) {
    return;
  }
  std::vector<std::string> parts;
  boost::split(parts, path, [](char c) { return c == '/'; });
  // The leading slash makes an empty first part, so /dev1234/demods/0/order splits into five, with
  // the number at index 3 and the leaf at index 4. Longer and shorter paths are ignored.
  if (parts.size() != 5) {
    return;
  }
  const auto found = engines_.find(demodsPrefix_ + "/" + parts[3] + "/sample");
  if (found == engines_.end()) {
    return;
  }
  detail::BinaryFFT& engine = *found->second;
  const std::string& leaf = parts[4];
  if (leaf == "timeconstant") {
    if (const auto value = newestValue(*event_)) {
      engine.timeConstant = *value;
    }
  } else if (leaf == "order") {
    if (const auto value = newestValue(*event_)) {
      engine.order = static_cast<std::uint64_t>(*value);
    }
  } else if (leaf != "rate") {
    return;
  }
  // A rate event stores nothing, as the interval is measured again from the time stamps. All three
  // settings restart this engine, since samples from before and after the change do not belong in
  // one transform. Spectra already in the results stay.
  engine.restartBuffer();
}

void ZoomFFTModule::readSpecifics(CoreNodeTree& tree) { readRecordings(tree); }

void ZoomFFTModule::handOverRecordings(CoreNodeTree& tree) {
  // Saving on read has to come before the swap below, which takes the spectra out of results_.
  if (onModuleThread()) {
    save_->handleSaveOnRead(results_, LazyDeviceType(device_));
  }
  tree.clear();
  std::lock_guard lock(moduleMutex_);
  if (finished_) {
    // A finished measurement keeps its spectra: every read returns them.
    tree = results_;
    return;
  }
  // The reader gets everything. If the last spectrum was not a full one, the last chunks are
  // copied back, so that the next spectrum finds its draft to replace; after a full one the
  // results start empty.
  tree.swap(results_);
  if (!lastSpectrumComplete_) {
    for (const auto& [path, node] : tree) {
      if (!node->empty()) {
        results_.insert(path, node->copyLastDataChunk());
      }
    }
  }
}

void ZoomFFTModule::serveSaves() { save_->handleSaving(results_, LazyDeviceType(device_)); }

}  // namespace vornak
