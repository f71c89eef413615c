#pragma once

#include <atomic>
#include <chrono>
#include <complex>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "nodes/paths_and_props/json_string.hpp"
#include "api/common/module_end_completer.hpp"
#include "api/common/module_map.hpp"
#include "modules/common/pointer_repository.hpp"
#include "logging/severity.hpp"
#include "modules/common/api_type.hpp"
#include "modules/common/core_module_type.hpp"
#include "qvInterface/qvCore/command_log/api_command_log_file_stream.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeTree.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "qvTypes.h"
#include "threading/exception_carrier.hpp"
#include "threading/fair_mutex.hpp"
#include "utils/version/version_triple.hpp"

namespace vornak {

namespace detail {

class AppendedValuesSink;

// What one server connection of an API session owns. Destroyed in reverse: the modules, then
// the main session, then the command log.
struct ApiSessionState {
  ApiSessionState(const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel,
                  const std::string& sessionDirectory, threading::ExceptionCarrier& carrier,
                  std::unique_ptr<ClientConnectionFactory> factory, ModuleMakers makers = {});

  ApiCommandLogFileStream commandLog;
  ClientSession session;
  ModuleMap modules;
};

}  // namespace detail

// The facade both front ends call: one server connection with its command log and modules.
// Every call takes the session's call lock for its whole run, so calls from several threads
// (and from every front door: server objects, module objects, C handles) follow one another
// instead of interleaving on the connection or on the module map. The lock waits without
// timeout: a front end that holds another lock (the Python interpreter's) must let it go
// before it calls. Module threads never take it; they only report failures into the exception
// carrier, which brings them to the caller on the next module call.
//
// Operations that need the server throw QVAPIException with QV_ERROR_CONNECTION, naming the
// call, unless the session is connected: after a successful `init` or `connect` and until
// `disconnect`.
class ApiSession {
public:
  using ModuleHandle = detail::ModuleMap::Handle;

  static const VersionTriple minServerVersion;

  // `connections` makes the connections of every `init` that brings no factory of its own; the
  // front ends hand in the library's, `MainClientConnectionFactory`, which knows the transports.
  explicit ApiSession(std::unique_ptr<ClientConnectionFactory> connections = nullptr);
  ApiSession(const ApiSession&) = delete;
  ApiSession& operator=(const ApiSession&) = delete;
  // Stops the modules and disconnects; never throws.
  ~ApiSession();

  // ---- Connection and identity ---------------------------------------------------------------

  // Replaces the state, connects and checks the server's revision. When connecting fails the
  // new, unconnected state stays installed. Throws Exception "The session has no connection
  // factory." when neither the session nor the call brings one.
  void init(const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel, const std::string& sessionDirectory);
  // The same with the connections and modules made by the caller's factories.
  void init(const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel, const std::string& sessionDirectory,
            std::unique_ptr<ClientConnectionFactory> factory, detail::ModuleMakers makers = {});
  // Local server, port 8005, level 6, a session folder named by the current time.
  void init();
  void connect();
  void disconnect();
  // Reports the oldest failure a module thread left and clears every module.
  bool terminate();

  std::string host() const;
  uint16_t port() const;
  QVAPIVersion_enum connectionApiLevel() const;
  // The lock every call takes. Threads are served in the order they came, so one thread's
  // loop cannot keep out the others. A front end may hold it across several calls that must
  // follow one another without a call of another thread between them (it is recursive).
  threading::FairRecursiveMutex& callMutex() const noexcept { return callMutex_; }
  // Null before `init`.
  const std::unique_ptr<detail::ApiSessionState>& apiSessionState() const noexcept { return state_; }
  // Whether the last connect failed (and no disconnect came since): the calls then say so.
  bool lastConnectFailed() const;

  // Only the first call in the process records the type.
  static void setApiType(ApiType type) noexcept;
  static ApiType apiType() noexcept;
  static uint32_t revision();
  static std::string version();
  static std::string commit();

  // ---- Nodes by path -------------------------------------------------------------------------

  int64_t getInt(const std::string& path);
  double getDouble(const std::string& path);
  std::complex<double> getComplex(const std::string& path);
  std::string getString(const std::string& path);
  std::vector<uint8_t> getByte(const std::string& path);
  CoreDemodSample getSample(const std::string& path);
  CoreDioSample getDioSample(const std::string& path);
  CoreAuxInSample getAuxInSample(const std::string& path);

  void setInt(const std::string& path, int64_t value);
  void setDouble(const std::string& path, double value);
  void setComplex(const std::string& path, std::complex<double> value);
  void setString(const std::string& path, const std::string& value);
  void setByte(const std::string& path, const std::vector<uint8_t>& value);
  void asyncSetInt(const std::string& path, int64_t value);
  void asyncSetDouble(const std::string& path, double value);
  void asyncSetString(const std::string& path, const std::string& value);
  void asyncSetByte(const std::string& path, const std::vector<uint8_t>& value);
  int64_t syncSetInt(const std::string& path, int64_t value);
  double syncSetDouble(const std::string& path, double value);
  void syncSetString(const std::string& path, const std::string& value);
  void syncSetByte(const std::string& path, const std::vector<uint8_t>& value);
  void setIntT(const std::string& path, int64_t value);
  void setDoubleT(const std::string& path, double value);
  void setComplexT(const std::string& path, std::complex<double> value);
  void setByteT(const std::string& path, const std::vector<uint8_t>& value);
  void setVectorT(const std::string& path, const void* data, QVVectorElementType_enum type, std::size_t count);
  // Refuses wildcard paths.
  void setVector(const std::string& path, const void* data, QVVectorElementType_enum type, std::size_t count);

