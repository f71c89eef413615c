#include "py_blocking_call.hpp"

#include "logging/exception_logging.hpp"

namespace vornak::python {
namespace {

// Between two looks at the signals: short against the 50 ms a wait may block, long against the
// time a thread that holds the interpreter lock may keep it.
constexpr auto askInterval = std::chrono::milliseconds(20);

}  // namespace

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
    return false;
  }
  const auto now = std::chrono::steady_clock::now();
  if (now < nextAsk_) {
    return false;
  }
  nextAsk_ = now + askInterval;
  pybind11::gil_scoped_acquire locked;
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
  released_ = PyEval_SaveThread();
}

void ReleasedTeardown::endStops() { check_.reset(); }

ReleasedTeardown::~ReleasedTeardown() {
  if (released_ == nullptr) {
    return;
  }
  PyEval_RestoreThread(released_);
  check_.reset();
  watch_->deferTaken();
}

void blockingCallInDestructor(const std::function<void()>& work, const char* context) noexcept {
  SignalWatch watch;
  std::exception_ptr failure;
  runWatched(watch, work, failure);
  if (failure) {
    vornak::detail::doTryAndCatch([&] { std::rethrow_exception(failure); }, context);
  }
  watch.deferTaken();
}

}  // namespace vornak::python
