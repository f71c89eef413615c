/*
 * Resolves paths and device serials to kernel connections, asking the index first and the provider
 * on a miss. A miss opens a connection, stores it in the index and routes the requested serial to
 * it, so a later lookup of that serial finds it there. Path lookups produce maps keyed by kernel
 * uid, which are flattened to lists at the very end. The main kernel is set up before the manager
 * is handed out, because the disconnect checks look its uid up in the index.
 */
#include "io/protocol/session/broker/client/broker_connection_manager.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "foundation/Exception.hpp"
#include "utils/kj/map_reduce.hpp"

namespace vornak {

using kj_asio::Hopefully;
using kj_asio::ready;
using utils::ts::ExceptionOr;

namespace {

using ServerMap = ConnectionsIndex::ServerMap;
using ServerList = BrokerConnectionManager::ServerList;
using StoredKernel = std::pair<KernelUid, std::reference_wrapper<AsyncClientConnection>>;


ServerList asVector(ServerMap&& servers) {
  ServerList list;
  list.reserve(servers.size());
  for (auto& [uid, connection] : servers) {
    list.push_back(connection);
  }
  return list;
}

// merge() moves an entry only if its uid is not in the target yet, so a kernel that serves several
// paths is listed once. Maps with uids {1, 2} and {2, 3} give 1, 2, 3; the second 2 stays in its
// source map and is dropped.
ServerList aggregateConnections(kj::Array<ServerMap>&& maps) {
  ServerMap merged;
  for (auto& servers : maps) {
    merged.merge(servers);
  }
  return asVector(std::move(merged));
}

class MainBrokerConnectionManager final : public BrokerConnectionManager {
public:
  MainBrokerConnectionManager(std::unique_ptr<BrokerConnectionsProvider> provider,
                              QVAPIVersion_enum apiLevel)
      : provider_(std::move(provider)), apiLevel_(apiLevel) {}

  Hopefully<void> setupQvPathRouting() {
    return provider_->newConnectionFor(DestinationParams::qvConnection(apiLevel_))
        .then([this](KernelConnection&& kernel) {
          // Copied before the move into the index, since the route and the member below still need
          // it.
          const KernelUid uid = kernel.uid;
          index_.addConnection(std::move(kernel));
          index_.addRouting(PathTokenView(serverNodesRoot), uid);
          mainKernelUid_ = uid;
        });
  }

  Hopefully<ServerList> getServersForPath(const NodePath& path) override {
    return doGetServersForPath(path, SkipEmptyPaths(false)).then(asVector);
  }

  Hopefully<ServerList> getServersForPaths(const NodePaths& paths,
                                           SkipEmptyPaths skipEmptyPaths) override {
    return kj_asio::mapReduce(
        paths, [this, skipEmptyPaths](const NodePath& path) {
          return doGetServersForPath(path, skipEmptyPaths);
        },
        aggregateConnections);
  }

  Hopefully<std::reference_wrapper<AsyncClientConnection>> getServerFor(
      const DeviceSerial& serial, const DeviceInterface& interface) override {
    using Found = std::reference_wrapper<AsyncClientConnection>;
    // A device that is already routed gets its existing kernel, whatever interface the caller
    // asked for; the interface matters just for a new lookup.
    if (AsyncClientConnection* routed = index_.find(serial)) {
      return ready<Found>(*routed);
    }
    return launchAndStoreNewConnection(serial, settings(interface, true))
        .then([](StoredKernel&& stored) { return stored.second; });
  }

  ConnectionsIndex::Connections getAllServers() const override { return index_.all(); }

  Hopefully<void> onDisconnect() override {
    // With no uid, or a uid the index no longer finds, there is nothing left to wait for and the
    // result is ready at once.
    if (mainKernelUid_) {
      if (AsyncClientConnection* main = index_.find(*mainKernelUid_)) {
        return main->onDisconnect();
      }
    }
    return Hopefully<void>(utils::ts::ok());
  }

  bool mainKernelLost() const override {
    return mainKernelUid_ && index_.find(*mainKernelUid_) == nullptr;
  }

private:

  orchestrator::DeviceConnectionSettings settings(DeviceInterface interface,
                                                  bool autolaunch) const {
    orchestrator::DeviceConnectionSettings lookup;
    lookup.interface = interface;
    lookup.autolaunch = utils::TypedValue<bool, orchestrator::AutoLaunchTag>(autolaunch);
    lookup.apiLevel = apiLevel_;
    return lookup;
  }

  Hopefully<ServerMap> doGetServersForPath(const NodePath& path, SkipEmptyPaths skipEmptyPaths) {
    const std::string_view text = path.string();
    // With the flag unset, an empty path goes on to the index like any other path.
    if (skipEmptyPaths.get() && vornak::tokenizePath(text).empty()) {
      return ready(ServerMap{});
    }
    if (auto routed = index_.find(path); !routed.empty()) {
      return ready(std::move(routed));
    }
    // The optional lets the try block cover just the parsing, while the serial stays usable after
    // it.
    std::optional<DeviceSerial> serial;
    try {
      serial.emplace(DeviceSerial::fromPath(text));
    } catch (const Exception&) {
      // No device in the path (the root, "qv", a wildcard): nothing to look up.
      return ready(ServerMap{});
    }
    // A node path must not make the orchestrator start a kernel.
    return launchAndStoreNewConnection(*serial, settings(DeviceInterface::unknown, false))
        .then([](StoredKernel&& stored) {
          ServerMap servers;
          servers.emplace(stored.first, stored.second);
          return servers;
        });
  }

  Hopefully<StoredKernel> launchAndStoreNewConnection(
      const DeviceSerial& serial, const orchestrator::DeviceConnectionSettings& lookup) {
    // The serial is captured by value because the caller's reference may be gone when the
    // connection arrives. Two lookups can both miss the index and both connect; the later one then
    // returns the connection stored first.
    return provider_->newConnectionFor(DestinationParams::deviceConnection(serial, lookup))
        .then([this, serial](KernelConnection&& kernel) {
          const KernelUid uid = kernel.uid;
          // A kernel stored meanwhile keeps its connection; this one is closed.
          AsyncClientConnection& stored = index_.addConnection(std::move(kernel));
          // Needed even when the kernel was already stored: if devices A and B share kernel 7,
          // looking up B adds its route to the connection that A opened.
          index_.addRouting(serial, uid);
          return StoredKernel(uid, stored);
        });
  }

  // Declaration order is destruction order backwards: the index (with every kernel
  // connection) goes before the provider.
  std::unique_ptr<BrokerConnectionsProvider> provider_;
  ConnectionsIndex index_;
  QVAPIVersion_enum apiLevel_;
  // Empty until the main kernel is connected and not cleared afterwards, which is how a lost
  // kernel is told from one that never connected.
  std::optional<KernelUid> mainKernelUid_;
};

}  // namespace

Hopefully<std::unique_ptr<BrokerConnectionManager>> BrokerConnectionManager::launch(
    std::unique_ptr<BrokerConnectionsProvider> provider, QVAPIVersion_enum apiLevel) {
  using Owned = std::unique_ptr<BrokerConnectionManager>;
  // Kept on the heap because the routing step captures the manager's address; moving the pointer
  // into the continuation below leaves that address valid.
  auto manager = std::make_unique<MainBrokerConnectionManager>(std::move(provider), apiLevel);
  auto routing = manager->setupQvPathRouting();
  return std::move(routing).then(
      [manager = std::move(manager)]() mutable -> Owned { return std::move(manager); });
}

}  // namespace vornak
