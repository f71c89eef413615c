/*
 * Hands exceptions from worker threads to a caller: transferException stores them under mutex_ and
 * notifies, and rethrowException or popException takes them out in order of arrival. A refused
 * failure only raises dropped_, which the next rethrowException that finds an exception reports
 * and resets. Stopping closes the entry alone, so what is already stored can still be taken out.
 */
#include "threading/exception_carrier.hpp"

#include <string>
#include <utility>

#include "foundation/Exception.hpp"

namespace vornak::threading {
namespace {

std::string droppedNote(std::uint64_t dropped) {
  return dropped == 1 ? " (1 further failure was dropped)"
                      : " (" + std::to_string(dropped) + " further failures were dropped)";
}

}  // namespace

ExceptionCarrier::ExceptionCarrier(unsigned long capacity) : capacity_(capacity) {}

ExceptionCarrier::ExceptionCarrier(Notifier notifier, unsigned long capacity)
    : capacity_(capacity), notifier_(std::move(notifier)) {}

void ExceptionCarrier::doHandleException(const std::exception_ptr& error) {
  transferException(error);
}

void ExceptionCarrier::transferException(const std::exception_ptr& error) {
  std::lock_guard lock(mutex_);
  if (stopped_ || exceptions_.size() >= capacity_) {
    ++dropped_;
    return;
  }
  exceptions_.push_back(error);
  // Runs with mutex_ held, so the notified target must not call back into this carrier on the same
  // thread.
  notifier_.notify();
}

void ExceptionCarrier::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
}

void ExceptionCarrier::restart() {
  std::lock_guard lock(mutex_);
  stopped_ = false;
  exceptions_.clear();
  dropped_ = 0;
}

// Leaves dropped_ alone; the count waits for rethrowException.
std::exception_ptr ExceptionCarrier::popException() {
  std::lock_guard lock(mutex_);
  if (exceptions_.empty()) {
    return nullptr;
  }
  auto error = std::move(exceptions_.front());
  exceptions_.pop_front();
  return error;
}

// With capacity 2 and five failures, two are stored and dropped_ is 3: the first call adds the
// note about 3 dropped failures, the second rethrows its exception unchanged. An empty store keeps
// the count for later.
void ExceptionCarrier::rethrowException() {
  std::uint64_t dropped = 0;
  std::exception_ptr error;
  {
    std::lock_guard lock(mutex_);
    if (exceptions_.empty()) {
      return;
    }
    error = std::move(exceptions_.front());
    exceptions_.pop_front();
    std::swap(dropped, dropped_);
  }
  if (dropped == 0) {
    std::rethrow_exception(error);
  }
  // The carrier is the exception's only holder by now, so its message can take the note.
  try {
    std::rethrow_exception(error);
  } catch (Exception& e) {
    e.append(droppedNote(dropped));
    // Rethrows the same object, so its derived type survives. The branches below cannot append, so
    // they nest the original in a new Exception.
    throw;
  } catch (const std::exception& e) {
    std::throw_with_nested(Exception(e.what() + droppedNote(dropped)));
  } catch (...) {
    std::throw_with_nested(Exception("Unknown failure" + droppedNote(dropped)));
  }
}

}  // namespace vornak::threading
