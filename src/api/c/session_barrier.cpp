#include "api/c/session_barrier.hpp"

#include "foundation/api_error.hpp"
#include "io/protocol/session/main_client_connection_factory.hpp"

namespace vornak {

template <>
std::shared_ptr<ApiSession> getInstance(ConnectionHolder& holder) {
  return holder.sessionSlot().getOrCreate(
      [] { return std::make_shared<ApiSession>(std::make_unique<MainClientConnectionFactory>()); });
}

void requireConnectedSession(const ApiSession& session) {
  if (!session.apiSessionState()) {
    QV_THROW(ApiConnectionException("The handle has not been connected to a data server."));
  }
}

}  // namespace vornak
