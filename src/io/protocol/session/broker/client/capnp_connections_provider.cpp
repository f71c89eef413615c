/*
 * Opens a kernel connection in two steps: an orchestrator call yields a descriptor, then the
 * factory connects from it. Both lookups share one handler for answers and one for failed calls,
 * so an empty or unreadable answer ends as an internal error and a failed call as a connection
 * error. The continuations refer to the provider, which must therefore outlive its pending
 * results.
 */
#include "io/protocol/session/broker/client/capnp_connections_provider.hpp"

#include <cstdint>
#include <utility>
#include <variant>

#include "foundation/api_error.hpp"
#include "io/protocol/capnp/orchestrator/orchestrator.hpp"
#include "logging/log_record.hpp"

namespace vornak {

using kj_asio::Hopefully;
using utils::ts::ExceptionOr;

namespace {

// Orchestrator answers are small: a descriptor or an error.
constexpr std::uint64_t orchestratorTraversalLimitWords = 8388608;
constexpr int orchestratorNestingLimit = 64;

// Cap'n Proto counts the traversal limit in 8-byte words, so 8388608 words allow 64 MiB to be read
// from a message before reading throws.
capnp::ReaderOptions orchestratorReaderOptions() {
  capnp::ReaderOptions options;
  options.traversalLimitInWords = orchestratorTraversalLimitWords;
  options.nestingLimit = orchestratorNestingLimit;
  return options;
}

template <typename E>
ExceptionOr<KernelDescriptor> descriptorFailure(E exception) {
  return ExceptionOr<KernelDescriptor>(utils::ts::wrapException(std::move(exception)).exception());
}

// Reads either lookup's answer into a descriptor or the failure it stands for.
auto parseKernelDescriptor() {
  // Generic because the two orchestrator calls have different response types; both carry a result
  // of the same shape.
  return [](auto&& response) -> ExceptionOr<KernelDescriptor> {
    try {
      if (!response.hasResult()) {
        logging::debug() << "Orchestrator returned an empty response, which is not allowed";
        return descriptorFailure(ApiInternalException("Received non-conformant response from orchestrator."));
      }
      // fromCapnp fills an existing object, so it starts as a default descriptor and is
      // overwritten with the decoded one or the orchestrator's error.
      ExceptionOr<KernelDescriptor> kernel{KernelDescriptor{}};
      CapnpTrait<ExceptionOr<KernelDescriptor>>::fromCapnp(response.getResult(), kernel);
      return kernel;
    } catch (const kj::Exception& e) {
      // Cap'n Proto validates while fields are read, so a malformed message or an exceeded limit
      // surfaces here and not when the answer arrives.
      return descriptorFailure(ApiInternalException(std::string("Failed to parse message from the server. ") +
                                          e.getDescription().cStr()));
    }
  };
}

// A lost or refused call.
auto lookupError() {
  return [](kj::Exception&& e) {
    return descriptorFailure(ApiConnectionException(e.getDescription().cStr()));
  };
}

}  // namespace

// The RPC client is declared before the capability and so is ready when getMain() is called.
// castAs does not check the interface; a mismatch would show up on the first call.
CapnpConnectionsProvider::CapnpConnectionsProvider(
    std::string host, kj::Own<kj::AsyncIoStream> stream,
    std::unique_ptr<AsyncClientConnectionFactory> factory)
    : host_(std::move(host)),
      rpcClient_(std::make_unique<kj_asio::RpcClient>(kj::mv(stream), orchestratorReaderOptions())),
      orchestrator_(rpcClient_->getMain().castAs<vornak_capnp::Orchestrator>()),
      factory_(std::move(factory)) {}

// Leaves rpcClient_ null: the link behind the capability belongs to the caller.
CapnpConnectionsProvider::CapnpConnectionsProvider(
    std::string host, vornak_capnp::Orchestrator::Client orchestrator,
    std::unique_ptr<AsyncClientConnectionFactory> factory)
    : host_(std::move(host)), orchestrator_(std::move(orchestrator)), factory_(std::move(factory)) {}

Hopefully<KernelConnection> CapnpConnectionsProvider::newConnectionFor(
    const DestinationParams& destination) {
  // Read now, because the destination is a reference that may be gone when the answer arrives.
  const QVAPIVersion_enum level = destination.apiLevel();
  auto query = std::visit([this](const auto& params) { return queryKernelFor(params); },
                          destination.get());
  return std::move(query).then([this, level](KernelDescriptor&& kernel) {
    // The uid is copied into the inner continuation, as the descriptor does not live until the
    // connection is ready.
    return factory_->launchClientConnection(kernel, level, host_)
        .then([uid = kernel.uid](std::unique_ptr<AsyncClientConnection>&& connection) {
          return KernelConnection{uid, std::move(connection)};
        });
  });
}

Hopefully<KernelDescriptor> CapnpConnectionsProvider::queryKernelFor(
    const DeviceConnectionParams& device) {
  auto request = orchestrator_->getKernelInfoRequest();
  request.initDevice().setDeviceId(device.serial.toString());
  auto settings = request.initDevConnSettings();
  vornak_capnp::DeviceInterface interface;
  CapnpTrait<DeviceInterface>::toCapnp(device.settings.interface, interface);
  settings.setInterface(interface);
  // The wire flag has the opposite sense: autolaunch false, as in a lookup by node path, is sent
  // as true.
  settings.setDisableKernelAutoLaunch(!device.settings.autolaunch.get());
  settings.setApiLevel(static_cast<std::uint8_t>(device.settings.apiLevel));
  return Hopefully<KernelDescriptor>(request.send().then(parseKernelDescriptor(), lookupError()));
}

Hopefully<KernelDescriptor> CapnpConnectionsProvider::queryKernelFor(
    const QvPathConnectionParams& /*server*/) {
  return Hopefully<KernelDescriptor>(
      orchestrator_->getSelfKernelInfoRequest().send().then(parseKernelDescriptor(), lookupError()));
}

}  // namespace vornak
