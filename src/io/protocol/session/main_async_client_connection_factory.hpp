#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <kj/async-io.h>
#include <kj/timer.h>

#include "io/protocol/session/capnp/client/sink.hpp"
#include "io/protocol/session/capnp/client/subscription_ledger.hpp"
#include "io/protocol/session/client-async/async_client_connection_factory.hpp"
#include "io/protocol/session/client/ClientConnection.hpp"
#include "io/protocol/capnp/session/session_protocol.capnp.h"
#include "utils/kj/executors_factory.hpp"
#include "utils/version/version_triple.hpp"

namespace vornak {

// The factory of the library, one for each session. Kernel connections deliver their
// subscribed values into the sink and share one subscription ledger; binary-message
// connections run on the calling thread's own loop and are polled.
class MainAsyncClientConnectionFactory final : public AsyncClientConnectionFactory {
public:
  using ValueSink = Sink<vornak_capnp::AnnotatedValue::Reader>;

  // All three must outlive the factory and every connection it makes.
  MainAsyncClientConnectionFactory(kj::Network& network, kj::Timer& timer, ValueSink& sink);

  using AsyncClientConnectionFactory::launchClientConnection;
  // Without a protocol the server is reached through its orchestrator: a broker connection.
  kj_asio::Hopefully<Connection> launchClientConnection(
      const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel,
      std::optional<ClientWireProtocol> protocol) override;
  Connection makeClientConnection(kj::Own<kj::AsyncIoStream> stream, ClientWireProtocol protocol,
                                  VersionTriple serverVersion,
                                  QVAPIVersion_enum apiLevel) override;

  // Throws ApiConnectionException "The server did not report its version." for 0.0.0.
  Connection makeCapnpConnection(kj::Own<kj::AsyncIoStream> stream, VersionTriple serverVersion);
  // Takes the socket out of the stream and runs the binary-message hello on it, blocking the
  // calling thread. Throws ApiConnectionException "Socket duplication failed." for a stream
  // without a socket.
  Connection makeBinmsgConnection(kj::Own<kj::AsyncIoStream> stream, QVAPIVersion_enum apiLevel,
                                  VersionTriple serverVersion);

private:
  kj::Network& network_;
  kj::Timer& timer_;
  ValueSink& sink_;
  // Shared with the kernel connections, which may outlive the factory.
  std::shared_ptr<SubscriptionLedger> ledger_;
};

// A blocking connection to one Cap'n Proto kernel for a client session: the connection lives
// on the setup's event loop, unconnected until the session connects it, and each call waits
// at most BlockingConnectionAdapter::defaultTimeout. The sink receives the subscribed values
// on that loop's thread and must outlive the connection.
std::unique_ptr<ClientConnection> wrapCapnpInBlockingLayer(
    const kj_asio::ExecutionSetup& setup, Sink<vornak_capnp::AnnotatedValue::Reader>& sink);

// A blocking connection to a data server behind its orchestrator, for a client session: the
// broker connection lives on the setup's event loop, unconnected until the session connects
// it, and each call waits at most BlockingConnectionAdapter::defaultTimeout.
std::unique_ptr<ClientConnection> wrapBrokerInBlockingLayer(const kj_asio::ExecutionSetup& setup);

}  // namespace vornak
