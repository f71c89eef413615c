#pragma once

#include <exception>

#include "logging/severity.hpp"

namespace vornak {

// Logs the exception behind `error` with a context such as "ScopeExit dtor"; writes to
// standard error when logging is off. Never throws. `flag` is accepted for callers' sake and
// does not change what is logged.
void logException(logging::Severity severity, const std::exception_ptr& error,
                  const char* context, bool flag = false) noexcept;

namespace detail {

// Runs `work` and logs, never propagates, what it throws: for destructors and other places
// that must not throw.
template <typename F>
void doTryAndCatch(F&& work, const char* context, bool flag = false) noexcept {
  try {
    work();
  } catch (...) {
    logException(logging::Severity::debug, std::current_exception(), context, flag);
  }
}

}  // namespace detail
}  // namespace vornak
