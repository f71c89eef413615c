#include "modules/common/basic_core_module.hpp"

#include <algorithm>
#include <cctype>
#include <thread>

#include "nodes/paths_and_props/node_path.hpp"
#include "nodes/paths_and_props/path_signal_components.hpp"
#include "device/types/device_type_lookup.hpp"
#include "foundation/Exception.hpp"
#include "foundation/api_error.hpp"
#include "logging/exception_logging.hpp"
#include "logging/log_record.hpp"
#include "modules/common/module_param_factory.hpp"
#include "modules/common/module_save.hpp"
#include "modules/common/module_time.hpp"
#include "modules/common/set_module_param_wrapper.hpp"
#include "nodes/paths_and_props/node_path_strings.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeVisitor.hpp"
#include "qvInterface/qvCore/nodes/value_type_table.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"
#include "threading/stop_check.hpp"
#include "utils/data_folder/qv_folder.hpp"

namespace vornak {

namespace {

constexpr std::chrono::milliseconds setFlushTimeout{5000};
// The end of a module waits for its save thread as long as the writer makes progress; one that
// shows none for this long is taken to hang.
constexpr std::chrono::milliseconds saveStallTime{9000};
// How often a caller waiting for the module thread looks whether the thread has ended.
constexpr std::chrono::milliseconds threadEndPoll{20};
// While a module ends, what callers asked before is served with waits for the server of up to
// this long: a server that answers is waited for, one that stopped answering holds the end no
// longer than this.
constexpr std::chrono::milliseconds endingServeGrace{500};

std::chrono::steady_clock::rep steadyNow() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

// "the write of 'sweep/start'" or "the writes of 'sweep/start', 'sweep/stop'".
std::string namedWrites(const std::string& module, const std::vector<std::string>& localPaths) {
  std::string text = localPaths.size() == 1 ? "the write of " : "the writes of ";
  for (std::size_t i = 0; i < localPaths.size(); ++i) {
    text += (i == 0 ? "'" : ", '") + module + localPaths[i] + "'";
  }
  return text;
}

std::string defaultBaseDirectory() {
  return QvFolder("WebServer").folderPath(QvFolder::qvFolder(QvFolder::UserData), "").string();
}

std::string toLower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The subscription text with its signal and operations, as callers wrote it.
std::string withFullSignal(const PathSignalPair& pair) {
  return pair.signalString.empty() ? pair.path : pair.path + "." + pair.signalString;
}

// The value-type code of a node's values, as the read cache reports it.
class CoreNodeTypeVisitor final : public CoreNodeVisitor {
public:
  explicit CoreNodeTypeVisitor(bool timestamped) : ts_(timestamped) {}
  QVValueType_enum code() const { return static_cast<QVValueType_enum>(code_); }

#define VORNAK_VISIT_CODE(T) \
  void visit(const qvData<T>&) override { code_ = codeOfNode<T>(ts_); }
  VORNAK_FOR_EACH_NODE_VALUE_TYPE(VORNAK_VISIT_CODE)
#undef VORNAK_VISIT_CODE

private:
  bool ts_;
  std::uint32_t code_ = QV_VALUE_TYPE_NONE;
};

// The newest value of a node: the last of its last chunk, else the node's own last value.
template <class T>
const T* latest(const QvNode& node) {
  const auto* data = dynamic_cast<const qvData<T>*>(&node);
  if (data == nullptr) {
    return nullptr;
  }
  if (data->empty() || data->getLastDataChunk().empty()) {
    return &data->lastValue();
  }
  return &data->getLastDataChunk().data.back();
}

[[noreturn]] void illegalType() { QV_THROW(QVAPIException("Illegal data type during processsing of get command.")); }

}  // namespace

std::string describeFailure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an unknown failure";
  }
}

BasicCoreModule::BasicCoreModule(std::string name, threading::ExceptionCarrier& carrier, ClientSession& session,
                                 const std::string& directory, std::string sessionDirectoryName)
    : ModuleThreadFailureRelay(carrier),
      CoreModule(std::move(name), static_cast<threading::ExceptionHandler&>(*this)),
      baseDirectory_(directory.empty() ? defaultBaseDirectory() : directory),
      sessionDirectoryName_(std::move(sessionDirectoryName)),
      session_(session),
      finishSlot_("finish", nullptr),
      subscribeSlot_("subscribe", [this] { setQueue_->rethrowException(); }),
      unsubscribeSlot_("unsubscribe", [this] { setQueue_->rethrowException(); }),
      executeSlot_("execute", [this] { setQueue_->rethrowException(); }) {
  subscriptions_.max_load_factor(1.0);
}

