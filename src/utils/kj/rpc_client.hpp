#pragma once

#include <capnp/capability.h>
#include <capnp/message.h>
#include <capnp/rpc-twoparty.h>
#include <kj/async-io.h>

#include "utils/kj/hopefully.hpp"

namespace vornak::kj_asio {

// The client end of a two-party Cap'n Proto connection over one stream. It offers nothing to
// the server; it only calls it. Belongs to the thread of the stream's event loop.
class RpcClient {
public:
  // `options` limit every message received (traversal words, nesting).
  RpcClient(kj::Own<kj::AsyncIoStream>&& stream, capnp::ReaderOptions options);

  // The server's bootstrap capability.
  capnp::Capability::Client getMain();
  // Completes when the connection ends; each call waits on its own.
  Hopefully<void> onDisconnect();

private:
  kj::Own<kj::AsyncIoStream> stream_;
  capnp::TwoPartyVatNetwork network_;
  capnp::RpcSystem<capnp::rpc::twoparty::VatId> rpcSystem_;
};

}  // namespace vornak::kj_asio
