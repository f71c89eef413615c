#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include <pybind11/pybind11.h>

#include "threading/stop_check.hpp"

namespace vornak::python {

// True once the interpreter has begun to finalize (after its non-daemon threads have ended).
bool interpreterFinalizing() noexcept;

// Takes the interpreter lock back for the calling thread, which let go of it as `state`;
// `mainThread` tells whether it is the interpreter's main thread (asked while it held the lock:
// the interpreter cannot tell it without). A thread other than the main one does not get the
// lock once finalization has begun: CPython would end the thread with a forced unwind of its
// stack, which aborts the process when it meets a frame that must not throw (a destructor), and
// would run the destructors of the frames it passes without the lock. Such a thread stays here,
// asleep, until the process ends.
void restoreThread(PyThreadState* state, bool mainThread) noexcept;

// Lets go of the interpreter lock for its scope; takes it back with restoreThread.
class ReleasedLock {
public:
  ReleasedLock() noexcept : mainThread_(_PyOS_IsMainThread() != 0), state_(PyEval_SaveThread()) {}
  ReleasedLock(const ReleasedLock&) = delete;
  ReleasedLock& operator=(const ReleasedLock&) = delete;
  ~ReleasedLock() { restoreThread(state_, mainThread_); }

private:
  bool mainThread_;
  PyThreadState* state_;
};

// Takes the interpreter lock for its scope on a Python thread that let go of it (inside a
// ReleasedLock); with restoreThread, so that it never returns once finalization has begun.
class ReacquiredLock {
public:
  explicit ReacquiredLock(bool mainThread) noexcept : state_(PyGILState_GetThisThreadState()) {
    restoreThread(state_, mainThread);
  }
  ReacquiredLock(const ReacquiredLock&) = delete;
  ReacquiredLock& operator=(const ReacquiredLock&) = delete;
  ~ReacquiredLock() { PyEval_SaveThread(); }

private:
  PyThreadState* state_;
};

// Calls `callable` with `args` (a tuple) and `kwargs` (a dict or null), as PyObject_Call does,
// for Python code that C++ frames call on any thread. Python code may give the interpreter lock
// to another thread and take it back; should the interpreter end this thread then (a daemon
// thread while the interpreter finalizes), the thread sleeps here until the process ends,
// instead of unwinding the C++ frames below, whose Python objects would go without the lock.
PyObject* callPython(PyObject* callable, PyObject* args, PyObject* kwargs) noexcept;
// The same for an import.
PyObject* importPython(const char* name) noexcept;

// Watches for the interrupts of the user while a call waits without the interpreter lock. On
// the main thread it takes the lock briefly and runs the pending signal handlers; a handler that
// raises (Ctrl-C's KeyboardInterrupt) stops the waits, and its error is kept for the caller.
// Other threads never run signal handlers, so there it never asks; there it stops the waits
// once the interpreter finalizes, so that a daemon thread inside a call lets go of what it
// holds (the session's lock) for the objects that the finalization destroys.
class SignalWatch {
public:
  // With the interpreter lock held.
  SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;
  // With the interpreter lock held.
  ~SignalWatch();

  // Without the interpreter lock, from the waits of the calling thread.
  bool shouldStop();
  bool mainThread() const noexcept { return mainThread_; }
  // With the interpreter lock: raises the handler's error, when one was taken.
  void raiseTaken();
  // With the interpreter lock, where nothing may be raised (a destructor): an interrupt is
  // signalled again, so that the interpreter raises it right after; another error is reported
  // as unraisable.
  void deferTaken() noexcept;

private:
  bool mainThread_;
  std::chrono::steady_clock::time_point nextAsk_{};
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* traceback_ = nullptr;
};

// Runs `work` without the interpreter lock with `watch` as the stop check of its waits; what it
// throws is kept in `failure`. The shared part of the calls below.
template <class Work>
auto runWatched(SignalWatch& watch, Work& work, std::exception_ptr& failure) {
  using Result = std::invoke_result_t<Work&>;
  threading::ScopedStopCheck check([&watch] { return watch.shouldStop(); });
  ReleasedLock released;
  if constexpr (std::is_void_v<Result>) {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    return;
  } else {
    std::optional<Result> result;
    try {
      result.emplace(work());
    } catch (...) {
      failure = std::current_exception();
    }
    return result;
  }
}

// Runs `work`, which must not touch Python objects, without the interpreter lock. Its waits end
// within threading::stopCheckInterval of an interrupt (Ctrl-C) that reaches the main thread,
// and the call raises the interrupt's error in place of what `work` returned or raised.
template <class Work>
auto blockingCall(Work&& work) {
  SignalWatch watch;
  std::exception_ptr failure;
  if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
    runWatched(watch, work, failure);
    watch.raiseTaken();
    if (failure) {
      std::rethrow_exception(failure);
    }
  } else {
    auto result = runWatched(watch, work, failure);
    watch.raiseTaken();
    if (failure) {
      std::rethrow_exception(failure);
    }
    return std::move(*result);
  }
}

// For an owner whose members wait as they are destroyed: `begin()`, called first thing in the
// owner's destructor, lets go of the interpreter lock and installs the stop check; this object's
// own destruction takes the lock back. Declared before the members that wait (so destroyed after
// them) and after every member that holds Python objects. Nothing is raised: an interrupt is
// raised by the interpreter right after.
class ReleasedTeardown {
public:
  ReleasedTeardown() = default;
  ReleasedTeardown(const ReleasedTeardown&) = delete;
  ReleasedTeardown& operator=(const ReleasedTeardown&) = delete;
  ~ReleasedTeardown();

  void begin();
  // From here on the waits go on to their end: what is destroyed next may not be abandoned.
  void endStops();

private:
  std::optional<SignalWatch> watch_;
  std::optional<threading::ScopedStopCheck> check_;
  PyThreadState* released_ = nullptr;
  bool mainThread_ = false;
};

// For a destructor that swallows `failure`: logs it in the library's words after `context` (a
// text for the user), so that a user's program meets no source location of the library. A
// thread left running is logged at warning; a failure that the end of a module logged itself
// at warning only at debug; a WaitStopped (an interrupt, which the interpreter raises right
// after) not at all.
void logDestructorFailure(const std::exception_ptr& failure, const char* context) noexcept;

// The same for a destructor: nothing is raised; an interrupt is raised by the interpreter right
// after, and other failures are logged in the library's words after `context` (a text for the
// user, such as "Deleting the module object").
void blockingCallInDestructor(const std::function<void()>& work, const char* context) noexcept;

}  // namespace vornak::python
