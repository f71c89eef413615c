#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "nodes/paths_and_props/node_path.hpp"
#include "device/common/device_interface.hpp"
#include "device/common/device_serial.hpp"
#include "io/protocol/session/broker/client/broker_connections_provider.hpp"
#include "io/protocol/session/broker/client/connections_index.hpp"
#include "utils/kj/hopefully.hpp"
#include "utils/typed_value.hpp"

namespace vornak {

struct SkipEmptyPathsTag {};
using SkipEmptyPaths = utils::TypedValue<bool, SkipEmptyPathsTag>;

// What every request that needs the main kernel fails with once that kernel is lost.
inline constexpr const char* lostConnectionMessage =
    "Lost connection to the data server. This usually means that the dataserver was either "
    "stopped or exited due to an error.";
// The first path component of the server's own nodes, which the main kernel serves.
inline constexpr std::string_view serverNodesRoot = "qv";

// Which kernel connections serve a path, a list of paths or a device. Kernels that are not
// known yet are looked up through the connections provider, connected and routed; the main
// kernel, which serves the server's own nodes, is connected at launch and routed for "qv".
// Lives on the broker's event-loop thread; pending results refer to the manager, so the owner
// drops them before it destroys the manager.
class BrokerConnectionManager {
public:
  // Each kernel at most once, ascending by uid.
  using ServerList = std::vector<std::reference_wrapper<AsyncClientConnection>>;

  virtual ~BrokerConnectionManager() = default;

  // A path that no route covers and that names no device gives an empty list.
  virtual kj_asio::Hopefully<ServerList> getServersForPath(const NodePath& path) = 0;
  // All look-ups run together; the first failure in path order is the result.
  virtual kj_asio::Hopefully<ServerList> getServersForPaths(const NodePaths& paths,
                                                            SkipEmptyPaths skipEmptyPaths) = 0;
  // The device's kernel; an unknown one is looked up with the interface, and may be started.
  virtual kj_asio::Hopefully<std::reference_wrapper<AsyncClientConnection>> getServerFor(
      const DeviceSerial& serial, const DeviceInterface& interface) = 0;
  virtual ConnectionsIndex::Connections getAllServers() const = 0;
  // Completes when the main kernel's connection has ended (at once when it has).
  virtual kj_asio::Hopefully<void> onDisconnect() = 0;
  // Immediate: whether the main kernel was connected and its connection has ended since.
  virtual bool mainKernelLost() const { return false; }

  // Connects the main kernel; the failure of that is the result, and nothing stays behind.
  static kj_asio::Hopefully<std::unique_ptr<BrokerConnectionManager>> launch(
      std::unique_ptr<BrokerConnectionsProvider> provider, QVAPIVersion_enum apiLevel);
};

}  // namespace vornak
