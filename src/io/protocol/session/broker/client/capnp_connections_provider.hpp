#pragma once

#include <memory>
#include <string>

#include <kj/async-io.h>

#include "io/protocol/capnp/orchestrator/orchestrator.capnp.h"
#include "io/protocol/session/broker/client/broker_connections_provider.hpp"
#include "io/protocol/session/client-async/async_client_connection_factory.hpp"
#include "utils/kj/destructor_catcher.hpp"
#include "utils/kj/rpc_client.hpp"

namespace vornak {

// Finds kernels through the orchestrator's Cap'n Proto interface and connects to them through
// the factory. Keeps nothing from one lookup to the next; several lookups may be outstanding
// on the one RPC link.
class CapnpConnectionsProvider final : public BrokerConnectionsProvider {
public:
  // Runs RPC over the orchestrator's stream, which has passed its hello. Kernels that are not
  // remote are reached at `host`, where the orchestrator was reached.
  CapnpConnectionsProvider(std::string host, kj::Own<kj::AsyncIoStream> stream,
                           std::unique_ptr<AsyncClientConnectionFactory> factory);
  CapnpConnectionsProvider(std::string host, vornak_capnp::Orchestrator::Client orchestrator,
                           std::unique_ptr<AsyncClientConnectionFactory> factory);

  kj_asio::Hopefully<KernelConnection> newConnectionFor(
      const DestinationParams& destination) override;

  // getKernelInfo for a device; the orchestrator's refusal, an unreadable answer and a lost
  // link are the result's failure.
  kj_asio::Hopefully<KernelDescriptor> queryKernelFor(const DeviceConnectionParams& device);
  // getSelfKernelInfo: the kernel of the server's own nodes.
  kj_asio::Hopefully<KernelDescriptor> queryKernelFor(const QvPathConnectionParams& server);

private:
  // Declaration order is destruction order backwards: the factory, the capability, then the
  // RPC link with its stream.
  std::string host_;
  std::unique_ptr<kj_asio::RpcClient> rpcClient_;
  utils::DestructorCatcher<vornak_capnp::Orchestrator::Client> orchestrator_;
  std::unique_ptr<AsyncClientConnectionFactory> factory_;
};

}  // namespace vornak
