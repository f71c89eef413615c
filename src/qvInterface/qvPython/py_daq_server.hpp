#pragma once

#include <atomic>
#include <complex>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <pybind11/pybind11.h>

#include "py_array_memory.hpp"
#include "py_integer_argument.hpp"
#include "py_blocking_call.hpp"
#include "py_poll_columns.hpp"
#include "api/common/ApiSession.hpp"
#include "foundation/Exception.hpp"
#include "tracing/scoped_span.hpp"

namespace vornak::python {

// What a call of a module object raises once its server object is gone.
inline constexpr const char* serverRemovedText = "Main vornak.core interface was removed. Calls to module are illegal.";

// Liveness token shared with the module objects a server object creates: a module that
// outlives its server finds it false and refuses further calls. Module objects apply many
// values without the interpreter lock; the server's end waits until none of them is inside
// such a call, so the session never goes away beneath one.
class PyDaqServerAlive {
public:
  bool isAlive() const noexcept { return alive.load(); }
  // Clears the token, then waits for the module calls that run without the interpreter lock.
  // The wait is one like any other: when the caller's stop check ends it (Ctrl-C), the calls
  // still inside are asked to stop waiting (`callsStopped`), and their return, which then comes
  // within a stop-check slice, is waited for.
  void kill() noexcept {
    std::unique_lock lock(mutex);
    alive.store(false);
    try {
      threading::waitUntilStoppable(idle, lock, std::chrono::steady_clock::time_point::max(),
                                    [this] { return active == 0; });
      return;
    } catch (const threading::WaitStopped&) {
      stopped.store(true);
    }
    idle.wait(lock, [this] { return active == 0; });
  }
  // Whether the module calls inside are to stop waiting: the server object ends.
  bool callsStopped() const noexcept { return stopped.load(); }
  // False once the token is cleared; otherwise the caller must call leave() when done.
  bool enter() noexcept {
    std::lock_guard lock(mutex);
    if (!alive.load()) {
      return false;
    }
    ++active;
    return true;
  }
  void leave() noexcept {
    std::lock_guard lock(mutex);
    if (--active == 0) {
      idle.notify_all();
    }
  }

private:
  std::atomic<bool> alive{true};
  std::atomic<bool> stopped{false};
  std::mutex mutex;
  std::condition_variable idle;
  int active = 0;
};

// Work of a module object: without the interpreter lock (Ctrl-C ends its waits), while the
// server's token is held, so that the session cannot end beneath it. The server object's end
// may stop its waits: it then raises what a call after that end raises. `work` must not touch
// Python objects.
template <class Work>
auto whileServerLives(PyDaqServerAlive& alive, Work&& work) {
  return blockingCall([&] {
    if (!alive.enter()) {
      QV_THROW(Exception(serverRemovedText));
    }
    struct Leave {
      PyDaqServerAlive& alive;
      ~Leave() { alive.leave(); }
    } leave{alive};
    const threading::ScopedStopCheck serverEnds(threading::ScopedStopCheck::BesidesCurrent{},
                                                [&alive] { return alive.callsStopped(); });
    try {
      return work();
    } catch (const threading::WaitStopped&) {
      if (alive.callsStopped()) {
        QV_THROW(Exception(serverRemovedText));
      }
      throw;
    }
  });
}

// A call of a module object on its server's session (`whileServerLives`), after the calls of
// other threads on the session.
template <class Work>
auto moduleCall(ApiSession& session, PyDaqServerAlive& alive, Work&& work) {
  return whileServerLives(alive, [&] {
    std::lock_guard lock(session.callMutex());
    return work();
  });
}

// The Python class qvDAQServer: one connection to a data server. Calls run on the caller's
// thread without the interpreter lock, one thread at a time on one object.
class PyDaqServer {
public:
  PyDaqServer(const std::string& host, IntegerArgument<uint16_t> port);
  // The level is checked as the integer it is: one that is no API level is refused, not narrowed.
  PyDaqServer(const std::string& host, IntegerArgument<uint16_t> port, const pybind11::int_& apiLevel);
  PyDaqServer(const PyDaqServer&) = delete;
  PyDaqServer& operator=(const PyDaqServer&) = delete;
  ~PyDaqServer();

  void connect();
  void disconnect();
  std::string host() const;
  uint16_t port() const;
  uint64_t getConnectionAPILevel() const;
  std::string version() const;
  int64_t revision() const;