  void subscribe(const std::string& path);
  // All of the paths, or, when one fails, none that the call opened (ClientSession).
  void subscribe(const std::vector<std::string>& paths);
  void unsubscribe(const std::string& path);
  void getAsEvent(const std::string& path);
  void asyncSubscribe(const std::string& path, uint32_t tag);
  void asyncUnsubscribe(const std::string& path, uint32_t tag);
  void asyncGetAsEvent(const std::string& path);
  void asyncGetAsEvent(const std::string& path, uint32_t tag);

  std::vector<std::unique_ptr<QvNode>> getNodes(const std::string& paths, uint32_t flags);
  std::vector<std::string> listNodes(const std::string& paths, uint32_t flags);
  JsonString listNodesJson(const std::string& paths, uint32_t flags);
  std::string nodeHelp(const std::string& paths);

  // ---- Server and devices --------------------------------------------------------------------

  void update();
  void connectDevice(const std::string& serial, const std::string& interface, const std::string& parameters);
  void disconnectDevice(const std::string& serial);
  void echoDevice(const std::string& serial);
  void sync();
  void flush();
  void beginTransaction();
  void endTransaction();
  // The text is a path or a device name; it is not checked as a node path.
  double getTimeBase(const std::string& path);
  double getMaxDemodRate(const std::string& path);
  void programRt(const std::string& device, const std::string& memFile);

  void pollData(QVEvent& event, std::chrono::milliseconds timeout);
  std::shared_ptr<QvNode> pollEvent(std::chrono::milliseconds timeout);
  // `sink`, when given, sees the values while they arrive.
  CoreNodeTree poll(double recordingTimeS, int64_t timeoutMs, uint32_t pollFlags,
                    detail::AppendedValuesSink* sink = nullptr);

  // ---- Logging -------------------------------------------------------------------------------

  void enableLogging(uint32_t flags, const std::string& fileName, uint32_t style);
  void disableLogging();
  static void setDebugLevel(logging::Severity severity);
  static void writeDebugLog(logging::Severity severity, const std::string& text);

  // ---- Modules by handle ---------------------------------------------------------------------

  ModuleHandle makeModule(CoreModuleType type);
  void makeModule(ModuleHandle& handle, const std::string& name);
  // Throws ApiNotFoundException with the name for a name the process's front end does not know.
  static CoreModuleType getModuleType(const std::string& name);
  ModuleHandle record_deprecated(double durationS, uint32_t pollFlags);
  ModuleHandle sweep() { return makeModule(CoreModuleType::sweeper); }
  ModuleHandle zoomFft() { return makeModule(CoreModuleType::zoomFft); }
  ModuleHandle record() { return makeModule(CoreModuleType::recorder); }
  ModuleHandle pllAdvisor() { return makeModule(CoreModuleType::pllAdvisor); }
  ModuleHandle pidAdvisor() { return makeModule(CoreModuleType::pidAdvisor); }
  ModuleHandle deviceSettings() { return makeModule(CoreModuleType::deviceSettings); }
  ModuleHandle precompensationAdvisor() { return makeModule(CoreModuleType::precompensationAdvisor); }
  ModuleHandle saveEngine() { return makeModule(CoreModuleType::saveEngine); }
  ModuleHandle awgModule() { return makeModule(CoreModuleType::awg); }
  ModuleHandle impedanceModule() { return makeModule(CoreModuleType::impedance); }
  ModuleHandle multiDeviceSyncModule() { return makeModule(CoreModuleType::multiDeviceSync); }
  ModuleHandle scopeModule() { return makeModule(CoreModuleType::scope); }
  ModuleHandle dataAcquisitionModule() { return makeModule(CoreModuleType::dataAcquisition); }
  ModuleHandle quantumAnalyzerModule() { return makeModule(CoreModuleType::quantumAnalyzerResults); }

