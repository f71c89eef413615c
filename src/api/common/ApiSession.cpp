#include "api/common/ApiSession.hpp"

#include <cstring>

#include <boost/exception/diagnostic_information.hpp>

#include "nodes/paths_and_props/node_help.hpp"
#include "build_info.hpp"
#include "foundation/Exception.hpp"
#include "foundation/api_error.hpp"
#include "logging/log_record.hpp"
#include "logging/logger.hpp"
#include "nodes/paths_and_props/node_path_strings.hpp"
#include "qvInterface/qvCore/session/commands/poll_functions.hpp"
#include "utils/data_folder/qv_folder.hpp"
#include "threading/join_timeout_exception.hpp"

namespace vornak {

namespace detail {

ApiSessionState::ApiSessionState(const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel,
                                 const std::string& sessionDirectory, threading::ExceptionCarrier& carrier,
                                 std::unique_ptr<ClientConnectionFactory> factory, ModuleMakers makers)
    : commandLog(),
      session(host, port, factory->makeClientConnection(DataServerKind::unknown), apiLevel),
      modules(host, port, apiLevel, sessionDirectory, carrier, std::move(factory), std::move(makers)) {
  session.setApiCommandInfoSink(&commandLog);
}

}  // namespace detail

namespace {

constexpr unsigned long carrierCapacity = 1024;

}  // namespace

const VersionTriple ApiSession::minServerVersion{0, 0, 15729};
std::atomic<bool> ApiSession::apiTypeSet_{false};
std::atomic<ApiType> ApiSession::apiType_{ApiType::c};

ApiSession::ApiSession(std::unique_ptr<ClientConnectionFactory> connections)
    : exceptionCarrier_(carrierCapacity), connections_(std::move(connections)) {}

ApiSession::~ApiSession() {
  // The ends handed to the completer are completed first: it uses the state.
  endCompleter_.finish();
  // In the library's words: a program that ends meets no source location of the library.
  try {
    exceptionCarrier_.stop();
    if (state_) {
      disconnect();
    }
  } catch (const threading::JoinTimeoutException& e) {
    logging::warning() << "A module kept a thread running as its session ended: " << e.what();
  } catch (const std::exception& e) {
    logging::debug() << "The end of the session: " << e.what();
  }
  std::unique_ptr<detail::ApiSessionState> ended;
  {
    std::lock_guard lock(stateMutex_);
    ended = std::move(state_);
  }
}

// ---- Connection and identity -----------------------------------------------------------------

void ApiSession::init(const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel,
                      const std::string& sessionDirectory) {
  const auto lock = lockCalls();
  init(host, port, apiLevel, sessionDirectory, connections_ ? connections_->clone() : nullptr);
}

void ApiSession::init(const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel,
                      const std::string& sessionDirectory, std::unique_ptr<ClientConnectionFactory> factory,
                      detail::ModuleMakers makers) {
  const auto lock = lockCalls();
  if (!factory) {
    QV_THROW(Exception("The session has no connection factory."));
  }
  auto state = std::make_unique<detail::ApiSessionState>(host, port, apiLevel, sessionDirectory, exceptionCarrier_,
                                                         std::move(factory), std::move(makers));
  connected_ = false;
  disconnectedByCaller_ = false;
  {
    std::lock_guard swap(stateMutex_);
    state.swap(state_);
  }
  // The previous state, if any, ends here, outside the lock: its modules' threads are joined.
  state.reset();
  keptPoll_ = CoreNodeTree();
  connectFailure_.clear();
  attemptConnect(true, [this] {
    state_->session.connect();
    if (state_->session.isServerRevisionAvailable()) {
      checkServerRevision();
    }
  });
}

void ApiSession::init() {
  const auto lock = lockCalls();
  init("127.0.0.1", 8005, QV_API_LEVEL6, QvFolder::sessionSaveDirectoryName("00"));
}

void ApiSession::checkServerRevision() {
  const auto revision = static_cast<uint32_t>(state().session.getInt(NodePath("/qv/about/revision")));
  if (VersionTriple::fromDecimal(revision) < minServerVersion) {
    QV_THROW(Exception("The Data Server version is below " + toString(minServerVersion) +
                       ". Please update the Halvorn Data Server."));
  }
}

void ApiSession::connect() {
  const auto lock = lockCalls();
  // A disconnect ended every module and left their failures behind; a connection that was lost
  // under running modules keeps theirs (a module's lost connection among them) for their next
  // calls.
  if (disconnectedByCaller_) {
    exceptionCarrier_.restart();
  }
  ClientSession& session = state().session;
  attemptConnect(!session.holdsLiveConnection(), [&session] { session.connect(); });
  disconnectedByCaller_ = false;
}

template <class Connect>
void ApiSession::attemptConnect(bool anew, Connect&& connect) {
  try {
    connect();
  } catch (const std::exception& e) {
    // Every later call says that this attempt failed, not what the connection before it did:
    // the connection is in no state but this one.
    connected_ = false;
    connectFailure_ = e.what();
    if (connectFailure_.empty()) {
      connectFailure_ = "The attempt was stopped.";
    }
    throw;
  }
  connected_ = true;
  connectFailure_.clear();
  if (anew && everConnected_) {
    // A poll after this returns nothing until the program subscribes again; here is where it
    // learns why.
    logging::status() << "Connected to the data server on " << state().session.host() << ":"
                      << state().session.port()
                      << " again. The subscriptions of the connection that ended are gone with it: subscribe "
                         "again to receive their data.";
  }
  everConnected_ = everConnected_ || anew;
}

bool ApiSession::lastConnectFailed() const {
  const auto lock = lockCalls();
  return !connectFailure_.empty();
}

void ApiSession::requestModulesStop() {
  // All at once first: no module works on while others end.
  for (auto& entry : state().modules) {
    askModuleEnd(entry.first);
  }
  // Every module is asked, also after one whose writes or saves were not made. A module logs in
  // its own words what its stop did not do; a caller that stops waiting (an interrupt) leaves
  // the rest to the modules' release.
  for (auto& entry : state().modules) {
    try {
      entry.second->requestStop();
    } catch (const std::exception& e) {
      logging::debug() << "The stop of the " << entry.second->name() << " module: " << e.what();
    }
  }
}

void ApiSession::disconnect() {
  const auto lock = lockCalls();
  // Counts as disconnected from here on, even when a step below fails.
  connected_ = false;
  disconnectedByCaller_ = true;
  connectFailure_.clear();
  requestModulesStop();
  exceptionCarrier_.stop();
  terminate();
  state().session.disconnect();
}

bool ApiSession::terminate() {
  const auto lock = lockCalls();
  if (const std::exception_ptr error = exceptionCarrier_.popException()) {
    try {
      std::rethrow_exception(error);
    } catch (const Exception& e) {
      logging::error() << "Child Thread " << e.info();
    } catch (...) {
      logging::error() << "Non-QV exception in child thread:\n" << boost::current_exception_diagnostic_information();
    }
  }
  state().modules.clear();
  return true;
}

std::string ApiSession::host() const {
  const auto lock = lockCalls();
  return state().session.host();
}
uint16_t ApiSession::port() const {
  const auto lock = lockCalls();
  return state().session.port();
}
QVAPIVersion_enum ApiSession::connectionApiLevel() const {
  const auto lock = lockCalls();
  return session().connectionApiLevel();
}

void ApiSession::setApiType(ApiType type) noexcept {
  if (!apiTypeSet_.exchange(true)) {
    apiType_ = type;
  }
}

ApiType ApiSession::apiType() noexcept { return apiType_; }
uint32_t ApiSession::revision() { return asDecimal(getKestroVersionTriple()); }
std::string ApiSession::version() { return getKestroReleaseVersion(); }
std::string ApiSession::commit() { return build::commitHash; }

detail::ApiSessionState& ApiSession::state() const {
  if (!state_) {
    QV_THROW(ApiConnectionException("The session has not been initialised with a data server."));
  }
  return *state_;
}

detail::ApiSessionState& ApiSession::connectedState(std::string_view call) const {
  detail::ApiSessionState& current = state();
  if (!connected_) {
    // The class's own text first, as a program may look for it; then what the user needs, as the
    // sentences that follow it.
    std::string text = std::string(ApiConnectionException().what()) + " ";
    text += call.empty() ? std::string() : "Cannot execute '" + std::string(call) + "'. ";
    if (!connectFailure_.empty()) {
      text += "The last connect failed, so the session is not connected: " + connectFailure_ +
              " Connect again once the data server runs.";
    } else if (disconnectedByCaller_) {
      text += "The client has been explicitly disconnected from the data-server with a 'disconnect()' call.";
    } else {
      text += "The session is not connected to a data server.";
    }
    QV_THROW(QVAPIException(text, QV_ERROR_CONNECTION));
  }
  return current;
}

ClientSession& ApiSession::session(const char* caller) const {
  return connectedState(caller).session;
}

// ---- Nodes by path ---------------------------------------------------------------------------

int64_t ApiSession::getInt(const std::string& path) {
  const auto lock = lockCalls();
  return session().getInt(NodePath(path));
}
double ApiSession::getDouble(const std::string& path) {
  const auto lock = lockCalls();
  return session().getDouble(NodePath(path));
}
std::complex<double> ApiSession::getComplex(const std::string& path) {
  const auto lock = lockCalls();
  return session().getComplex(NodePath(path));
}
std::string ApiSession::getString(const std::string& path) {
  const auto lock = lockCalls();
  return session().getString(NodePath(path));
}
std::vector<uint8_t> ApiSession::getByte(const std::string& path) {
  const auto lock = lockCalls();
  return session().getByte(NodePath(path));
}
CoreDemodSample ApiSession::getSample(const std::string& path) {
  const auto lock = lockCalls();
  return session().getSample(NodePath(path));
}
CoreDioSample ApiSession::getDioSample(const std::string& path) {
  const auto lock = lockCalls();
  return session().getDioSample(NodePath(path));
}
CoreAuxInSample ApiSession::getAuxInSample(const std::string& path) {
  const auto lock = lockCalls();
  return session().getAuxInSample(NodePath(path));
}

void ApiSession::setInt(const std::string& path, int64_t value) {
  const auto lock = lockCalls();
  session().setInt(NodePath(path), value);
}
void ApiSession::setDouble(const std::string& path, double value) {
  const auto lock = lockCalls();
  session().setDouble(NodePath(path), value);
}
void ApiSession::setComplex(const std::string& path, std::complex<double> value) {
  const auto lock = lockCalls();
  session().setComplex(NodePath(path), value);
}
void ApiSession::setString(const std::string& path, const std::string& value) {
  const auto lock = lockCalls();
  session().setString(NodePath(path), value);
}
void ApiSession::setByte(const std::string& path, const std::vector<uint8_t>& value) {
  const auto lock = lockCalls();
  session().setByte(NodePath(path), value);
}
void ApiSession::asyncSetInt(const std::string& path, int64_t value) {
  const auto lock = lockCalls();
  session().asyncSetInt(NodePath(path), value);
}
void ApiSession::asyncSetDouble(const std::string& path, double value) {
  const auto lock = lockCalls();
  session().asyncSetDouble(NodePath(path), value);
}
void ApiSession::asyncSetString(const std::string& path, const std::string& value) {
  const auto lock = lockCalls();
  session().asyncSetString(NodePath(path), value);
}
void ApiSession::asyncSetByte(const std::string& path, const std::vector<uint8_t>& value) {
  const auto lock = lockCalls();
  session().asyncSetByte(NodePath(path), value);
}
int64_t ApiSession::syncSetInt(const std::string& path, int64_t value) {
  const auto lock = lockCalls();
  return session().syncSetInt(NodePath(path), value);
}
double ApiSession::syncSetDouble(const std::string& path, double value) {
  const auto lock = lockCalls();
  return session().syncSetDouble(NodePath(path), value);
}
void ApiSession::syncSetString(const std::string& path, const std::string& value) {
  const auto lock = lockCalls();
  session().syncSetString(NodePath(path), value);
}
void ApiSession::syncSetByte(const std::string& path, const std::vector<uint8_t>& value) {
  const auto lock = lockCalls();
  session().syncSetByte(NodePath(path), value);
}
void ApiSession::setIntT(const std::string& path, int64_t value) {
  const auto lock = lockCalls();
  session().setIntT(NodePath(path), value);
}
void ApiSession::setDoubleT(const std::string& path, double value) {
  const auto lock = lockCalls();
  session().setDoubleT(NodePath(path), value);
}
void ApiSession::setComplexT(const std::string& path, std::complex<double> value) {
  const auto lock = lockCalls();
  session().setComplexT(NodePath(path), value);
}
void ApiSession::setByteT(const std::string& path, const std::vector<uint8_t>& value) {
  const auto lock = lockCalls();
  session().setByteT(NodePath(path), value);
}
void ApiSession::setVectorT(const std::string& path, const void* data, QVVectorElementType_enum type,
                            std::size_t count) {
  const auto lock = lockCalls();
  session().setVectorT(NodePath(path), data, type, count);
}
void ApiSession::setVector(const std::string& path, const void* data, QVVectorElementType_enum type,
                           std::size_t count) {
  const auto lock = lockCalls();
  if (isWildcardPath(path)) {
    QV_THROW(QVInternalException("Setting vector to wildcard paths is not supported."));
  }
  session().setVector(NodePath(path), data, type, count);
}

void ApiSession::subscribe(const std::string& path) {
  const auto lock = lockCalls();
  session().subscribe(NodePath(path));
}
void ApiSession::subscribe(const std::vector<std::string>& paths) {
  const auto lock = lockCalls();
  if (paths.empty()) {
    // As a front end's loop over no paths would: nothing is asked, connected or not.
    return;
  }
  session().subscribe(std::vector<NodePath>(paths.begin(), paths.end()));
}
void ApiSession::unsubscribe(const std::string& path) {
  const auto lock = lockCalls();
  session().unsubscribe(NodePath(path));
}
void ApiSession::getAsEvent(const std::string& path) {
  const auto lock = lockCalls();
  session().getAsEvent(NodePath(path));
}
void ApiSession::asyncSubscribe(const std::string& path, uint32_t tag) {
  const auto lock = lockCalls();
  session().asyncSubscribe(NodePath(path), tag);
}
void ApiSession::asyncUnsubscribe(const std::string& path, uint32_t tag) {
  const auto lock = lockCalls();
  session().asyncUnsubscribe(NodePath(path), tag);
}
void ApiSession::asyncGetAsEvent(const std::string& path) {
  const auto lock = lockCalls();
  session().asyncGetAsEvent(NodePath(path));
}
void ApiSession::asyncGetAsEvent(const std::string& path, uint32_t tag) {
  const auto lock = lockCalls();
  session().asyncGetAsEvent(NodePath(path), tag);
}

std::vector<std::unique_ptr<QvNode>> ApiSession::getNodes(const std::string& paths, uint32_t flags) {
  const auto lock = lockCalls();
  return session().getNodes(NodePaths(paths), flags);
}
std::vector<std::string> ApiSession::listNodes(const std::string& paths, uint32_t flags) {
  const auto lock = lockCalls();
  return session().listNodes(NodePaths(paths), flags);
}
JsonString ApiSession::listNodesJson(const std::string& paths, uint32_t flags) {
  const auto lock = lockCalls();
  return session().listNodesJson(NodePaths(paths), flags);
}
std::string ApiSession::nodeHelp(const std::string& paths) {
  const auto lock = lockCalls();
  // Recursive, absolute and leaves only: the text names each node by its full path, and a
  // branch is described by the leaves below it.
  constexpr uint32_t helpFlags = QV_LIST_NODES_RECURSIVE | QV_LIST_NODES_ABSOLUTE | QV_LIST_NODES_LEAVESONLY;
  return detail::nodeHelpFromJson(session().listNodesJson(NodePaths(paths), helpFlags));
}

// ---- Server and devices ----------------------------------------------------------------------

void ApiSession::update() {
  const auto lock = lockCalls();
  session().update();
}
void ApiSession::connectDevice(const std::string& serial, const std::string& interface,
                               const std::string& parameters) {
  const auto lock = lockCalls();
  session().connectDevice(serial, interface, parameters);
}
void ApiSession::disconnectDevice(const std::string& serial) {
  const auto lock = lockCalls();
  session().disconnectDevice(serial);
}
void ApiSession::echoDevice(const std::string& serial) {
  const auto lock = lockCalls();
  session().echoDevice(serial);
}
void ApiSession::sync() {
  const auto lock = lockCalls();
  session().sync();
}
void ApiSession::flush() {
  const auto lock = lockCalls();
  session().sync();
}
void ApiSession::beginTransaction() {
  const auto lock = lockCalls();
  session().beginTransaction();
}
void ApiSession::endTransaction() {
  const auto lock = lockCalls();
  session().endTransaction();
}
double ApiSession::getTimeBase(const std::string& path) {
  const auto lock = lockCalls();
  return session().getTimeBase(path);
}
double ApiSession::getMaxDemodRate(const std::string& path) {
  const auto lock = lockCalls();
  return session().getMaxDemodRate(path);
}
void ApiSession::programRt(const std::string& device, const std::string& memFile) {
  const auto lock = lockCalls();
  session().programRt(device, memFile);
}

void ApiSession::pollData(QVEvent& event, std::chrono::milliseconds timeout) {
  const auto lock = lockCalls();
  session().pollData(event, timeout);
}
std::shared_ptr<QvNode> ApiSession::pollEvent(std::chrono::milliseconds timeout) {
  const auto lock = lockCalls();
  return session().pollEvent(timeout);
}
CoreNodeTree ApiSession::poll(double recordingTimeS, int64_t timeoutMs, uint32_t pollFlags,
                              detail::AppendedValuesSink* sink) {
  const auto lock = lockCalls();
  return vornak::poll(session(), recordingTimeS, timeoutMs, toPollFlags(pollFlags), keptPoll_, sink);
}

// ---- Logging ---------------------------------------------------------------------------------

void ApiSession::enableLogging(uint32_t flags, const std::string& fileName, uint32_t style) {
  const auto lock = lockCalls();
  auto& log = state().commandLog;
  log.enableLogging(flags, fileName);
  log.changeLogFormat(style);
}

void ApiSession::disableLogging() {
  const auto lock = lockCalls();
  state().commandLog.disableLogging();
}

void ApiSession::setDebugLevel(logging::Severity severity) {
  logging::initLogs("qvDAQ");
  logging::setLogLevel(severity);
}

void ApiSession::writeDebugLog(logging::Severity severity, const std::string& text) {
  logging::record(severity) << text;
}

// ---- Modules by handle -----------------------------------------------------------------------

ApiSession::ModuleHandle ApiSession::makeModule(CoreModuleType type) {
  const auto lock = lockCalls();
  return modules().makeModule(type);
}

void ApiSession::makeModule(ModuleHandle& handle, const std::string& name) {
  const auto lock = lockCalls();
  const CoreModuleType type = getModuleType(name);
  handle = makeModule(type);
}

CoreModuleType ApiSession::getModuleType(const std::string& name) {
  try {
    return vornak::getModuleType(name, apiType());
  } catch (const Exception&) {
    QV_THROW(ApiNotFoundException(name));
  }
}

ApiSession::ModuleHandle ApiSession::record_deprecated(double durationS, uint32_t pollFlags) {
  const auto lock = lockCalls();
  return modules().makeDeprecatedRecorderModule(durationS, pollFlags);
}

CoreModule& ApiSession::getModuleByHandle(ModuleHandle handle) {
  auto& modules = this->modules();
  exceptionCarrier_.rethrowException();
  const auto found = modules.find(handle);
  if (found == modules.end()) {
    QV_THROW(Exception("No module found for the handle specified."));
  }
  return *found->second;
}

void ApiSession::execute(ModuleHandle handle) {
  const auto lock = lockCalls();
  CoreModule& module = getModuleByHandle(handle);
  // A module that was finished is started again.
  if (module.isStopRequested()) {
    module.start();
  }
  module.execute();
  // A run that fails while the request waits (a connection found lost) is reported by it.
  exceptionCarrier_.rethrowException();
}
void ApiSession::trigger(ModuleHandle handle) {
  const auto lock = lockCalls();
  getModuleByHandle(handle).trigger();
}
void ApiSession::finish(ModuleHandle handle) {
  const auto lock = lockCalls();
  getModuleByHandle(handle).finish();
}
bool ApiSession::finished(ModuleHandle handle) {
  const auto lock = lockCalls();
  const bool done = getModuleByHandle(handle).finished();
  // getModuleByHandle looked at the failures before finished was read, and a thread that ends
  // on a failure may end in between: the call that sees the end raises the failure.
  exceptionCarrier_.rethrowException();
  return done;
}
double ApiSession::progress(ModuleHandle handle) {
  const auto lock = lockCalls();
  return getModuleByHandle(handle).progress();
}
void ApiSession::subscribe(ModuleHandle handle, const std::string& path) {
  const auto lock = lockCalls();
  getModuleByHandle(handle).subscribe(path);
}
void ApiSession::unsubscribe(ModuleHandle handle, const std::string& path) {
  const auto lock = lockCalls();
  getModuleByHandle(handle).unsubscribe(path);
}
void ApiSession::save(ModuleHandle handle, const std::string& fileName) {
  const auto lock = lockCalls();
  getModuleByHandle(handle).save(fileName);
}
std::vector<std::string> ApiSession::listNodes(ModuleHandle handle, const std::string& path, uint32_t flags) {
  const auto lock = lockCalls();
  return getModuleByHandle(handle).listNodes(path, flags);
}
std::string ApiSession::listNodesJson(ModuleHandle handle, const std::string& path, uint32_t flags) {
  const auto lock = lockCalls();
  return getModuleByHandle(handle).listNodesJson(path, flags);
}
std::string ApiSession::nodeHelp(ModuleHandle handle, const std::string& path) {
  const auto lock = lockCalls();
  return detail::nodeHelpFromJson(JsonString(getModuleByHandle(handle).listNodesJson(path, 0)));
}
CoreNodeTree ApiSession::get(ModuleHandle handle, const std::string& path) {
  const auto lock = lockCalls();
  return getModuleByHandle(handle).getNodes(path);
}
int64_t ApiSession::getInt(ModuleHandle handle, const std::string& path) {
  const auto lock = lockCalls();
  return getModuleByHandle(handle).getInt(path);
}
double ApiSession::getDouble(ModuleHandle handle, const std::string& path) {
  const auto lock = lockCalls();
  return getModuleByHandle(handle).getDouble(path);
}
std::string ApiSession::getString(ModuleHandle handle, const std::string& path) {
  const auto lock = lockCalls();
  return getModuleByHandle(handle).getString(path);
}

void ApiSession::getVector(ModuleHandle handle, const std::string& path, void* buffer, uint32_t& size,
                           uint32_t& type, uint32_t& count) {
  const auto lock = lockCalls();
  const CoreVectorData vector = getModuleByHandle(handle).getVector(path);
  type = vector.elementType();
  const auto& payload = vector.vectorData();
  const std::size_t bytes = payload ? payload->size() : 0;
  if (bytes > size) {
    size = static_cast<uint32_t>(bytes);
    count = 0;
    QV_THROW(ApiLengthException());
  }
  count = static_cast<uint32_t>(vector.getSize());
  if (bytes != 0) {
    std::memcpy(buffer, payload->data(), bytes);
  }
}

void ApiSession::read(ModuleHandle handle, CoreNodeTree& tree) {
  const auto lock = lockCalls();
  getModuleByHandle(handle).readNodes(tree);
}
void ApiSession::readAndCache(ModuleHandle handle, const std::string& path) {
  const auto lock = lockCalls();
  getModuleByHandle(handle).readAndCache(path);
}
void ApiSession::selectNextNode(ModuleHandle handle, std::string& path, QVValueType_enum& type, uint64_t& count) {
  const auto lock = lockCalls();
  getModuleByHandle(handle).selectNextNode(path, type, count);
}
std::shared_ptr<QvNode> ApiSession::getCurrentNode(ModuleHandle handle) {
  const auto lock = lockCalls();
  return getModuleByHandle(handle).currentNode();
}
CoreNodeTree::value_type ApiSession::getCurrentEntry(ModuleHandle handle) {
  const auto lock = lockCalls();
  return getModuleByHandle(handle).currentEntry();
}
PointerRepository& ApiSession::getModuleEventRepository(ModuleHandle handle) {
  const auto lock = lockCalls();
  return getModuleByHandle(handle).moduleEventRepository();
}

void ApiSession::askModuleEnd(ModuleHandle handle) noexcept {
  try {
    std::lock_guard lock(stateMutex_);
    if (state_) {
      state_->modules.requestEnd(handle);
    }
  } catch (const std::exception& e) {
    logging::warning() << "The end of a module could not be asked for at once: " << e.what();
  }
}

void ApiSession::clear(ModuleHandle handle) {
  askModuleEnd(handle);
  try {
    const auto lock = lockCalls();
    auto& modules = this->modules();
    if (modules.find(handle) == modules.end()) {
      exceptionCarrier_.rethrowException();
      QV_THROW(Exception("No module found for the handle specified."));
    }
    // A failure that some module left in the carrier stays there for the next call: raised
    // here it would keep this module's threads, or be lost to a destructor that clears.
    endModule(handle);
  } catch (const threading::WaitStopped&) {
    endCompleter_.handOver(handle);
    throw;
  }
}

void ApiSession::endModule(ModuleHandle handle) {
  auto& modules = state().modules;
  const auto found = modules.find(handle);
  if (found == modules.end()) {
    return;
  }
  const std::shared_ptr<CoreModule> module = found->second;
  std::exception_ptr notDone;
  try {
    module->requestStop();
  } catch (const threading::WaitStopped&) {
    throw;
  } catch (const std::exception&) {
    // A write not applied or a save not written is raised once the module is released: the
    // stop was asked for all the same.
    notDone = std::current_exception();
  }
  modules.erase(handle);
  if (notDone) {
    std::rethrow_exception(notDone);
  }
}

void ApiSession::completeModuleEnds(const std::vector<ModuleHandle>& handles) noexcept {
  try {
    const auto lock = lockCalls();
    if (!state_) {
      return;
    }
    for (const ModuleHandle handle : handles) {
      try {
        endModule(handle);
      } catch (const threading::JoinTimeoutException& e) {
        logging::warning() << "A module whose caller stopped waiting for its end kept a thread running: " << e.what();
      } catch (const std::exception& e) {
        // What its stop did not do the module logged in its own words.
        logging::debug() << "The end of a module whose caller stopped waiting: " << e.what();
      }
    }
  } catch (const std::exception& e) {
    logging::warning() << "Modules whose callers stopped waiting for their end were not released: " << e.what();
  }
}

template <class Value>
void ApiSession::setModuleValue(ModuleHandle handle, const std::string& path, const Value& value) {
  auto& modules = this->modules();
  const auto found = modules.find(handle);
  if (found == modules.end()) {
    QV_THROW(Exception("Illegal module handle encountered in attempt to set parameter '" + path + "'."));
  }
  found->second->set(path, value);
  exceptionCarrier_.rethrowException();
}

void ApiSession::setInt(ModuleHandle handle, const std::string& path, int64_t value) {
  const auto lock = lockCalls();
  setModuleValue(handle, path, value);
}
void ApiSession::setDouble(ModuleHandle handle, const std::string& path, double value) {
  const auto lock = lockCalls();
  setModuleValue(handle, path, value);
}
void ApiSession::setComplex(ModuleHandle handle, const std::string& path, std::complex<double> value) {
  const auto lock = lockCalls();
  setModuleValue(handle, path, value);
}
void ApiSession::setByte(ModuleHandle handle, const std::string& path, const std::string& value) {
  const auto lock = lockCalls();
  setModuleValue(handle, path, value);
}
void ApiSession::setVector(ModuleHandle handle, const std::string& path, const void* data, uint32_t type,
                           std::size_t count) {
  const auto lock = lockCalls();
  setModuleValue(handle, path, detail::toVectorData(data, type, count));
}

}  // namespace vornak
