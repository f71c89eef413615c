#pragma once

#include <string>

#include <kj/async.h>

#include "foundation/never_destroyed.hpp"
#include "logging/severity.hpp"
#include "utils/kj/destructor_catcher.hpp"
#include "utils/kj/hopefully.hpp"

namespace vornak::kj_asio {
namespace detail {

// Raises a failed task's exception out of the event-loop step it failed in, through kj's
// fatal-exception path.
class RethrowingErrorHandler final : public kj::TaskSet::ErrorHandler {
public:
  void taskFailed(kj::Exception&& exception) override;
};

}  // namespace detail

// Promises that nobody waits for: a failure is logged and the other tasks carry on. Belongs
// to the thread of its event loop; pending tasks are cancelled when it goes.
class LoggingTaskSet {
public:
  static inline const std::string& defaultTaskDescription = neverDestroyed<std::string>("an unknown task");

  LoggingTaskSet();

  void fireAndForget(kj::Promise<void>&& promise, const std::string& description,
                     logging::Severity severity);
  void fireAndForget(Hopefully<void>&& hopefully, const std::string& description,
                     logging::Severity severity);

private:
  // Reached only by a failure that bypassed the logging: it is raised out of the event loop.
  using LoggingErrorHandler = detail::RethrowingErrorHandler;

  LoggingErrorHandler errorHandler_;
  utils::DestructorCatcher<kj::TaskSet> tasks_;
};

// Promises that nobody waits for, whose failure is a failure of the event loop itself.
class ThrowingTaskSet {
public:
  ThrowingTaskSet();

  void add(kj::Promise<void>&& promise);

private:
  using ErrorHandler = detail::RethrowingErrorHandler;

  ErrorHandler errorHandler_;
  utils::DestructorCatcher<kj::TaskSet> tasks_;
};

}  // namespace vornak::kj_asio