  // Each of these first raises a failure a module thread left behind, if any; an unknown
  // handle throws Exception "No module found for the handle specified.".
  void execute(ModuleHandle handle);
  void trigger(ModuleHandle handle);
  void finish(ModuleHandle handle);
  bool finished(ModuleHandle handle);
  double progress(ModuleHandle handle);
  void subscribe(ModuleHandle handle, const std::string& path);
  void unsubscribe(ModuleHandle handle, const std::string& path);
  void save(ModuleHandle handle, const std::string& fileName);
  std::vector<std::string> listNodes(ModuleHandle handle, const std::string& path, uint32_t flags);
  std::string listNodesJson(ModuleHandle handle, const std::string& path, uint32_t flags);
  std::string nodeHelp(ModuleHandle handle, const std::string& path);
  CoreNodeTree get(ModuleHandle handle, const std::string& path);
  int64_t getInt(ModuleHandle handle, const std::string& path);
  double getDouble(ModuleHandle handle, const std::string& path);
  std::string getString(ModuleHandle handle, const std::string& path);
  // Copies the vector into the buffer of `size` bytes. When it does not fit, `size` receives
  // the bytes needed, `count` 0, and ApiLengthException is thrown.
  void getVector(ModuleHandle handle, const std::string& path, void* buffer, uint32_t& size, uint32_t& type,
                 uint32_t& count);
  void read(ModuleHandle handle, CoreNodeTree& tree);
  void readAndCache(ModuleHandle handle, const std::string& path);
  void selectNextNode(ModuleHandle handle, std::string& path, QVValueType_enum& type, uint64_t& count);
  std::shared_ptr<QvNode> getCurrentNode(ModuleHandle handle);
  // The current node with its path in the module's read result.
  CoreNodeTree::value_type getCurrentEntry(ModuleHandle handle);
  PointerRepository& getModuleEventRepository(ModuleHandle handle);
  // Ends the module. Its end is asked for first, before any wait (`askModuleEnd`); then, after
  // the calls of other threads, the module applies what it still holds and stops, and it is
  // released with its connection. A failure of its end (a write it did not apply, a save it did
  // not write) is raised once it is released. A caller that stops waiting (WaitStopped) leaves
  // the rest of the end to the session, which completes it as soon as the calls of other
  // threads let it.
  void clear(ModuleHandle handle);
  // The first step of `clear`, which never waits: the module of the handle does no more work
  // (`CoreModule::requestEnd`); an unknown handle is ignored. Without the call lock, for a front
  // door that waits for the call lock before it can call `clear`.
  void askModuleEnd(ModuleHandle handle) noexcept;

  // Module parameter sets apply the value first and then raise a failure a module thread left
  // behind. An unknown handle throws Exception "Illegal module handle encountered in attempt to
  // set parameter '<path>'.".
  void setInt(ModuleHandle handle, const std::string& path, int64_t value);
  void setDouble(ModuleHandle handle, const std::string& path, double value);
  void setComplex(ModuleHandle handle, const std::string& path, std::complex<double> value);
  void setByte(ModuleHandle handle, const std::string& path, const std::string& value);
  void setVector(ModuleHandle handle, const std::string& path, const void* data, uint32_t type, std::size_t count);

private:
  std::unique_lock<threading::FairRecursiveMutex> lockCalls() const { return std::unique_lock(callMutex_); }
  // Throws unless `init` has built a state.
  detail::ApiSessionState& state() const;
  // The state of a connected session; throws QV_ERROR_CONNECTION otherwise, naming the
  // call that needed the server when one is given.
  detail::ApiSessionState& connectedState(std::string_view call = {}) const;
  // `caller` is the name of the method of ours that asks, as the compiler gives it.
  ClientSession& session(const char* caller = __builtin_FUNCTION()) const;
  detail::ModuleMap& modules() const { return connectedState().modules; }
  CoreModule& getModuleByHandle(ModuleHandle handle);
  template <class Value>
  void setModuleValue(ModuleHandle handle, const std::string& path, const Value& value);
  void checkServerRevision();
  // Runs `connect`: connected when it returns, unconnected with its failure kept when it throws.
  // `anew`: whether it makes a new connection rather than keeping a live one.
  template <class Connect>
  void attemptConnect(bool anew, Connect&& connect);
  void requestModulesStop();
  // Under the call lock: stops and releases the module; what its stop did not do is raised
  // after the release.
  void endModule(ModuleHandle handle);
  // On the completer's thread: ends the modules whose callers stopped waiting.
  void completeModuleEnds(const std::vector<ModuleHandle>& handles) noexcept;

  mutable threading::FairRecursiveMutex callMutex_;
  bool connected_ = false;
  // Whether the caller's disconnect, rather than a connect that failed, left it unconnected.
  bool disconnectedByCaller_ = false;
  // Why the last connect failed; empty once one succeeded or the caller disconnected.
  std::string connectFailure_;
  // Whether a connection was made before: a new one then starts without its subscriptions.
  bool everConnected_ = false;
  // What a poll had received when it raised a sample loss; the next poll continues it.
  CoreNodeTree keptPoll_;
  // Declared first so that it is destroyed last: no module outlives the carrier it reports to.
  threading::ExceptionCarrier exceptionCarrier_;
  std::unique_ptr<ClientConnectionFactory> connections_;
  std::unique_ptr<detail::ApiSessionState> state_;
  // Held where `state_` changes, and by `askModuleEnd`, which runs without the call lock.
  mutable std::mutex stateMutex_;
  detail::ModuleEndCompleter endCompleter_{[this](const auto& handles) { completeModuleEnds(handles); }};

  static std::atomic<bool> apiTypeSet_;
  static std::atomic<ApiType> apiType_;
};

}  // namespace vornak
