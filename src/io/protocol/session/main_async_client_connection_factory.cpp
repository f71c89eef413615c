/*
 * Makes asynchronous connections either by launching them to a host and port or by building them
 * on a stream that is already open, and makes blocking ones by placing an adapter in front of an
 * asynchronous connection. The factory's kernel connections get its network, timer, sink and
 * ledger, while its binary-message connections use none of these. The two free functions work
 * without a factory: they build the connection on an event loop and hand it to the adapter
 * together with that loop's executor.
 */
#include "io/protocol/session/main_async_client_connection_factory.hpp"

#include <utility>

#include "foundation/Exception.hpp"
#include "foundation/api_error.hpp"
#include "io/protocol/session/binmsg/BinmsgConnection.hpp"
#include "io/protocol/session/broker_client_connection.hpp"
#include "io/protocol/session/capnp/client/capnp_connection.hpp"
#include "io/protocol/session/client-async/async_connection_adapter.hpp"
#include "io/protocol/session/client-async/blocking_connection_adapter.hpp"
#include "logging/log_record.hpp"
#include "utils/kj/async.hpp"

namespace vornak {

using kj_asio::Hopefully;
using Connection = AsyncClientConnectionFactory::Connection;

// Makes the single ledger that both kernel roads, launched and built on a stream, pass to their
// connections.
MainAsyncClientConnectionFactory::MainAsyncClientConnectionFactory(kj::Network& network,
                                                                   kj::Timer& timer,
                                                                   ValueSink& sink)
    : network_(network),
      timer_(timer),
      sink_(sink),
      ledger_(std::make_shared<SubscriptionLedger>(timer)) {}

Hopefully<Connection> MainAsyncClientConnectionFactory::launchClientConnection(
    const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel,
    std::optional<ClientWireProtocol> protocol) {
  // Has to come before the comparisons below, which read the value of the optional.
  if (!protocol) {
    logging::trace() << "Will create a new async broker connection";
    return AsyncClientConnection::launch<BrokerClientConnection>(host, port, apiLevel, network_,
                                                                 timer_);
  }
  if (*protocol == ClientWireProtocol::capnp) {
    logging::trace() << "Will create a new async capnp connection";
    return AsyncClientConnection::launch<CapnProtoConnection>(host, port, apiLevel, network_,
                                                              timer_, sink_, ledger_);
  }
  // The binary-message connection is wrapped in an adapter to fit the asynchronous interface.
  return AsyncClientConnection::launch<AsyncConnectionAdapter>(
      host, port, apiLevel, AsyncConnectionAdapter::Executor(),
      std::make_unique<BinmsgConnection>());
}

Connection MainAsyncClientConnectionFactory::makeClientConnection(
    kj::Own<kj::AsyncIoStream> stream, ClientWireProtocol protocol, VersionTriple serverVersion,
    QVAPIVersion_enum apiLevel) {
  switch (protocol) {
    case ClientWireProtocol::binmsg:
      return makeBinmsgConnection(kj::mv(stream), apiLevel, serverVersion);
    case ClientWireProtocol::capnp:
      // The API level is not passed on here; only the binary-message hello takes it.
      return makeCapnpConnection(kj::mv(stream), serverVersion);
  }
  // Reached by a value outside the enumerators, for instance a protocol number 7 cast to the type.
  // This call owns the stream, so the throw destroys it.
  QV_THROW(ApiConnectionException("The data-server reported an unsupported protocol."));
}

Connection MainAsyncClientConnectionFactory::makeCapnpConnection(kj::Own<kj::AsyncIoStream> stream,
                                                                 VersionTriple serverVersion) {
  // Checked before the stream is moved, because the connection is constructed with this version.
  if (!isSet(serverVersion)) {
    QV_THROW(ApiConnectionException("The server did not report its version."));
  }
  logging::trace() << "Will create a new async capnp connection on top of an existing connection";
  return std::make_unique<CapnProtoConnection>(network_, timer_, sink_, kj::mv(stream),
                                               serverVersion, ledger_);
}

Connection MainAsyncClientConnectionFactory::makeBinmsgConnection(
    kj::Own<kj::AsyncIoStream> stream, QVAPIVersion_enum apiLevel, VersionTriple serverVersion) {
  auto connection = std::make_unique<BinmsgConnection>();
  // The stream is given up here whatever the outcome, so a caller cannot go on with it after a
  // failure.
  auto descriptor = kj_asio::duplicateFdAndCloseOriginal(kj::mv(stream));
  if (!descriptor) {
    QV_THROW(ApiConnectionException("Socket duplication failed."));
  }
  logging::trace() << "Will create a new async binmsg connection on top of an existing connection";
  // Runs before the adapter takes the connection over: if the hello throws, the connection is
  // destroyed here and no adapter is made.
  connection->accept(kj::mv(*descriptor), apiLevel, serverVersion);
  return std::make_unique<AsyncConnectionAdapter>(AsyncConnectionAdapter::Executor(),
                                                  std::move(connection));
}

std::unique_ptr<ClientConnection> wrapCapnpInBlockingLayer(
    const kj_asio::ExecutionSetup& setup, Sink<vornak_capnp::AnnotatedValue::Reader>& sink) {
  kj_asio::AnyExecutor executor = kj_asio::makeExecutor(setup);
  // This reference is used only inside the `run` below, before the executor is moved into the
  // adapter.
  kj_asio::IoProvider& io = kj_asio::getIoProviderOf(executor);
  // Declared outside the lambda, which fills it by reference; the code relies on `run` having
  // finished when it returns.
  std::unique_ptr<AsyncClientConnection> connection;
  // Made on its loop's thread, where it lives and is destroyed.
  executor.run([&] {
    connection = std::make_unique<CapnProtoConnection>(io.network(), io.timer(), sink);
  });
  // The adapter needs the executor as well as the connection, since later calls must reach the
  // same loop.
  return std::make_unique<BlockingConnectionAdapter>(
      std::move(executor), std::move(connection), BlockingConnectionAdapter::defaultTimeout);
}

// Follows the same steps as the kernel version, but takes no sink because the broker connection is
// constructed from the network and timer alone.
std::unique_ptr<ClientConnection> wrapBrokerInBlockingLayer(const kj_asio::ExecutionSetup& setup) {
  kj_asio::AnyExecutor executor = kj_asio::makeExecutor(setup);
  kj_asio::IoProvider& io = kj_asio::getIoProviderOf(executor);
  std::unique_ptr<AsyncClientConnection> connection;
  // Made on its loop's thread, where it lives and is destroyed.
  executor.run([&] { connection = std::make_unique<BrokerClientConnection>(io.network(), io.timer()); });
  return std::make_unique<BlockingConnectionAdapter>(
      std::move(executor), std::move(connection), BlockingConnectionAdapter::defaultTimeout);
}

}  // namespace vornak