BasicCoreModule::~BasicCoreModule() = default;

std::string BasicCoreModule::getLocalPath(const std::string& path) const { return vornak::getLocalPath(name(), path); }

DeviceType BasicCoreModule::deviceType(const std::string& path) {
  return getDeviceType(session_.nodeStringReader(), extractDeviceFromPath(path));
}

double BasicCoreModule::deviceTimeBase(const std::string& path) {
  const std::string device = extractDeviceFromPath(path);
  return usableTimeBase(session_.getTimeBase(path), device.empty() ? path : device, name());
}

void BasicCoreModule::holdNextPassForTest(std::chrono::milliseconds duration) {
  std::unique_lock lock(holdMutex_);
  holdFor_ = duration;
  holding_ = false;
  if (!holdStarted_.wait_for(lock, std::chrono::seconds(10), [this] { return holding_; })) {
    holdFor_ = std::chrono::milliseconds{0};
    QV_THROW(QVAPIException("The thread of the " + name() + " module did not reach its next pass."));
  }
}

void BasicCoreModule::holdIfAsked() {
  std::chrono::milliseconds duration{0};
  {
    std::lock_guard lock(holdMutex_);
    if (holdFor_.count() == 0) {
      return;
    }
    duration = std::exchange(holdFor_, std::chrono::milliseconds{0});
    holding_ = true;
  }
  holdStarted_.notify_all();
  // A wait like one for a server that stopped answering: a stop, or the module's end, ends it.
  threading::sleepStoppable(duration);
}

void BasicCoreModule::handleExternalRequests() {
  threadId_ = std::this_thread::get_id();
  ++passesBegun_;
  holdIfAsked();
  checkConnection();
  const bool ending = ending_;
  if (ending) {
    waitsEndFrom_ = steadyNow() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(endingServeGrace).count();
  }
  serveRead();
  finishSlot_.serve([this](detail::NoType&) {
    finished_ = true;
    onFinish();
  });
  // Lowered as the queued sets are taken, in one step: a set queued meanwhile is either taken
  // now or leaves the interrupt raised for the work ahead, never both (which would cancel the
  // work that set started).
  setQueue_->executeAll([this] { interrupt_ = false; });
  if (restartAsked_.exchange(false)) {
    try {
      restart();
    } catch (const threading::WaitStopped&) {
      throw;
    } catch (const std::exception&) {
      reportRestartFailure(std::current_exception());
    }
  }
  serveSave();
  subscribeSlot_.serve([this](const std::string& path) { subscribeSignal(path, false); });
  unsubscribeSlot_.serve([this](const std::string& path) { unsubscribeSignal(path, false); });
  executeSlot_.serve([this](detail::NoType&) {
    std::lock_guard lock(moduleMutex_);
    checkRecordedTimeBases();
    resetState();
    finished_ = false;
    checkSomethingToRecord();
  });
  if (ending) {
    endServingPass();
  }
}

void BasicCoreModule::endServingPass() {
  waitsEndFrom_ = 0;
  interrupt_ = true;
  // A thread that only serves would otherwise spin from pass to pass until its stop.
  std::this_thread::sleep_for(threadEndPoll);
  QV_THROW(threading::WaitStopped("The " + name() + " module ends: its passes only serve what was asked before."));
}

bool BasicCoreModule::endsOwnWaits() const { return ending_ && steadyNow() >= waitsEndFrom_.load(); }

void BasicCoreModule::checkRecordedTimeBases() {
  for (const auto& [path, entry] : subscriptions_) {
    if (!entry.data || entry.device.empty()) {
      continue;
    }
    try {
      deviceTimeBase(path);
    } catch (const ApiNotFoundException&) {
      // Only a clock the server reports is judged here; a module that needs one the device
      // lacks meets that where it reads it.
    }
  }
}

void BasicCoreModule::checkSomethingToRecord() {
  if (!recordsSubscriptions()) {
    return;
  }
  for (const auto& [path, entry] : subscriptions_) {
    if (entry.data) {
      return;
    }
  }
  finished_ = true;
  logging::warning() << "The " << name() << " module was executed with nothing to record.";
  reportToNextCall(std::make_exception_ptr(
      QVAPIException("The " + name() + " module has nothing to record: no subscription of a node that the server "
                     "streams and the module records is in force. Subscribe one, then execute again.")));
}

std::nullopt_t BasicCoreModule::refuseSubscription(std::string why) {
  subscriptionRefusal_ = std::move(why);
  return std::nullopt;
}

