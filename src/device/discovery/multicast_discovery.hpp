#pragma once

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/uuid/random_generator.hpp>

#include "device/discovery/discovery_message.hpp"
#include "device/discovery/local_addresses.hpp"
#include "foundation/never_destroyed.hpp"

namespace vornak {

class MulticastDiscoveryInterface;
struct DiscoveryBudget;

inline const std::vector<unsigned short>& allDevicesDiscoveryPorts =
    neverDestroyed<std::vector<unsigned short>>({8019, 8017, 8018});
inline const std::vector<unsigned short>& jnDevicesDiscoveryPorts =
    neverDestroyed<std::vector<unsigned short>>({8017, 8018});

// Finds data servers and the devices they see: each pass sends a request from every suitable
// local IPv4 address to each port (loopback addresses to 127.0.0.1, all others to the multicast
// group) and collects answers for the whole time-out. Runs entirely on the calling thread,
// which polls the object's own I/O context; only stop() may come from another thread.
class MulticastDiscovery {
public:
  static constexpr std::chrono::milliseconds defaultTimeout{2000};

  // Throws when the system's random device cannot be opened. `limits` bounds what one pass
  // takes in (by default DiscoveryBudget's own).
  MulticastDiscovery(ethernet::InterfaceType mask, std::vector<unsigned short> ports,
                     unsigned long hops);
  MulticastDiscovery(ethernet::InterfaceType mask, std::vector<unsigned short> ports,
                     unsigned long hops, const DiscoveryBudget& limits);
  MulticastDiscovery(const MulticastDiscovery&) = delete;
  MulticastDiscovery& operator=(const MulticastDiscovery&) = delete;
  ~MulticastDiscovery();

  void discover(DiscoveryType type, std::chrono::milliseconds timeout);
  // One pass; replaces both result lists unless there is no local address to send from.
  void discover(DiscoveryType type, const std::vector<std::string>& devices,
                const std::vector<std::string>& servers, std::chrono::milliseconds timeout);
  void discoverAll(std::chrono::milliseconds timeout = defaultTimeout);
  void discoverDevices(std::chrono::milliseconds timeout = defaultTimeout);
  void discoverServers(std::chrono::milliseconds timeout = defaultTimeout);
  void discoverServersForDevice(const std::string& serial,
                                std::chrono::milliseconds timeout = defaultTimeout);

  // Results of the last pass. The same server or device appears once per interface and port
  // through which it answered, answers through loopback first.
  const std::list<DiscoveredDevice>& devicesFound() const { return devicesFound_; }
  const std::list<DiscoveredServer>& serversFound() const { return serversFound_; }

  // Announces `serial` to the multicast group from every non-loopback address; awaits nothing.
  void identify(const std::string& serial);

  // Ends the current and every later wait at once. Callable from any thread.
  void stop() { stopRequested_.exchange(true); }

  // Runs the ready handlers; false when there were none.
  bool pollIoService();

private:
  using Interfaces = std::vector<std::shared_ptr<MulticastDiscoveryInterface>>;

  std::string generateId();
  Interfaces sendDiscoveryRequest(
      const DiscoveryRequest& request,
      const std::vector<std::pair<ethernet::InterfaceType, std::string>>& addresses);
  void waitForReplies(std::chrono::milliseconds timeout);
  void closeInterfaces(const Interfaces& interfaces);
  void collectDevicesAndServers(const Interfaces& interfaces);

  std::atomic<bool> stopRequested_{false};
  boost::asio::io_context io_;
  ethernet::InterfaceType mask_;
  std::vector<unsigned short> ports_;
  std::list<DiscoveredDevice> devicesFound_;
  std::list<DiscoveredServer> serversFound_;
  std::string hostName_;
  boost::uuids::random_generator random_;
  unsigned long hops_;
  std::unique_ptr<const DiscoveryBudget> limits_;
  std::shared_ptr<DiscoveryBudget> passBudget_;
};

}  // namespace vornak
