/*
 * Turns a server kind or a wire protocol into a blocking connection and looks after the event-loop
 * thread that broker connections run on. An unknown kind gives an automatic connection that owns a
 * clone of this factory and later asks it for the binary-message or broker connection it needs.
 */
#include "io/protocol/session/main_client_connection_factory.hpp"

#include "foundation/Exception.hpp"
#include "io/protocol/session/binmsg/BinmsgConnection.hpp"
#include "io/protocol/session/main_async_client_connection_factory.hpp"
#include "io/protocol/session/client/auto_connection.hpp"
#include "logging/log_record.hpp"

namespace vornak {

MainClientConnectionFactory::MainClientConnectionFactory(KjThread thread) : thread_(std::move(thread)) {}

MainClientConnectionFactory::KjThread MainClientConnectionFactory::kjThread() {
  // A handle whose thread has ended is replaced, so a new connection is not placed on a stopped
  // loop.
  if (!thread_ || !thread_->isRunning()) {
    thread_ = kj_asio::spawnKjThread("capnp_conn", kj_asio::KjTerminatingExceptionHandler::instance());
  }
  return thread_;
}

kj_asio::ExecutionSetup MainClientConnectionFactory::executionSetup() {
  logging::trace() << "Connection will run in a separate thread";
  return kj_asio::RunInSeparateThread{kjThread()};
}

std::unique_ptr<ClientConnection> MainClientConnectionFactory::makeClientConnection(DataServerKind kind) {
  switch (kind) {
    case DataServerKind::unknown:
      logging::trace() << "Will create a new auto connection";
      // Started before `clone()` so that the clone copies the handle of a running thread. With an
      // empty handle, the clone would start a thread of its own on first need.
      kjThread();
      return std::make_unique<AutoConnection>(clone());
    case DataServerKind::binmsg:
      return makeClientConnection(ClientWireProtocol::binmsg);
    case DataServerKind::broker:
      logging::trace() << "Will create a new broker connection";
      return makeBrokerConnection();
  }
  // Reached by a value outside the enumerators, such as a 5 cast to the type.
  QV_THROW(Exception("Cannot create connection. Unknown server kind."));
}

std::unique_ptr<ClientConnection> MainClientConnectionFactory::makeClientConnection(ClientWireProtocol protocol) {
  switch (protocol) {
    case ClientWireProtocol::binmsg:
      logging::trace() << "Will create a new binmsg connection";
      return std::make_unique<BinmsgConnection>();
    case ClientWireProtocol::capnp:
      logging::trace() << "Will create a new capnp connection";
      // Gives the same connection as the broker kind, not one to a single kernel.
      return makeBrokerConnection();
  }
  QV_THROW(Exception("Cannot create connection. Unknown wire protocol."));
}

std::unique_ptr<ClientConnection> MainClientConnectionFactory::makeBrokerConnection() {
  return wrapBrokerInBlockingLayer(executionSetup());
}

std::unique_ptr<ClientConnectionFactory> MainClientConnectionFactory::doClone() const {
  // Copies the handle as it is now; a thread that either factory starts later is not seen by the
  // other.
  return std::make_unique<MainClientConnectionFactory>(thread_);
}

std::unique_ptr<ClientConnection> makeClientConnection(DataServerKind kind) {
  return MainClientConnectionFactory().makeClientConnection(kind);
}

}  // namespace vornak
