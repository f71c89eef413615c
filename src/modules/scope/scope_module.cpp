/*
 * Runs the scope module: it polls the session for data, hands each batch to the processor of its
 * path, and serves saves and reads from the recordings in results_. Parameters write into
 * settings_, which the processors hold by reference, so some changes act on the next segment.
 * Others, such as the mode, need a restart, because a processor picks its parts when its first
 * data comes. A restart clears the processors, and the next batch on a path builds a new one
 * around that path's result node.
 */
#include "modules/scope/scope_module.hpp"

#include <algorithm>
#include <chrono>

#include "nodes/paths_and_props/path_signal_components.hpp"
#include "device/types/device_type_lookup.hpp"
#include "logging/log_record.hpp"
#include "logging/throttled_log_record.hpp"
#include "modules/common/module_param_factory.hpp"
#include "modules/common/module_save.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "qvInterface/qvCore/session/commands/PollNodeData.hpp"
#include "foundation/Exception.hpp"
#include "nodes/paths_and_props/node_path.hpp"
#include "threading/exception_carrier.hpp"
#include "logging/exception_logging.hpp"
#include "utils/fft/fft_window.hpp"
#include "utils/steady_sleep.hpp"

namespace vornak {

namespace {

constexpr std::chrono::milliseconds pollDuration{20};
constexpr std::chrono::milliseconds readTimeout{5000};

}  // namespace

ScopeModule::ScopeModule(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& directory,
                         const std::string& sessionDirectoryName)
    : BasicCoreModule(moduleName, carrier, session, directory, sessionDirectoryName) {
  processors_.max_load_factor(1.0f);
  save_ = std::make_unique<ModuleSave>(carrier, sessionDirectoryName_, *this, baseDirectory_, moduleName, "scope");
  makeParams();
}

// An exception that left a destructor would end the program, hence the wrapper around stop().
ScopeModule::~ScopeModule() {
  // The thread uses the members below; it ends before they go.
  detail::doTryAndCatch([this] { stop(); }, "ScopeModule dtor");
}

// Parameters given a settings field are written straight into it. Mode, resampling mode and FFT
// window get just a callback, which checks the value before it stores it. The averager restart has
// no callback: the processors see the flag on their next segment, and processNodeData takes it
// back after a finished shot.
void ScopeModule::makeParams() {
  using Self = ScopeModule;
  ModuleParamFactory f(params_, paramMutex_);
  const ParamLimits<long long> anyInt{};
  const ParamLimits<double> anyDouble{};
  const ModuleParamTraits ro = paramOrdinary | paramReadOnly;
  f.makeParam(historyLength_, "historylength", refusedOutside(0LL, 4294967295LL), 100LL, &settings_.historyLength,
              paramOrdinary);
  f.makeParam(clearHistory_, "clearhistory", anyInt, 0LL, &settings_.clearHistory, *this, &Self::onChangeClearHistory,
              paramOrdinary);
  f.makeParam(records_, "records", anyInt, 0LL, ro);
  f.makeParam(error_, "error", anyInt, 0LL, ro);
  f.makeParam(externalScaling_, "externalscaling", anyDouble, 1.0, &settings_.externalScaling, *this,
              &Self::onRestart, paramOrdinary);
  f.makeParam(mode_, "mode", anyInt, 1LL, *this, &Self::onChangeMode, paramOrdinary);
  f.makeParam(lastReplace_, "lastreplace", anyInt, 0LL, &settings_.lastReplace, *this, &Self::onRestart,
              paramOrdinary);
  f.makeParam(averagerWeight_, "averager/weight", anyInt, 10LL, &settings_.averagerWeight, *this, &Self::onRestart,
              paramOrdinary);
  f.makeParam(averagerRestart_, "averager/restart", anyInt, 0LL, &settings_.averagerRestart, paramOrdinary);
  f.makeParam(resamplingMode_, "averager/resamplingmode", anyInt, 0LL, *this, &Self::onChangeAveragerResamplingMode,
              paramOrdinary);
  f.makeParam(fftWindow_, "fft/window", anyInt, 0LL, *this, &Self::onChangeFftWindow, paramOrdinary);
  f.makeParam(fftPower_, "fft/power", anyInt, 0LL, &settings_.fftPower, *this, &Self::onRestart, paramOrdinary);
  f.makeParam(fftSpectralDensity_, "fft/spectraldensity", anyInt, 0LL, &settings_.fftSpectralDensity, *this,
              &Self::onRestart, paramOrdinary);
}

void ScopeModule::onChangeMode() {
  const long long value = mode_->getInt();
  // Mode 2 lies inside the range accepted below but has no processor, so it is refused with an
  // exception. The parameter gets its old value back first, so that it still agrees with the
  // settings.
  if (value == 2) {
    mode_->setWithoutCallback(static_cast<long long>(settings_.mode));
    QV_THROW(QVAPIException("Unsupported scope module mode."));
  }
  const std::int32_t old = settings_.mode;
  // The unsigned cast lets one comparison refuse both ends: -1 becomes 4294967295 and fails just
  // as 4 does. The old value returns without a callback, which would run this method again.
  if (static_cast<std::uint32_t>(value) > 3) {
    mode_->setWithoutCallback(static_cast<long long>(old));
    return;
  }
  settings_.mode = static_cast<std::int32_t>(value);
  // Setting the present mode again does not restart and so keeps the shot in progress.
  if (settings_.mode != old) {
    restart();
  }
}

void ScopeModule::onChangeAveragerResamplingMode() {
  const long long value = resamplingMode_->getInt();
  const std::int32_t old = settings_.resamplingMode;
  if (static_cast<std::uint32_t>(value) > 1) {
    resamplingMode_->setWithoutCallback(static_cast<long long>(old));
    return;
  }
  settings_.resamplingMode = static_cast<std::int32_t>(value);
  if (settings_.resamplingMode != old) {
    restart();
  }
}

void ScopeModule::onChangeFftWindow() {
  const long long value = fftWindow_->getInt();
  const std::int32_t old = settings_.fftWindow;
  if (!isWindowType(value)) {
    fftWindow_->setWithoutCallback(static_cast<long long>(old));
    return;
  }
  settings_.fftWindow = static_cast<std::int32_t>(value);
  if (settings_.fftWindow != old) {
    restart();
  }
}

void ScopeModule::onChangeClearHistory() {
  if (settings_.clearHistory) {
    restart();
    clearHistory_->set(0LL);
  }
}

void ScopeModule::pre() { save_->addStart(*this); }

// One pass of the module's loop. Data is processed before saves and reads are served, so they see
// what this pass brought. A record count found by updateProgress reaches its parameter in the
// publish() of the next pass. Once finished_ is set, polled data is dropped, but saves and reads
// are still served.
void ScopeModule::run() {
  timeTracker_->updateTime();
  handleExternalRequests();
  publish();
  PollNodeData poll(pollDuration);
  session().execute(poll);
  std::unique_ptr<NodeData> data = poll.result();
  if (!data) {
    utils::steadySleep(pollDuration);
  } else if (!finished_) {
    processNodeData(*data);
  }
  updateProgress();
  serveSaves();
  serveRead();
}

void ScopeModule::publish() {
  if (settings_.recordsChanged) {
    settings_.recordsChanged = false;
    records_->setWithoutCallback(static_cast<long long>(settings_.records));
  }
  if (settings_.errorChanged) {
    settings_.errorChanged = false;
    error_->forceSet(static_cast<long long>(settings_.error));
  }
}

void ScopeModule::processNodeData(NodeData& data) {
  const std::shared_ptr<detail::ScopeNode> target = findTargetNode(data.path());
  // Remembered so that a finished shot which added no newer chunk does not touch lastTimestamp_.
  const std::uint64_t before = target->empty() ? 0 : target->getLatestTimeStamp();
  bool finishedShot = false;
  try {
    finishedShot = findNodeDataProcessor(data.path(), target).process(data);
  } catch (const std::exception& e) {
    // Data the device streamed must not stop the module: what cannot be processed is dropped.
    logging::throttled(logging::Severity::error, std::chrono::seconds(5))
        << "Scope data of " << data.path() << " dropped: " << e.what();
    return;
  }
  if (finishedShot) {
    // A restart request holds until one shot is complete. Data that threw has already returned
    // above and leaves the request in force.
    averagerRestart_->set(0LL);
    if (!target->empty() && target->getLatestTimeStamp() != before) {
      lastTimestamp_ = target->getLatestTimeStamp();
    }
  }
}

std::shared_ptr<detail::ScopeNode> ScopeModule::findTargetNode(const std::string& path) {
  auto found = results_.find(path);
  if (found == results_.end()) {
    auto node = std::make_shared<detail::ScopeNode>(true);
    node->setTimeBase(deviceTimeBase(path));
    node->setChunked(true);
    node->setName(path);
    found = results_.insert(path, node).first;
  }
  // The cast is unchecked, so results_ must hold nothing but ScopeNode objects, as made above.
  return std::static_pointer_cast<detail::ScopeNode>(found->second);
}

// A processor is made on the first data of its path and kept until resetState or onFinish clears
// the map. It holds its own pointer to the target node, so the two must be replaced together.
detail::NodeDataProcessor& ScopeModule::findNodeDataProcessor(const std::string& path,
                                                              const std::shared_ptr<detail::ScopeNode>& target) {
  auto& processor = processors_[path];
  if (!processor) {
    processor = std::make_unique<detail::NodeDataProcessor>(target, settings_, deviceTimes_, session().apiLevel(),
                                                            timeTracker_, chunkNameGenerator_,
                                                            deviceTimeBase(path));
  }
  return *processor;
}

void ScopeModule::updateProgress() {
  double sum = 0.0;
  std::uint64_t records = 0;
  for (const auto& [path, processor] : processors_) {
    sum += processor->progress();
    records = std::max(records, processor->numRecords());
  }
  progress_ = processors_.empty() ? 0.0 : sum / static_cast<double>(processors_.size());
  if (records != settings_.records) {
    settings_.records = records;
    settings_.recordsChanged = true;
  }
}

void ScopeModule::readSpecifics(CoreNodeTree& tree) {
  readRecordings(tree, readTimeout, "Timeout during read in " + name() + " module.");
}

void ScopeModule::handOverRecordings(CoreNodeTree& reader) {
  const bool running = onModuleThread();
  // Saving on read comes first, while results_ still holds the recordings about to leave.
  if (running) {
    save_->handleSaveOnRead(results_, LazyDeviceType(device_));
  }
  reader.clear();
  // Swapping the whole tree is possible when no processor will write to these nodes again. On a
  // running module the nodes must stay in place, so the loop below moves their chunks out instead.
  if (finished_ || !running) {
    reader.swap(results_);
    return;
  }
  for (const auto& [path, node] : results_) {
    if (node->empty()) {
      continue;
    }
    // Keeps back the last chunk while it is unfinished, since data may still be added, and with
    // lastReplace also when it is finished. Kept chunks are copied: of 5 chunks with the last
    // unfinished, 4 are moved and 1 is copied, so the reader gets 5 and the node keeps 1.
    const std::size_t keep = isFinished(*node->getLastChunkHeader()) ? (settings_.lastReplace ? 1 : 0) : 1;
    std::shared_ptr<QvNode> copy = node->copyEmpty();
    reader.insert(path, copy);
    if (node->size() > keep) {
      node->transfer(copy, node->size() - keep);
    }
    node->copyTo(copy, node->size());
  }
}

std::optional<std::shared_ptr<ModuleSigInfo>> ScopeModule::subscribeDetail(const PathSignalPair& pair,
                                                                           bool internal) {
  // At this API level old scope blocks are stamped from deviceTimes_. The time node is subscribed
  // to keep that map fresh, and its value is fetched once here so that the first block finds an
  // entry.
  if (!internal && session().apiLevel() <= QV_API_LEVEL1) {
    const std::string dev = extractDeviceFromPath(pair.path);
    device_ = deviceType("/" + dev);
    const std::string timePath = "/" + dev + "/status/time";
    subscribeSignal(timePath, true);
    deviceTimes_[dev] = static_cast<std::uint64_t>(session().getInt(NodePath(timePath)));
  }
  // The optional holds a null pointer, which is not the same as an empty optional.
  return std::shared_ptr<ModuleSigInfo>();
}

// Clearing the processors makes the next data build new ones with the present settings. Recordings
// survive unless clearHistory is set; the flag is then lowered, so a later restart does not wipe
// them again.
void ScopeModule::resetState() {
  processors_.clear();
  if (settings_.clearHistory) {
    for (const auto& [path, node] : results_) {
      node->resize(0);
    }
    settings_.clearHistory = false;
  }
  progress_ = 0.0;
}

// Drops any half-assembled shot and the processors' hold on the result nodes.
void ScopeModule::onFinish() { processors_.clear(); }

void ScopeModule::serveSaves() { save_->handleSaving(results_, LazyDeviceType(device_)); }

void ScopeModule::saveLookupImpl(const CoreNodeTree& tree, const std::string& fileName,
                                 const FileFormatProperties& properties, const DeviceType& deviceType) {
  save_->saveData(tree, fileName, properties, LazyDeviceType(deviceType));
}

}  // namespace vornak