  void setDebugLevel(SeverityArgument severity);
  void setDebugLevelConsole(SeverityArgument severity);
  void setDebugLevelFile(SeverityArgument severity);
  void setLogPath(const std::string& path);
  std::string getLogPath() const;
  void writeDebugLog(SeverityArgument severity, const std::string& message);

  void update();
  void connectDevice(const std::string& dev, const std::string& interface, const std::string& params);
  void disconnectDevice(const std::string& dev);
  void sync();
  void flush();
  void echoDevice(const std::string& dev);
  void enableLogging(IntegerArgument<uint32_t> flags, const std::string& filename, IntegerArgument<uint32_t> style);
  void disableLogging();
  void programRt(const std::string& dev, const std::string& filename);

  double getDouble(const std::string& path);
  std::complex<double> getComplex(const std::string& path);
  int64_t getInt(const std::string& path);
  pybind11::str getByte(const std::string& path);
  pybind11::str getString(const std::string& path);
  pybind11::str getStringUnicode(const std::string& path);
  pybind11::dict getSample(const std::string& path);
  pybind11::dict getDioSample(const std::string& path);
  pybind11::dict getAuxInSample(const std::string& path);

  void setDouble(const std::string& path, double value);
  void setComplex(const std::string& path, std::complex<double> value);
  void setInt(const std::string& path, IntegerArgument<int64_t> value);
  void setByte(const std::string& path, const std::string& value);
  void setString(const std::string& path, const std::string& value);
  double syncSetDouble(const std::string& path, double value);
  int64_t syncSetInt(const std::string& path, IntegerArgument<int64_t> value);
  void syncSetString(const std::string& path, const std::string& value);
  void asyncSetDouble(const std::string& path, double value);
  void asyncSetInt(const std::string& path, IntegerArgument<int64_t> value);
  void asyncSetString(const std::string& path, const std::string& value);

  void setVector(const std::string& path, const pybind11::object& value);
  void set(const pybind11::object& items);
  void setSingle(const std::string& path, const pybind11::object& value);
  void setDeprecated(const pybind11::object& items);

  void getAsEvent(const std::string& path);
  void asyncGetAsEvent(const std::string& path);
  void subscribe(const pybind11::object& path);
  void unsubscribe(const pybind11::object& path);
  pybind11::object poll(double recordingTimeS, IntegerArgument<uint32_t> timeoutMs, IntegerArgument<uint32_t> flags,
                        bool flat);
  pybind11::dict pollEvent(IntegerArgument<uint32_t> timeoutMs);

  pybind11::list listNodes(const std::string& path, const pybind11::args& args, const pybind11::kwargs& kwargs);
  pybind11::str listNodesJson(const std::string& path, const pybind11::args& args, const pybind11::kwargs& kwargs);
  void nodeHelp(const std::string& path);
  pybind11::list getList(const std::string& path, IntegerArgument<uint32_t> flags);
  pybind11::object get(const std::string& paths, const pybind11::args& args, const pybind11::kwargs& kwargs);

  // For the module objects this server creates.
  ApiSession& apiSession() noexcept { return session; }
  const std::shared_ptr<PyDaqServerAlive>& liveness() const noexcept { return alive; }

  bool debugEnabled() const noexcept { return debug; }
  void setDebugEnabled(bool enabled) noexcept { debug = enabled; }

private:
  void initLogsOnce();
  // Runs `work` on the session without the interpreter lock, once the calls of other threads
  // on this object have returned; Ctrl-C ends its waits (blockingCall). `work` must not touch
  // Python objects.
  template <class Work>
  auto call(Work&& work) const {
    return blockingCall([&] {
      std::lock_guard lock(session.callMutex());
      return work();
    });
  }


  // The memory of polled arrays, kept from poll to poll.
  ArrayMemory arrayMemory;
  ColumnSizes columnSizes;
  // The session's end waits for the network and the module threads without the interpreter lock.
  ReleasedTeardown teardown;
  ApiSession session;
  std::shared_ptr<PyDaqServerAlive> alive = std::make_shared<PyDaqServerAlive>();
  bool logsInitialized = false;
  bool debug = false;
};

// The span a traced method of qvDAQServer opens for its whole call.
tracing::ScopedSpan methodSpan(std::string_view name);

// Registers qvDAQServer on `module`.
void registerDaqServer(pybind11::module_& module);

}  // namespace vornak::python
