#pragma once

#include <cstdint>
#include <memory>

#include "io/protocol/session/client/ClientConnection.hpp"
#include "io/protocol/session/client/client_wire_protocol.hpp"

namespace vornak {

// The kind of server a connection is made for.
enum class DataServerKind : std::uint32_t {
  unknown = 0,  // the connection finds out which protocol the server speaks
  binmsg = 1,   // a data server of the binary-message protocol
  broker = 2,   // a broker in front of Cap'n Proto kernels
};

// Decides which connection class serves a server kind or wire protocol. The session and the
// module map are handed one by their caller; the library's own, which knows the transports,
// is `MainClientConnectionFactory`.
class ClientConnectionFactory {
public:
  virtual ~ClientConnectionFactory() = default;

  std::unique_ptr<ClientConnectionFactory> clone() const { return doClone(); }

  virtual std::unique_ptr<ClientConnection> makeClientConnection(DataServerKind kind) = 0;
  virtual std::unique_ptr<ClientConnection> makeClientConnection(ClientWireProtocol protocol) = 0;

protected:
  ClientConnectionFactory() = default;
  ClientConnectionFactory(const ClientConnectionFactory&) = default;
  ClientConnectionFactory& operator=(const ClientConnectionFactory&) = default;

private:
  virtual std::unique_ptr<ClientConnectionFactory> doClone() const = 0;
};

}  // namespace vornak
