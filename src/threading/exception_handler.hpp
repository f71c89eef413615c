#pragma once

#include <exception>

namespace vornak::threading {

// Receives the exceptions that leave the hooks of worker threads. Threads hold only a
// reference, so a handler must outlive every thread that reports to it; it is never deleted
// through this interface.
class ExceptionHandler {
public:
  void handleException(const std::exception_ptr& error) { doHandleException(error); }

protected:
  ExceptionHandler() = default;
  ExceptionHandler(const ExceptionHandler&) = default;
  ExceptionHandler& operator=(const ExceptionHandler&) = default;
  ~ExceptionHandler() = default;

private:
  virtual void doHandleException(const std::exception_ptr& error) = 0;
};

}  // namespace vornak::threading
