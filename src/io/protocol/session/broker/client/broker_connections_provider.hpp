#pragma once

#include "io/protocol/session/broker/client/destination_params.hpp"
#include "io/protocol/session/broker/client/kernel_connection.hpp"
#include "utils/kj/hopefully.hpp"

namespace vornak {

// Finds the kernel that serves a destination and opens a connection to it, on the broker's
// event-loop thread.
class BrokerConnectionsProvider {
public:
  virtual ~BrokerConnectionsProvider() = default;

  virtual kj_asio::Hopefully<KernelConnection> newConnectionFor(
      const DestinationParams& destination) = 0;
};

}  // namespace vornak