void BasicCoreModule::reportRefusedSubscription(const PathSignalPair& pair, const std::string& why) {
  reportToNextCall(
      std::make_exception_ptr(QVAPIException("Subscription to " + withFullSignal(pair) + " refused: " + why)));
}

void BasicCoreModule::restart() {
  // A module that ends measures no more: a write applied at its end does not start it over,
  // which would wait for the server.
  if (!finished_ && !ending_) {
    resetState();
  }
}

void BasicCoreModule::reportRestartFailure(std::exception_ptr failure) {
  // A lost connection ends the run at the next pass, which raises it once.
  if (session_.isConnected()) {
    reportToNextCall(std::move(failure));
  }
}

bool BasicCoreModule::getTimeStampImpl(uint64_t& stamp, uint64_t newTime) {
  if (stamp < newTime) {
    stamp = newTime;
    if (finished_) {
      logging::debug() << "Measurement finished. Timestamp change.";
    }
    return true;
  }
  bool changed = false;
  for (const auto& [path, param] : params_) {
    if (param->hasSubscribers()) {
      changed = changed || param->hasChanged();
    }
  }
  stamp = newTime;
  return changed;
}

void BasicCoreModule::flushSetQueue() {
  if (setQueue_->empty() || isStopRequested()) {
    return;
  }
  // In slices: a thread that ends meanwhile never applies the writes, and the caller may stop
  // waiting for them (the writes stay queued). A thread busy with its own work applies them at
  // its next pass; only one that shows no progress is given up on.
  StallWatch watch(setFlushTimeout, [this] { return threadProgress(); });
  while (!setQueue_->waitFlush(threadEndPoll)) {
    if (isStopRequested() || watch.stalled()) {
      break;
    }
    threading::checkStop();
  }
  if (setQueue_->empty()) {
    return;
  }
  if (isStopRequested()) {
    logging::warning() << "Thread exited during locked set of " << name() << " module.";
    return;
  }
  QV_THROW(QVAPIException("Timeout during set in " + name() + " module."));
}

void BasicCoreModule::start() {
  ending_ = false;
  savesFinished_ = false;
  waitsEndFrom_ = 0;
  CoreModule::start();
}

void BasicCoreModule::requestEnd() {
  ending_ = true;
  interrupt_ = true;
  for (const auto& [id, child] : children()) {
    if (const auto module = std::dynamic_pointer_cast<CoreModule>(child)) {
      module->requestEnd();
    }
  }
}

void BasicCoreModule::requestStop() {
  std::vector<std::string> unmade;
  std::exception_ptr unwritten;
  if (onModuleThread()) {
    ending_ = true;
    interrupt_ = true;
  } else {
    const bool threadRan = isRunning();
    requestEnd();
    unmade = finishWrites(threadRan);
    unwritten = finishSaves();
  }
  try {
    CoreModule::requestStop();
  } catch (const threading::WaitStopped&) {
    throw;
  } catch (const std::exception& e) {
    // A module that this one drives logged what its own end did not do; this one's stop was
    // asked for all the same.
    logging::debug() << "The " << name() << " module's stop of the modules it drives: " << e.what();
  }
  if (unmade.empty() && !unwritten) {
    return;
  }
  std::string text;
  if (!unmade.empty()) {
    text = "The " + name() + " module ended before it applied " + namedWrites(name(), unmade) +
           (unmade.size() == 1 ? "; that setting was not made." : "; those settings were not made.");
  }
  if (unwritten) {
    text += (text.empty() ? "" : " ") + describeFailure(unwritten);
  }
  // Seen also where the end of a program or a destructor ends the module, which raise nothing.
  logging::warning() << text;
  if (unmade.empty()) {
    std::rethrow_exception(unwritten);
  }
  QV_THROW(QVAPIException(text));
}

std::vector<std::string> BasicCoreModule::finishWrites(bool threadRan) {
  // The thread comes round to serve them within a stop-check slice, even from a wait for a
  // server that stopped answering; only a step of the module's own that does not wait holds it
  // longer.
  const auto deadline = std::chrono::steady_clock::now() + setFlushTimeout;
  while (!setQueue_->empty() && isRunning() && std::chrono::steady_clock::now() < deadline) {
    setQueue_->waitFlush(threadEndPoll);
  }
  // Nobody else applies them once the module thread has ended (on a lost connection, say): the
  // saves still to be written count on them.
  applyWritesAfterThreadEnded();
  auto notMade = setQueue_->abandon();
  if (!threadRan) {
    // Written to a module whose thread had failed: that failure was raised, and the writes were
    // never going to be applied.
    notMade.clear();
  }
  return notMade;
}

