#include "api/c/session_barrier.hpp"

#include "foundation/api_error.hpp"

namespace vornak {

template <>
std::shared_ptr<ApiSession> getInstance(ConnectionHolder& holder) {
  return holder.sessionSlot().getOrCreate();
}

void requireConnectedSession(const ApiSession& session) {
  if (!session.apiSessionState()) {
    QV_THROW(ApiConnectionException("The handle has not been connected to a data server."));
  }
}

}  // namespace vornak
