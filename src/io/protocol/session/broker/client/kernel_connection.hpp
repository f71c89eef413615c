#pragma once

#include <memory>

#include "io/protocol/session/client-async/async_client_connection.hpp"
#include "io/protocol/capnp/orchestrator/kernel_descriptor.hpp"

namespace vornak {

// A connected kernel as a connections provider hands it over: its identity and the connection.
struct KernelConnection {
  KernelUid uid;
  std::unique_ptr<AsyncClientConnection> connection;
};

}  // namespace vornak
