#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>

#include "threading/exception_handler.hpp"
#include "threading/notifier.hpp"

namespace vornak::threading {

// Carries failures of worker threads to the caller's thread: a bounded store, oldest first,
// that the caller empties one exception per rethrowException call. Failures that arrive while
// it is full or stopped are dropped and counted; the next rethrown message says how many.
class ExceptionCarrier final : public ExceptionHandler {
public:
  explicit ExceptionCarrier(unsigned long capacity);
  ExceptionCarrier(Notifier notifier, unsigned long capacity);

  void transferException(const std::exception_ptr& error);
  void stop();
  // Accepts failures again, with an empty store and no dropped ones counted.
  void restart();
  // The oldest stored exception, or null.
  std::exception_ptr popException();
  // Rethrows the oldest stored exception, if any.
  void rethrowException();

private:
  void doHandleException(const std::exception_ptr& error) override;

  const std::uint64_t capacity_;
  std::deque<std::exception_ptr> exceptions_;
  std::mutex mutex_;
  Notifier notifier_;
  bool stopped_ = false;
  std::uint64_t dropped_ = 0;
};

}  // namespace vornak::threading
