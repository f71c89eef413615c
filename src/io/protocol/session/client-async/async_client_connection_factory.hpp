#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <kj/async-io.h>
#include <kj/timer.h>

#include "io/protocol/session/client-async/async_client_connection.hpp"
#include "io/protocol/capnp/orchestrator/kernel_descriptor.hpp"
#include "io/protocol/session/client/client_wire_protocol.hpp"
#include "utils/version/version_triple.hpp"

namespace vornak {

// Makes the asynchronous connections to a server's kernels, on the event loop of its network.
class AsyncClientConnectionFactory {
public:
  using Connection = std::unique_ptr<AsyncClientConnection>;

  virtual ~AsyncClientConnectionFactory() = default;

  // A connected connection of the wire protocol, or the failure of connecting; the half-made
  // connection goes with a failure.
  virtual kj_asio::Hopefully<Connection> launchClientConnection(
      const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel,
      std::optional<ClientWireProtocol> protocol) = 0;
  // A ready connection over a stream that has passed its server's hello; throws
  // ApiConnectionException when it cannot be made. The stream is consumed in every case.
  virtual Connection makeClientConnection(kj::Own<kj::AsyncIoStream> stream,
                                          ClientWireProtocol protocol,
                                          VersionTriple serverVersion,
                                          QVAPIVersion_enum apiLevel) = 0;

  // The kernel at its own host when it is remote, otherwise at `defaultHost` (where its server
  // was reached), at its port, with its first wire protocol.
  kj_asio::Hopefully<Connection> launchClientConnection(const KernelDescriptor& kernel,
                                                        QVAPIVersion_enum apiLevel,
                                                        const std::string& defaultHost);

protected:
  AsyncClientConnectionFactory() = default;
};

}  // namespace vornak
