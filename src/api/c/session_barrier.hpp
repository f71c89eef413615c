#pragma once

// The barrier of the exports that work on a connected session, and the argument check that
// comes before it.

#include <utility>

#include "api/c/connection_holder.hpp"
#include "api/common/ApiSession.hpp"

namespace vornak {

// Whether every required pointer argument was given. Exports check this before they look at
// the handle, and report QV_ERROR_INVALID_ARGUMENT when it fails.
template <typename... Pointers>
bool allGiven(const Pointers*... pointers) noexcept {
  return ((pointers != nullptr) && ...);
}

// Throws ApiConnectionException when the session has never been connected: before the first
// connect, or after a failed one. Such a session has no state to work on, so the call is
// refused before it could touch it.
void requireConnectedSession(const ApiSession& session);

// Runs `operation` on the handle's connected session through apiExceptionBarrier: a bad handle
// or a handle that was never connected gives QV_ERROR_CONNECTION, a failure its code with its
// text as the last error.
template <typename Operation>
QVResult_enum sessionBarrier(QVConnectionProxy* handle, Operation&& operation) {
  return apiExceptionBarrier<ApiSession>(handle, [&operation](ApiSession& session) {
    requireConnectedSession(session);
    std::forward<Operation>(operation)(session);
  });
}

}  // namespace vornak
