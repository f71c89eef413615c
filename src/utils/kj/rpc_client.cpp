#include "utils/kj/rpc_client.hpp"

#include <string>

#include <capnp/rpc-twoparty.capnp.h>
#include <kj/time.h>

#include "foundation/Exception.hpp"
#include "utils/exception_or.hpp"

namespace vornak::kj_asio {
namespace {

// The vat identifier is a few words; one small first segment holds it.
constexpr unsigned vatIdFirstSegmentWords = 1024;

}  // namespace

RpcClient::RpcClient(kj::Own<kj::AsyncIoStream>&& stream, capnp::ReaderOptions options)
    : stream_(kj::mv(stream)),
      network_(*stream_, capnp::rpc::twoparty::Side::CLIENT, options,
               kj::systemCoarseMonotonicClock()),
      rpcSystem_(capnp::makeRpcClient(network_)) {}

capnp::Capability::Client RpcClient::getMain() {
  capnp::MallocMessageBuilder message(vatIdFirstSegmentWords);
  auto server = message.initRoot<capnp::rpc::twoparty::VatId>();
  server.setSide(capnp::rpc::twoparty::Side::SERVER);
  return rpcSystem_.bootstrap(server);
}

Hopefully<void> RpcClient::onDisconnect() {
  return Hopefully<void>(network_.onDisconnect().then(
      [] { return utils::ts::ok(); },
      [](kj::Exception&& e) {
        return utils::ts::wrapException(
            Exception(std::string("Unexpected exception while waiting for disconnection: ") +
                      e.getDescription().cStr()));
      }));
}

}  // namespace vornak::kj_asio
