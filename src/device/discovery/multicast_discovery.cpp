#include "device/discovery/multicast_discovery.hpp"

#include <thread>

#include <boost/asio/ip/udp.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "device/discovery/multicast_discovery_interface.hpp"
#include "logging/log_record.hpp"
#include "threading/stop_check.hpp"
#include "utils/steady_sleep.hpp"

namespace vornak {
namespace {

constexpr std::chrono::milliseconds idleSleep{100};
// IPv4 only, numeric, loopback interfaces included.
constexpr auto passAddressOptions = static_cast<ethernet::AddressType>(17);

bool allReleased(const std::vector<std::shared_ptr<MulticastDiscoveryInterface>>& interfaces) {
  for (const auto& interface : interfaces) {
    if (interface.use_count() > 1) {
      return false;
    }
  }
  return true;
}

}  // namespace

MulticastDiscovery::MulticastDiscovery(ethernet::InterfaceType mask,
                                       std::vector<unsigned short> ports, unsigned long hops)
    : MulticastDiscovery(mask, std::move(ports), hops, DiscoveryBudget{}) {}

MulticastDiscovery::MulticastDiscovery(ethernet::InterfaceType mask,
                                       std::vector<unsigned short> ports, unsigned long hops,
                                       const DiscoveryBudget& limits)
    : mask_(mask),
      ports_(std::move(ports)),
      hostName_(ethernet::getHostName()),
      hops_(hops),
      limits_(std::make_unique<const DiscoveryBudget>(limits)) {}

MulticastDiscovery::~MulticastDiscovery() = default;

void MulticastDiscovery::discover(DiscoveryType type, std::chrono::milliseconds timeout) {
  discover(type, {}, {}, timeout);
}

void MulticastDiscovery::discover(DiscoveryType type, const std::vector<std::string>& devices,
                                  const std::vector<std::string>& servers,
                                  std::chrono::milliseconds timeout) {
  const auto addresses = ethernet::getLocalAddresses(mask_, passAddressOptions);
  if (addresses.empty()) {
    logging::debug() << "No local adresses to discover on";
    return;
  }
  const DiscoveryRequest request(discoveryProtocolVersion, generateId(), type, devices, servers);
  const Interfaces interfaces = sendDiscoveryRequest(request, addresses);
  try {
    waitForReplies(timeout);
  } catch (...) {
    // A stopped wait: no receive may outlive the pass.
    closeInterfaces(interfaces);
    throw;
  }
  closeInterfaces(interfaces);
  collectDevicesAndServers(interfaces);
}

void MulticastDiscovery::discoverAll(std::chrono::milliseconds timeout) {
  discover(DiscoveryType::all, timeout);
}

void MulticastDiscovery::discoverDevices(std::chrono::milliseconds timeout) {
  discover(DiscoveryType::devices, timeout);
}

void MulticastDiscovery::discoverServers(std::chrono::milliseconds timeout) {
  discover(DiscoveryType::servers, timeout);
}

void MulticastDiscovery::discoverServersForDevice(const std::string& serial,
                                                  std::chrono::milliseconds timeout) {
  discover(DiscoveryType::servers, {serial}, {}, timeout);
}

std::string MulticastDiscovery::generateId() {
  return hostName_ + "#" + boost::uuids::to_string(random_());
}

MulticastDiscovery::Interfaces MulticastDiscovery::sendDiscoveryRequest(
    const DiscoveryRequest& request,
    const std::vector<std::pair<ethernet::InterfaceType, std::string>>& addresses) {
  Interfaces interfaces;
  passBudget_ = std::make_shared<DiscoveryBudget>(*limits_);
  const std::string requestText = request.toJson();
  for (const auto& [kind, text] : addresses) {
    const auto address = boost::asio::ip::make_address(text);
    for (auto port : ports_) {
      auto interface =
          std::make_shared<MulticastDiscoveryInterface>(io_, address, hops_, request, passBudget_);
      interface->connect();
      if (interface->isConnected()) {
        interface->startDiscovery(port, requestText);
        interfaces.push_back(std::move(interface));
      } else {
        logging::debug() << "Discovery interface " << text << " not connected";
      }
    }
  }
  return interfaces;
}

bool MulticastDiscovery::pollIoService() {
  io_.restart();
  return io_.poll() != 0;
}

void MulticastDiscovery::waitForReplies(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!stopRequested_.load()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return;
    }
    if (!pollIoService()) {
      // A caller that stops the wait (Ctrl-C, a destroyed handle) is answered from here.
      threading::sleepStoppable(idleSleep);
    }
  }
}

void MulticastDiscovery::closeInterfaces(const Interfaces& interfaces) {
  for (const auto& interface : interfaces) {
    interface->close();
  }
  // Wait for the cancelled receives to run, so that no handler outlives the pass.
  while (!allReleased(interfaces)) {
    if (!pollIoService()) {
      utils::steadySleep(idleSleep);
    }
  }
}

void MulticastDiscovery::collectDevicesAndServers(const Interfaces& interfaces) {
  std::list<DiscoveredDevice> devices;
  std::list<DiscoveredServer> servers;
  for (const auto& interface : interfaces) {
    interface->stopDiscovery();
    std::list<DiscoveredDevice> interfaceDevices = interface->devicesFound();
    std::list<DiscoveredServer> interfaceServers = interface->serversFound();
    // A server on this machine is the likeliest one to use, so it goes first.
    const bool front = interface->isLoopback();
    devices.splice(front ? devices.begin() : devices.end(), interfaceDevices);
    servers.splice(front ? servers.begin() : servers.end(), interfaceServers);
  }
  devicesFound_ = std::move(devices);
  serversFound_ = std::move(servers);
  if (passBudget_ && passBudget_->droppedDatagrams > 0) {
    logging::warning() << "Discovery dropped " << passBudget_->droppedDatagrams << " datagrams ("
                       << passBudget_->droppedBytes << " bytes) beyond what one pass keeps";
  }
  passBudget_.reset();
}

void MulticastDiscovery::identify(const std::string& serial) {
  const DiscoveryIdentify message(discoveryProtocolVersion, generateId(), {serial});
  const std::string text = message.toJson();
  const auto group = boost::asio::ip::make_address(MulticastDiscoveryInterface::multicastGroup);
  const auto addresses =
      ethernet::getLocalAddresses(static_cast<ethernet::InterfaceType>(14),
                                  static_cast<ethernet::AddressType>(1));
  for (const auto& [kind, address] : addresses) {
    for (auto port : ports_) {
      boost::asio::ip::udp::socket socket(io_);
      boost::system::error_code error;
      socket.open(boost::asio::ip::udp::v4(), error);
      if (!socket.is_open()) {
        logging::error() << "Discovery identify failed to open socket for interface " << address;
        continue;
      }
      const auto local = boost::asio::ip::make_address(address, error);
      if (!error) {
        socket.bind({local, 0}, error);
      }
      if (error) {
        logging::status() << "Discovery identify interface " << address << " not connected";
        continue;
      }
      socket.send_to(boost::asio::buffer(text), {group, port}, 0, error);
      if (error) {
        logging::warning() << "Failed to send discovery identify request: " << error.message();
      }
    }
  }
}

}  // namespace vornak
