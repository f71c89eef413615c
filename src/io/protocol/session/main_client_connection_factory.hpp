#pragma once

#include <memory>

#include "io/protocol/session/client/client_connection_factory.hpp"
#include "threading/runnable_owner.hpp"
#include "utils/kj/executors_factory.hpp"
#include "utils/kj/kj_io_context_thread.hpp"

namespace vornak {

// The factory of the library. Asynchronous connections run on one event-loop thread, "capnp_conn",
// that the factory starts when it first needs it and shares with its clones; binary-message
// connections are driven by their caller and never start it.
class MainClientConnectionFactory final : public ClientConnectionFactory {
public:
  using KjThread = threading::SharedRunnable<kj_asio::KjIoContextThread>;

  // An empty handle lets the factory start the thread on first need.
  explicit MainClientConnectionFactory(KjThread thread = {});

  // The running thread, started now when the handle is empty or its thread has ended.
  KjThread kjThread();
  // Work of asynchronous connections runs on `kjThread()`.
  kj_asio::ExecutionSetup executionSetup();

  // Throws Exception "Cannot create connection. Unknown server kind." for any other kind.
  std::unique_ptr<ClientConnection> makeClientConnection(DataServerKind kind) override;
  // Throws Exception "Cannot create connection. Unknown wire protocol." for any other protocol.
  std::unique_ptr<ClientConnection> makeClientConnection(ClientWireProtocol protocol) override;

private:
  std::unique_ptr<ClientConnectionFactory> doClone() const override;
  std::unique_ptr<ClientConnection> makeBrokerConnection();

  KjThread thread_;
};

// A connection made by a factory of its own. With kind `unknown` the event-loop thread that the
// factory starts lives on in the factory clone the automatic connection keeps.
std::unique_ptr<ClientConnection> makeClientConnection(DataServerKind kind);

}  // namespace vornak