std::exception_ptr BasicCoreModule::finishSaves() {
  // Also once the module thread has ended on a failure (which asks for its stop): what was
  // asked for before is written now, or raised.
  if (moduleSave_ == nullptr || savesFinished_) {
    return nullptr;
  }
  applyWritesAfterThreadEnded();
  // The save thread stops with the module thread: a save still waiting for a pass of the module
  // thread at that moment would never reach it.
  std::exception_ptr served;
  if (moduleSave_->requestPending()) {
    try {
      requestSave(std::nullopt);
    } catch (const threading::WaitStopped&) {
      throw;
    } catch (const std::exception&) {
      served = std::current_exception();
    }
  }
  auto unwritten = moduleSave_->waitWritten(saveStallTime, served);
  // Not before: an end that Ctrl-C interrupted leaves the saves for the next one.
  savesFinished_ = true;
  return unwritten;
}

void BasicCoreModule::doSave(const std::string& fileName) {
  if (moduleSave_ == nullptr) {
    return;
  }
  rethrowFailedSet();
  // The settings written before the save are those it saves with.
  flushSetQueue();
  applyWritesAfterThreadEnded();
  rethrowFailedSet();
  requestSave(fileName);
}

void BasicCoreModule::applyWritesAfterThreadEnded() {
  // Nobody else applies them once the module thread has ended: "save/save" = 1 or a new
  // "save/directory" written after a lost connection still count for the saves.
  whileThreadEnded([this] { setQueue_->executeAll(); });
}

void BasicCoreModule::requestSave(const std::optional<std::string>& fileName) {
  const auto serveHere = [&] { moduleSave_->serveRequest(fileName); };
  if (whileThreadEnded(serveHere) || moduleSave_->serveBeside(fileName)) {
    return;
  }
  // A thread busy with its own work serves it at its next pass; only one that shows no
  // progress is given up on.
  StallWatch watch(requestTimeout, [this] { return threadProgress(); });
  if (saveRequest_.ask(fileName, threadEndPoll, [&] { return isRunning() && !watch.stalled(); }) ||
      whileThreadEnded(serveHere)) {
    return;
  }
  QV_THROW(QVAPIException("Timeout during save in " + name() + " module."));
}

void BasicCoreModule::serveSave() {
  if (moduleSave_ != nullptr) {
    saveRequest_.serve([this](const std::optional<std::string>& fileName) { moduleSave_->serveRequest(fileName); });
  }
}

std::uint64_t BasicCoreModule::threadProgress() const { return passesBegun_.load() + session_.exchanges(); }

bool BasicCoreModule::onModuleThread() const { return std::this_thread::get_id() == threadId_.load(); }

void BasicCoreModule::checkConnection() {
  if (session_.isConnected()) {
    sawConnection_ = true;
    return;
  }
  if (sawConnection_) {
    // Modules catch the failures of their own work where a later pass may do better; none
    // does once the connection is gone, as a module's session never connects again.
    QV_THROW(QVIOConnectionResetException("The " + name() +
                                          " module lost its connection to the data server and does not connect "
                                          "again. Make a new module to measure again."));
  }
}

void BasicCoreModule::doHandleException(const std::exception_ptr& error) {
  {
    std::lock_guard lock(failureMutex_);
    threadFailure_ = error;
  }
  try {
    onThreadFailure(error);
  } catch (const std::exception& e) {
    logging::warning() << "The " << name() << " module could not show the failure of its thread: " << e.what();
  }
  // Handed over before the module reads finished: a call that sees the end finds the failure.
  next_.handleException(error);
  finished_ = true;
  // Callers waiting for a request that no pass serves any more return now, not after their
  // time-out; the failure reaches them through the carrier.
  const auto unserved = [](auto&) {};
  finishSlot_.serve(unserved);
  subscribeSlot_.serve(unserved);
  unsubscribeSlot_.serve(unserved);
  executeSlot_.serve(unserved);
  readRequest_.wake();
  saveRequest_.wake();
}

std::exception_ptr BasicCoreModule::threadFailure() const {
  std::lock_guard lock(failureMutex_);
  return threadFailure_;
}

void BasicCoreModule::restartAfterFailure() {
  const std::exception_ptr failure = threadFailure();
  if (!failure) {
    return;
  }
  // The failure is handed over as the thread's last act; the loop returns right after.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (isRunning() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // A run on a connection that is gone would fail at once, or worse, look alive: the failure
  // that ended the last one stands.
  if (!session_.isConnected() || isRunning()) {
    std::rethrow_exception(failure);
  }
  // A reader may be taking over the recordings of the ended thread; it finishes first.
  std::lock_guard startLock(threadStartMutex_);
  startAgain();
  {
    std::lock_guard lock(failureMutex_);
    threadFailure_ = nullptr;
  }
  logging::info() << "Started the " << name() << " module again after its thread failed.";
}

