#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "device/common/device_family.hpp"
#include "device/discovery/discovered_device.hpp"
#include "device/discovery/discovered_server.hpp"
#include "device/discovery/local_addresses.hpp"
#include "device/discovery/multicast_discovery.hpp"
#include "qvTypes.h"

namespace vornak {

// What is known about one device: where to reach it and what it reported. Fields not filled
// from a discovery answer stay empty, 0 or false.
struct CoreDiscoveryProperty {
  std::uint64_t timestamp = 0;
  std::string deviceid;
  std::string devicetype;
  std::string serveraddress;
  std::uint16_t serverport = 0;
  QVAPIVersion_enum apilevel = QV_API_LEVEL0;
  std::string serverversion;
  std::uint32_t minclientrev = 0;
  bool discoverable = false;
  std::vector<std::string> interfaces;
  std::string connected;
  bool available = false;
  std::string owner;
  std::string status;
  std::uint32_t statusflags = 0;
  std::vector<std::string> options;
  std::uint32_t firmwarerev = 0;
  std::uint32_t minserverrev = 0;
};

// Resolves device address texts to device ids and the data server through which to reach each
// device, discovering devices on the network where the text does not say where they are. Used
// by one thread at a time; discovery runs on that thread.
class CoreDefaultDeviceConnectivity {
public:
  // What an address text gave, or a discovery answer filled in.
  struct DeviceRequestInfo {
    static constexpr std::uint64_t hasFamily = 1;
    static constexpr std::uint64_t hasSerial = 2;
    static constexpr std::uint64_t hasHost = 4;
    static constexpr std::uint64_t hasPort = 8;
    static constexpr std::uint64_t fromDiscovery = 16;

    DeviceRequestInfo() = default;
    DeviceRequestInfo(const DiscoveredDevice& device, const std::list<DiscoveredServer>& servers);

    // Takes host, type and status from the device; the port of the address text is dropped so
    // that the family's default port applies.
    void fillFromDiscovery(const DiscoveredDevice& device,
                           const std::list<DiscoveredServer>& servers);

    std::uint64_t flags = 0;
    DeviceFamily family = DeviceFamily::none;
    std::string deviceType;
    std::uint32_t serial = 0;
    std::string host;
    std::uint16_t port = 0;
    std::vector<std::string> interfaces;
    std::string connected;
    bool available = false;
    std::string owner;
    std::string status;
    std::uint32_t statusFlags = 0;
    std::vector<std::string> options;
    std::string serverVersion;
    std::uint32_t minClientRevision = 0;
    std::uint32_t firmwareRevision = 0;
    std::uint32_t minServerRevision = 0;
  };

  // Discovers on loopback and network addresses at the standard discovery ports.
  CoreDefaultDeviceConnectivity();
  // Chooses the local addresses, ports and pass duration of discovery (tests, special set-ups).
  CoreDefaultDeviceConnectivity(ethernet::InterfaceType mask, std::vector<unsigned short> ports,
                                std::chrono::milliseconds passDuration);
  CoreDefaultDeviceConnectivity(const CoreDefaultDeviceConnectivity&) = delete;
  CoreDefaultDeviceConnectivity& operator=(const CoreDefaultDeviceConnectivity&) = delete;

  // The ids of all devices that data servers report, in natural order.
  std::vector<std::string> findAll();
  // The device id of an address text ("dev1234", "jn-dev3100.local", "labpc:8005", ...).
  std::string find(const std::string& address);
  // The record of an id found earlier, in any letter case; throws when there is none.
  CoreDiscoveryProperty get(const std::string& id) const;
  std::string getJson(const std::string& id) const;
  std::int64_t getPropInteger(const std::string& id, const std::string& key) const;
  std::string getPropString(const std::string& id, const std::string& key) const;

  static DeviceRequestInfo parseDeviceAddress(const std::string& address);
  static std::string getHost(const DeviceRequestInfo& info);
  static std::uint16_t getPort(const DeviceRequestInfo& info);
  static QVAPIVersion_enum getAPILevel(const DeviceRequestInfo& info);
  static std::vector<std::string> getInterfaces(const DeviceRequestInfo& info);

private:
  void addPropertyToLookup(const std::string& id, const DeviceRequestInfo& info);
  void lookForDevice(const std::string& id, DeviceRequestInfo& info);

  std::map<std::string, CoreDiscoveryProperty> lookup_;
  MulticastDiscovery discovery_;
  std::chrono::milliseconds passDuration_;
};

}  // namespace vornak
