#include "py_blocking_call.hpp"

#include <thread>

#include "logging/log_record.hpp"
#include "threading/join_timeout_exception.hpp"

namespace vornak::python {
namespace {

// Between two looks at the signals: short against the 50 ms a wait may block, long against the
// time a thread that holds the interpreter lock may keep it.
constexpr auto askInterval = std::chrono::milliseconds(20);

[[noreturn]] void sleepForever() noexcept {
  while (true) {
    std::this_thread::sleep_for(std::chrono::hours(24));
  }
}

}  // namespace

void logDestructorFailure(const std::exception_ptr& failure, const char* context) noexcept {
  try {
    try {
      std::rethrow_exception(failure);
    } catch (const threading::WaitStopped&) {
      // An interrupt, which the interpreter raises right after, or the end of the server object;
      // what the work left undone the session completes.
    } catch (const threading::JoinTimeoutException& e) {
      logging::warning() << context << ": " << e.what();
    } catch (const std::exception& e) {
      // What the end of a module did not do the module logged in its own words at warning.
      logging::debug() << context << ": " << e.what();
    } catch (...) {
      logging::warning() << context << " failed for an unknown reason.";
    }
  } catch (...) {
    // Logging itself failed: a destructor has nowhere else to report it.
  }
}

bool interpreterFinalizing() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

void restoreThread(PyThreadState* state, bool mainThread) noexcept {
  // The main thread is the one that finalizes: it takes the lock back to go on doing so.
  if (!mainThread && interpreterFinalizing()) {
    sleepForever();
  }
  try {
    PyEval_RestoreThread(state);
  } catch (...) {
    // Finalization began after the look above: the interpreter ends this thread with a forced
    // unwind. Caught here, it goes no further; the handler never ends, for the end of a handler
    // that does not throw a forced unwind on aborts the process.
    sleepForever();
  }
}

PyObject* callPython(PyObject* callable, PyObject* args, PyObject* kwargs) noexcept {
  try {
    return PyObject_Call(callable, args, kwargs);
  } catch (...) {
    sleepForever();
  }
}

PyObject* importPython(const char* name) noexcept {
  try {
    return PyImport_ImportModule(name);
  } catch (...) {
    sleepForever();
  }
}

SignalWatch::SignalWatch() : mainThread_(_PyOS_IsMainThread() != 0) {}

SignalWatch::~SignalWatch() {
  Py_XDECREF(type_);
  Py_XDECREF(value_);
  Py_XDECREF(traceback_);
}

bool SignalWatch::shouldStop() {
  if (type_ != nullptr) {
    return true;
  }
  if (!mainThread_) {
    return interpreterFinalizing();
  }
  const auto now = std::chrono::steady_clock::now();
  if (now < nextAsk_) {
    return false;
  }
  nextAsk_ = now + askInterval;
  ReacquiredLock locked(true);
  if (PyErr_CheckSignals() == 0) {
    return false;
  }
  PyErr_Fetch(&type_, &value_, &traceback_);
  return true;
}

void SignalWatch::raiseTaken() {
  if (type_ == nullptr) {
    return;
  }
  PyErr_Restore(std::exchange(type_, nullptr), std::exchange(value_, nullptr), std::exchange(traceback_, nullptr));
  throw pybind11::error_already_set();
}

void SignalWatch::deferTaken() noexcept {
  if (type_ == nullptr) {
    return;
  }
  const bool interrupt = PyErr_GivenExceptionMatches(type_, PyExc_KeyboardInterrupt) != 0;
  PyErr_Restore(std::exchange(type_, nullptr), std::exchange(value_, nullptr), std::exchange(traceback_, nullptr));
  if (interrupt) {
    PyErr_Clear();
    PyErr_SetInterrupt();
  } else {
    PyErr_WriteUnraisable(nullptr);
  }
}

void ReleasedTeardown::begin() {
  watch_.emplace();
  check_.emplace([this] { return watch_->shouldStop(); });
  mainThread_ = watch_->mainThread();
  released_ = PyEval_SaveThread();
}

void ReleasedTeardown::endStops() { check_.reset(); }

ReleasedTeardown::~ReleasedTeardown() {
  if (released_ == nullptr) {
    return;
  }
  restoreThread(released_, mainThread_);
  check_.reset();
  watch_->deferTaken();
}

void blockingCallInDestructor(const std::function<void()>& work, const char* context) noexcept {
  SignalWatch watch;
  std::exception_ptr failure;
  runWatched(watch, work, failure);
  if (failure) {
    logDestructorFailure(failure, context);
  }
  watch.deferTaken();
}

}  // namespace vornak::python