void BasicCoreModule::post() {
  readRequest_.wake();
  saveRequest_.wake();
}

// ---- Reads of recordings --------------------------------------------------------------------

template <class Take>
bool BasicCoreModule::whileThreadEnded(Take&& take) {
  std::lock_guard lock(threadStartMutex_);
  if (isRunning()) {
    return false;
  }
  take();
  return true;
}

void BasicCoreModule::readRecordings(CoreNodeTree& tree, std::chrono::milliseconds timeout,
                                     const std::string& timeoutMessage) {
  // A thread that ends while the read waits never serves it: the caller takes it then. A thread
  // busy with its own work serves it at its next pass; only one that shows no progress for
  // `timeout` is given up on.
  const auto takeHere = [&] { handOverTo(tree); };
  StallWatch watch(timeout, [this] { return threadProgress(); });
  if (whileThreadEnded(takeHere) ||
      readRequest_.ask(&tree, threadEndPoll, [&] { return isRunning() && !watch.stalled(); }) ||
      whileThreadEnded(takeHere)) {
    return;
  }
  QV_THROW(QVAPIException(timeoutMessage));
}

void BasicCoreModule::serveRead() {
  readRequest_.serve([this](CoreNodeTree* tree) { handOverTo(*tree); });
}

void BasicCoreModule::handOverTo(CoreNodeTree& tree) {
  if (moduleSave_ != nullptr) {
    moduleSave_->noteRead();
  }
  handOverRecordings(tree);
}

void BasicCoreModule::rethrowFailedSet() {
  {
    std::lock_guard lock(moduleMutex_);
    setQueue_->rethrowException();
  }
  rethrowDeferred();
}

namespace {

// Failures waiting for the next calls of one module: enough for every save of a busy program,
// few enough that a module nobody calls cannot pile them up.
constexpr std::size_t maxDeferredFailures = 256;

}  // namespace

void BasicCoreModule::rethrowDeferred() {
  std::exception_ptr deferred;
  std::uint64_t dropped = 0;
  {
    std::lock_guard lock(failureMutex_);
    if (deferredFailures_.empty()) {
      return;
    }
    deferred = std::move(deferredFailures_.front());
    deferredFailures_.pop_front();
    if (deferredFailures_.empty()) {
      dropped = std::exchange(droppedFailures_, 0);
    }
  }
  if (dropped == 0) {
    std::rethrow_exception(deferred);
  }
  const std::string note = " (" + std::to_string(dropped) + " later failure(s) of the " + name() +
                           " module were not kept: nobody called the module meanwhile)";
  try {
    std::rethrow_exception(deferred);
  } catch (const Exception& e) {
    // A new exception: the failure may also be held by whoever reported it.
    QV_THROW(QVAPIException(e.what() + note, e.code()));
  } catch (const std::exception& e) {
    QV_THROW(QVAPIException(e.what() + note));
  }
}

bool BasicCoreModule::takeReported(const std::exception_ptr& failure) {
  std::lock_guard lock(failureMutex_);
  const auto found = std::find(deferredFailures_.begin(), deferredFailures_.end(), failure);
  if (!failure || found == deferredFailures_.end()) {
    return false;
  }
  deferredFailures_.erase(found);
  return true;
}

bool BasicCoreModule::isReported(const std::exception_ptr& failure) {
  std::lock_guard lock(failureMutex_);
  return failure && std::find(deferredFailures_.begin(), deferredFailures_.end(), failure) != deferredFailures_.end();
}

void BasicCoreModule::reportToNextCall(std::exception_ptr failure) {
  std::lock_guard lock(failureMutex_);
  if (deferredFailures_.size() >= maxDeferredFailures) {
    ++droppedFailures_;
    return;
  }
  deferredFailures_.push_back(std::move(failure));
}

void BasicCoreModule::doExecute() {
  rethrowDeferred();
  restartAfterFailure();
  flushSetQueue();
  execLocked(*this, executeSlot_, detail::NoType{});
}

void BasicCoreModule::doFinish() {
  if (finished_) {
    return;
  }
  flushSetQueue();
  execLocked(*this, finishSlot_, detail::NoType{});
}

// ---- Parameter writes -----------------------------------------------------------------------

std::shared_ptr<ModuleParam> BasicCoreModule::findParam(const std::string& path) {
  rethrowFailedSet();
  const auto found = params_.find(getLocalPath(path));
  if (found == params_.end()) {
    QV_THROW(QVAPIException("Path " + path + " not found."));
  }
  return found->second;
}

template <class Value>
void BasicCoreModule::queueSet(const std::string& path, const std::shared_ptr<ModuleParam>& param, Value value) {
  if (param->isReadOnly()) {
    QV_THROW(QVAPIException("Path " + path + " is read-only."));
  }
  setQueue_->addTask(detail::wrapSetCommand(param, std::move(value)), [this] { interrupt_ = true; });
}

void BasicCoreModule::doSet(const std::string& path, const std::string& value) {
  auto param = findParam(path);
  if (dynamic_cast<ModuleParamString*>(param.get()) != nullptr) {
    queueSet(path, param, value);
    return;
  }
  if (dynamic_cast<ModuleParamInt*>(param.get()) == nullptr) {
    QV_THROW(QVAPIException("Path " + path + " is not a string parameter."));
  }
  const auto resolved = nodeProps().resolveKeywordValue(path, value);
  if (!resolved) {
    logging::debug() << "no matching keyword found";
    QV_THROW(ApiInvalidKeywordException(value));
  }
  logging::debug() << "calling set with value = " << *resolved;
  queueSet(path, param, static_cast<long long>(*resolved));
}

void BasicCoreModule::doSet(const std::string& path, int64_t value) {
  queueSet(path, findParam(path), static_cast<long long>(value));
}

void BasicCoreModule::doSet(const std::string& path, double value) { queueSet(path, findParam(path), value); }

void BasicCoreModule::doSet(const std::string& path, std::complex<double> value) {
  queueSet(path, findParam(path), value);
}

void BasicCoreModule::doSet(const std::string& path, const CoreVectorData& value) {
  auto param = findParam(path);
  if (param->isReadOnly()) {
    QV_THROW(QVAPIException("Path " + path + " is read-only."));
  }
  setQueue_->addTask(detail::wrapSetCommand(param, value), [this] { interrupt_ = true; });
}

// ---- Reads ----------------------------------------------------------------------------------

const ModuleNodeProps& BasicCoreModule::nodeProps() {
  if (!nodeProps_) {
    std::vector<ModuleNodeProps::Node> nodes;
    for (const auto& [path, param] : params_) {
      nodes.push_back({path, param->getTypeString(), param->isReadOnly()});
    }
    nodeProps_ = std::make_unique<ModuleNodeProps>(name(), std::move(nodes));
  }
  return *nodeProps_;
}

std::vector<std::string> BasicCoreModule::doListNodes(const std::string& path, uint32_t flags) {
  return nodeProps().listNodes(path, flags);
}

std::string BasicCoreModule::doListNodesJson(const std::string& path, uint32_t flags) {
  return nodeProps().listNodesJson(path, flags);
}

CoreNodeTree BasicCoreModule::doGetNodes(const std::string& path) {
  rethrowFailedSet();
  flushSetQueue();
  // A write that failed while this call waited for it is reported by this call.
  rethrowFailedSet();
  const std::string local = getLocalPath(path);
  CoreNodeTree result;
  std::lock_guard lock(paramMutex_);
  if (isWildcardPath(local)) {
    const auto regex = makePathRegex(local, true);
    for (const auto& [paramPath, param] : params_) {
      if (isBranch(paramPath, regex)) {
        result[paramPath] = param->get();
      }
    }
  } else if (const auto found = params_.find(local); found != params_.end()) {
    result[local] = found->second->get();
  }
  return result;
}

int64_t BasicCoreModule::doGetInt(const std::string& path) {
  const auto tree = getNodes(path);
  const auto found = tree.find(getLocalPath(path));
  if (found == tree.end()) {
    QV_THROW(ApiNotFoundException(path));
  }
  if (const auto* value = latest<CoreInteger>(*found->second)) {
    return value->value;
  }
  if (const auto* value = latest<CoreDouble>(*found->second)) {
    return static_cast<int64_t>(value->value);
  }
  illegalType();
}

double BasicCoreModule::doGetDouble(const std::string& path) {
  const auto tree = getNodes(path);
  const auto found = tree.find(getLocalPath(path));
  if (found == tree.end()) {
    QV_THROW(ApiNotFoundException(path));
  }
  if (const auto* value = latest<CoreDouble>(*found->second)) {
    return value->value;
  }
  if (const auto* value = latest<CoreInteger>(*found->second)) {
    return static_cast<double>(value->value);
  }
  illegalType();
}

std::complex<double> BasicCoreModule::doGetComplex(const std::string& path) {
  const auto tree = getNodes(path);
  const auto found = tree.find(getLocalPath(path));
  if (found == tree.end()) {
    QV_THROW(ApiNotFoundException(path));
  }
  if (const auto* value = latest<CoreComplex>(*found->second)) {
    return {value->real, value->imag};
  }
  illegalType();
}

std::string BasicCoreModule::doGetString(const std::string& path) {
  const auto tree = getNodes(path);
  const auto found = tree.find(getLocalPath(path));
  if (found == tree.end()) {
    QV_THROW(ApiNotFoundException(path));
  }
  if (const auto* value = latest<std::string>(*found->second)) {
    return *value;
  }
  if (const auto* value = latest<CoreString>(*found->second)) {
    return value->value;
  }
  illegalType();
}

CoreVectorData BasicCoreModule::doGetVector(const std::string& path) {
  const auto tree = getNodes(path);
  const auto found = tree.find(getLocalPath(path));
  if (found == tree.end()) {
    QV_THROW(ApiNotFoundException(path));
  }
  if (const auto* value = latest<CoreVectorData>(*found->second)) {
    return CoreVectorData(*value);
  }
  illegalType();
}

void BasicCoreModule::doReadNodes(CoreNodeTree& tree) {
  rethrowFailedSet();
  flushSetQueue();
  rethrowFailedSet();
  readSpecifics(tree);
  std::lock_guard lock(paramMutex_);
  for (const auto& [path, param] : params_) {
    param->update(tree);
  }
}

void BasicCoreModule::doReadAndCache(const std::string& path) {
  if (!path.empty()) {
    readCache_ = getNodes(path);
  } else {
    readNodes(readCache_);
  }
  readCacheState_ = 1;
}

void BasicCoreModule::doSelectNextNode(std::string& path, QVValueType_enum& type, uint64_t& count) {
  if (readCacheState_ == 2 && currentEntry_ != readCache_.end()) {
    ++currentEntry_;
  } else if (readCacheState_ == 1) {
    readCacheState_ = 2;
    currentEntry_ = readCache_.begin();
  } else {
    QV_THROW(ApiNotFoundException(path));
  }
  if (currentEntry_ == readCache_.end()) {
    QV_THROW(ApiNotFoundException(path));
  }
  path = currentEntry_->first;
  const auto& node = currentEntry_->second;
  // An entry made by the tree's index operator may hold no node yet: it reads as the null node.
  if (!node) {
    type = QV_VALUE_TYPE_NONE;
    count = 0;
    return;
  }
  CoreNodeTypeVisitor visitor(node->isTimestamped());
  node->accept(visitor);
  type = visitor.code();
  count = node->size();
}

CoreNodeTree::value_type BasicCoreModule::doCurrentEntry() {
  if (readCacheState_ == 2 && currentEntry_ != readCache_.end()) {
    return *currentEntry_;
  }
  QV_THROW(ApiNotFoundException());
}

// ---- Subscriptions --------------------------------------------------------------------------

void BasicCoreModule::doSubscribe(const std::string& path) { handleSubscribeUnsubscribe(subscribeSlot_, path, true); }

void BasicCoreModule::doUnsubscribe(const std::string& path) {
  handleSubscribeUnsubscribe(unsubscribeSlot_, path, false);
}

void BasicCoreModule::handleSubscribeUnsubscribe(AsymmetricLock<std::string>& slot, const std::string& path,
                                                 bool subscribe) {
  rethrowFailedSet();
  flushSetQueue();
  const std::string local = getLocalPath(path);
  if (isDeviceWildcard(local) || boost::regex_search(local, isDevicePath)) {
    restartAfterFailure();
    execLocked(*this, slot, local);
    return;
  }
  handleSubscribeUnsubscribeModuleNode(local, subscribe,
                                       subscribe ? "Module: subscribed to " : "Module: unsubscribed to ");
}

void BasicCoreModule::subscribeModuleNode(const std::string& path) {
  handleSubscribeUnsubscribeModuleNode(getLocalPath(path), true, "Module: subscribed to ");
}

void BasicCoreModule::unsubscribeModuleNode(const std::string& path) {
  handleSubscribeUnsubscribeModuleNode(getLocalPath(path), false, "Module: unsubscribed to ");
}

void BasicCoreModule::handleSubscribeUnsubscribeModuleNode(const std::string& path, bool subscribe,
                                                           const char* message) {
  auto apply = [&](ModuleParam& param) {
    logging::debug() << message << param.localPath();
    subscribe ? param.subscribe() : param.unsubscribe();
  };
  if (isWildcardPath(path)) {
    const auto regex = makePathRegex(path, true);
    for (const auto& [paramPath, param] : params_) {
      if (isBranch(paramPath, regex)) {
        apply(*param);
      }
    }
  } else if (const auto found = params_.find(path); found != params_.end()) {
    apply(*found->second);
  }
}

void BasicCoreModule::subscribeSignal(const std::string& path, bool internal) {
  subscribePrepare();
  logging::debug() << "Module: subscribed to " << path;
  const PathSignalPair pair(toLower(path));
  if (!internal) {
    checkChannelIndices(pair.path,
                        [this](const std::string& branch) { return session_.listNodes(NodePaths(branch), 0); });
  }
  session_.subscribe(NodePath(pair.path));
  const auto leaves = session_.listNodes(NodePaths(pair.path), 34);
  if (leaves.empty() && !internal) {
    logging::warning() << "Subscription to " << withFullSignal(pair) << " found no node at the data server.";
    reportRefusedSubscription(pair, "the data server has no node at this path that it streams.");
  }
  bool changed = false;
  for (const auto& listed : leaves) {
    const std::string leaf = toLower(listed);
    auto [record, added] = subscriptions_.try_emplace(leaf, leaf);
    changed = changed || added;
    // A module may subscribe further nodes of its own from subscribeDetail; the reference
    // outlives the rehash that may cause, an iterator would not.
    PathSubscriptionInfo& entry = record->second;
    const PathSignalPair leafPair(leaf, pair.signalString);
    std::optional<std::shared_ptr<ModuleSigInfo>> result;
    subscriptionRefusal_.clear();
    try {
      result = subscribeDetail(leafPair, internal);
    } catch (const std::exception&) {
      // A node the module cannot take at all leaves no trace: the next run would meet it.
      if (added && !entry.anyActive()) {
        subscriptions_.erase(leaf);
        detail::doTryAndCatch([&] { session_.unsubscribe(NodePath(leaf)); }, "refused subscription");
      }
      throw;
    }
    if (!result) {
      logging::warning() << "Subscription to " << withFullSignal(pair) << " rejected by the module.";
      if (!internal) {
        std::string why = std::move(subscriptionRefusal_);
        if (why.empty()) {
          why = pair.signalString.empty() ? "the " + name() + " module does not record this node."
                                          : "the " + name() + " module cannot record the signal '" +
                                                pair.signalString + "' of this node.";
        }
        reportRefusedSubscription(leafPair, why);
      }
      continue;
    }
    auto [signalAdded, signal] = entry.subscribeSignal(pair.signalString, internal);
    changed = changed || signalAdded;
    if (signalAdded && !signal.info) {
      signal.info = *result;
    }
    entry.rebuild();
  }
  if (changed && !finished_) {
    resetState();
  }
}

void BasicCoreModule::unsubscribeSignal(const std::string& path, bool internal) {
  logging::debug() << "Module: unsubscribed to " << path;
  const PathSignalPair pair(toLower(path));
  bool changed = false;
  if (isBlanketWildcard(pair.getPathSignal())) {
    session_.unsubscribe(NodePath(pair.path));
    subscriptions_.clear();
    unsubscribeDetail(pair, nullptr, internal);
    changed = true;
  } else {
    const std::int32_t bit = internal ? 2 : 1;
    for (const auto& listed : session_.listNodes(NodePaths(pair.path), 2)) {
      const std::string leaf = toLower(listed);
      const auto record = subscriptions_.find(leaf);
      if (record == subscriptions_.end()) {
        continue;
      }
      std::shared_ptr<ModuleSigInfo> info;
      if (const auto signal = record->second.signalTable.find(pair.signalString);
          signal != record->second.signalTable.end()) {
        info = signal->second.info;
        const std::int32_t state = signal->second.state;
        const std::int32_t next = state == 3 ? 3 & ~bit : (state == bit ? 0 : state);
        if (next != state) {
          signal->second.state = next;
          unsubscribeDetail(PathSignalPair(leaf, pair.signalString), info, internal);
        }
      }
      changed = true;
      if (record->second.anyActive()) {
        record->second.rebuild();
        continue;
      }
      if (!internal) {
        unsubscribeDetail(PathSignalPair(leaf, std::string()), info, false);
      }
      session_.unsubscribe(NodePath(leaf));
      subscriptions_.erase(record);
    }
  }
  if (changed && !finished_) {
    resetState();
  }
}

}  // namespace vornak
