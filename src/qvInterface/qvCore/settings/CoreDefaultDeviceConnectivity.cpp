#include "qvInterface/qvCore/settings/CoreDefaultDeviceConnectivity.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <sstream>

#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "qvInterface/qvCore/nodes/CoreEvent.hpp"
#include "utils/numbers/alphanum_compare.hpp"
#include "threading/stop_check.hpp"

namespace vornak {
namespace {

using Info = CoreDefaultDeviceConnectivity::DeviceRequestInfo;
using InterfacePriority = unsigned;

InterfacePriority interfacePriority(DeviceInterface interface) {
  switch (interface) {
    case DeviceInterface::PCIe: return 0;
    case DeviceInterface::USB: return 1;
    case DeviceInterface::GbE1: return 2;
    case DeviceInterface::none: return 3;
    default: return 4;
  }
}

struct InterfacePriorityLess {
  bool operator()(DeviceInterface a, DeviceInterface b) const {
    return interfacePriority(a) < interfacePriority(b);
  }
};

// The priority of the device's best interface, at most that of none.
InterfacePriority bestInterfacePriority(const DiscoveredDevice& device) {
  InterfacePriority best = interfacePriority(DeviceInterface::none);
  for (auto interface : device.interfaces()) {
    best = std::min(best, interfacePriority(interface));
  }
  return best;
}

int addressRank(const std::string& address) {
  if (address == "127.0.0.1") return 1;
  if (address.empty()) return 200;
  return 255;
}

// Devices attached to a server come first, then devices on no interface (reachable through
// the local server first), then the best interface.
bool deviceConnectPrioCompare(const DiscoveredDevice& a, const DiscoveredDevice& b) {
  const bool aAttached = !a.connectedServerUid().empty();
  const bool bAttached = !b.connectedServerUid().empty();
  if (aAttached != bAttached) {
    return aAttached;
  }
  if (isConnected(a) != isConnected(b)) {
    return isConnected(a);
  }
  if (isConnected(a)) {
    return addressRank(a.address()) < addressRank(b.address());
  }
  return bestInterfacePriority(a) < bestInterfacePriority(b);
}

std::vector<std::string> splitOptions(const std::string& text) {
  const auto first = text.find_first_not_of('\n');
  std::vector<std::string> options;
  if (first == std::string::npos) {
    return options;
  }
  const auto last = text.find_last_not_of('\n');
  std::size_t start = first;
  for (;;) {
    const auto end = text.find('\n', start);
    if (end == std::string::npos || end > last) {
      options.push_back(text.substr(start, last + 1 - start));
      return options;
    }
    options.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

[[noreturn]] void throwNotFound() {
  QV_THROW(QVAPIException("Device not found.", QV_ERROR_DEVICE_NOT_FOUND));
}

boost::property_tree::ptree listTree(const std::vector<std::string>& entries) {
  boost::property_tree::ptree list;
  for (const auto& entry : entries) {
    if (!entry.empty()) {
      list.push_back({"", boost::property_tree::ptree(entry)});
    }
  }
  return list;
}

}  // namespace

Info::DeviceRequestInfo(const DiscoveredDevice& device, const std::list<DiscoveredServer>& servers) {
  fillFromDiscovery(device, servers);
}

void Info::fillFromDiscovery(const DiscoveredDevice& device,
                             const std::list<DiscoveredServer>& servers) {
  flags = hasFamily | hasHost | fromDiscovery;
  host = device.address();
  deviceType = device.type();
  family = toDeviceFamily(deviceType);

  interfaces.clear();
  if (family == DeviceFamily::JN) {
    // A JN instrument may be seen by several servers, each through another link.
    std::set<DeviceInterface, InterfacePriorityLess> all;
    for (const auto& server : servers) {
      for (const auto& other : server.devices()) {
        if (other.serial() == device.serial()) {
          all.insert(other.interfaces().begin(), other.interfaces().end());
        }
      }
    }
    for (auto interface : all) {
      interfaces.push_back(toDiscoveryString(interface));
    }
  } else {
    for (auto interface : device.interfaces()) {
      interfaces.push_back(toDiscoveryString(interface));
    }
  }

  connected = toDiscoveryString(device.connected());
  available = device.available();
  owner = device.owner();
  status = device.status();
  statusFlags = device.statusFlags();
  options = splitOptions(device.options());
  for (const auto& server : servers) {
    if (!server.uid().empty() && server.uid() == device.connectedServerUid()) {
      serverVersion = server.serverVersion();
      minClientRevision = server.minClientRev();
    }
  }
  firmwareRevision = device.firmwareRev();
  minServerRevision = device.minServRev();
}

CoreDefaultDeviceConnectivity::CoreDefaultDeviceConnectivity()
    : CoreDefaultDeviceConnectivity(static_cast<ethernet::InterfaceType>(15),
                                    allDevicesDiscoveryPorts, MulticastDiscovery::defaultTimeout) {}

CoreDefaultDeviceConnectivity::CoreDefaultDeviceConnectivity(ethernet::InterfaceType mask,
                                                             std::vector<unsigned short> ports,
                                                             std::chrono::milliseconds passDuration)
    : discovery_(mask, std::move(ports), 1), passDuration_(passDuration) {}

std::vector<std::string> CoreDefaultDeviceConnectivity::findAll() {
  discovery_.discoverServers(passDuration_);
  const std::list<DiscoveredServer> servers = discovery_.serversFound();

  // Answers may list tens of thousands of devices: look serials and owners up by hash.
  std::unordered_map<std::string, const DiscoveredServer*> serverByUid;
  for (const auto& server : servers) {
    serverByUid.try_emplace(server.uid(), &server);
  }
  std::vector<DiscoveredDevice> devices;
  std::unordered_map<std::string, std::size_t> deviceBySerial;
  for (const auto& server : servers) {
    if (!server.isDataServer()) {
      continue;
    }
    for (const auto& device : server.devices()) {
      const auto [at, added] = deviceBySerial.try_emplace(device.serial(), devices.size());
      if (added) {
        devices.push_back(device);
      }
      DiscoveredDevice& entry = devices[at->second];
      if (!device.connectedServerUid().empty()) {
        const auto owner = serverByUid.find(device.connectedServerUid());
        if (owner != serverByUid.end() && !owner->second->addresses().empty()) {
          entry.setAddress(owner->second->addresses().front());
        }
      }
    }
  }

  std::vector<std::string> ids;
  ids.reserve(devices.size());
  for (const auto& device : devices) {
    // Upper case, so that get() finds what a server reported in lower case.
    std::string id = detail::asciiToUpper(device.serial());
    addPropertyToLookup(id, DeviceRequestInfo(device, servers));
    ids.push_back(std::move(id));
  }
  std::sort(ids.begin(), ids.end(),
            [](const std::string& a, const std::string& b) { return alphanumCompare(a, b) < 0; });
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

std::string CoreDefaultDeviceConnectivity::find(const std::string& address) {
  DeviceRequestInfo info = parseDeviceAddress(address);
  std::string id;
  if (info.flags & DeviceRequestInfo::hasSerial) {
    id = "DEV" + std::to_string(info.serial);
  } else if (info.flags & DeviceRequestInfo::hasHost) {
    id = detail::asciiToUpper(info.host);
  } else {
    QV_THROW(QVAPIException(
        "Device id couldn't be determined (neither serial nor hostname detected).",
        QV_ERROR_DEVICE_NOT_FOUND));
  }
  if (!(info.flags & DeviceRequestInfo::hasHost)) {
    try {
      lookForDevice(id, info);
    } catch (const threading::WaitStopped&) {
      throw;
    } catch (const std::exception& e) {
      logging::warning() << "Discovery failed. Will fall back to access device by name "
                            "resolution. "
                         << e.what();
    }
  }
  addPropertyToLookup(id, info);
  return id;
}

void CoreDefaultDeviceConnectivity::lookForDevice(const std::string& id, DeviceRequestInfo& info) {
  discovery_.discoverServersForDevice(id, passDuration_);
  const std::list<DiscoveredServer> servers = discovery_.serversFound();

  std::vector<DiscoveredDevice> candidates;
  bool attachedServerFound = false;
  for (const auto& server : servers) {
    if (!server.isDataServer()) {
      continue;
    }
    for (const auto& device : server.devices()) {
      if (!boost::algorithm::iequals(device.serial(), id)) {
        continue;
      }
      DiscoveredDevice copy = device;
      auto owner = servers.end();
      if (!copy.connectedServerUid().empty()) {
        owner = std::find_if(servers.begin(), servers.end(), [&](const DiscoveredServer& s) {
          return s.uid() == copy.connectedServerUid();
        });
      }
      // The server the device is attached to is the only place to reach it.
      const DiscoveredServer* source = nullptr;
      if (owner != servers.end()) {
        candidates.clear();
        attachedServerFound = true;
        source = &*owner;
      } else if (!attachedServerFound) {
        source = &server;
      }
      if (source) {
        for (const auto& serverAddress : source->addresses()) {
          copy.setAddress(serverAddress);
          candidates.push_back(copy);
        }
      }
    }
    if (attachedServerFound) {
      break;
    }
  }
  if (!candidates.empty()) {
    std::stable_sort(candidates.begin(), candidates.end(), deviceConnectPrioCompare);
    info.fillFromDiscovery(candidates.front(), servers);
  }
}

void CoreDefaultDeviceConnectivity::addPropertyToLookup(const std::string& id,
                                                        const DeviceRequestInfo& info) {
  CoreDiscoveryProperty property;
  property.deviceid = id;
  property.serveraddress = getHost(info);
  property.serverport = getPort(info);
  property.apilevel = getAPILevel(info);
  property.interfaces = getInterfaces(info);
  if (info.flags & DeviceRequestInfo::fromDiscovery) {
    property.serverversion = info.serverVersion;
    property.minclientrev = info.minClientRevision;
    property.devicetype = info.deviceType;
    property.connected = info.connected;
    property.available = info.available;
    property.owner = info.owner;
    property.status = info.status;
    property.statusflags = info.statusFlags;
    property.options = info.options;
    property.firmwarerev = info.firmwareRevision;
    property.minserverrev = info.minServerRevision;
    property.discoverable = true;
  }
  lookup_[id] = std::move(property);
}

CoreDiscoveryProperty CoreDefaultDeviceConnectivity::get(const std::string& id) const {
  auto it = lookup_.find(detail::asciiToUpper(id));
  if (it == lookup_.end()) {
    throwNotFound();
  }
  return it->second;
}

std::string CoreDefaultDeviceConnectivity::getJson(const std::string& id) const {
  const CoreDiscoveryProperty p = get(id);
  const auto flag = [](bool b) { return b ? "true" : "false"; };
  boost::property_tree::ptree tree;
  tree.put("timestamp", p.timestamp);
  tree.put("deviceid", p.deviceid);
  tree.put("devicetype", p.devicetype);
  tree.put("serveraddress", p.serveraddress);
  tree.put("serverport", p.serverport);
  tree.put("apilevel", static_cast<int>(p.apilevel));
  tree.put("serverversion", p.serverversion);
  tree.put("minclientrev", p.minclientrev);
  tree.put("discoverable", flag(p.discoverable));
  tree.add_child("interfaces", listTree(p.interfaces));
  tree.put("connected", p.connected);
  tree.put("available", flag(p.available));
  tree.put("owner", p.owner);
  tree.put("status", p.status);
  tree.put("statusflags", p.statusflags);
  tree.add_child("options", listTree(p.options));
  tree.put("firmwarerev", p.firmwarerev);
  tree.put("minserverrev", p.minserverrev);
  std::ostringstream json;
  boost::property_tree::write_json(json, tree, true);
  return json.str();
}

std::int64_t CoreDefaultDeviceConnectivity::getPropInteger(const std::string& id,
                                                           const std::string& key) const {
  const CoreDiscoveryProperty p = get(id);
  if (key == "timestamp") return static_cast<std::int64_t>(p.timestamp);
  if (key == "serverport") return p.serverport;
  if (key == "apilevel") return static_cast<std::int64_t>(p.apilevel);
  if (key == "minclientrev") return p.minclientrev;
  if (key == "statusflags") return p.statusflags;
  if (key == "firmwarerev") return p.firmwarerev;
  if (key == "minserverrev") return p.minserverrev;
  if (key == "discoverable") return p.discoverable ? 1 : 0;
  if (key == "available") return p.available ? 1 : 0;
  QV_THROW(QVAPIException("Property '" + key + "' of type Integer not found.", QV_ERROR_COMMAND));
}

std::string CoreDefaultDeviceConnectivity::getPropString(const std::string& id,
                                                         const std::string& key) const {
  const CoreDiscoveryProperty p = get(id);
  if (key == "deviceid") return p.deviceid;
  if (key == "devicetype") return p.devicetype;
  if (key == "serveraddress") return p.serveraddress;
  if (key == "connected") return p.connected;
  if (key == "owner") return p.owner;
  if (key == "status") return p.status;
  if (key == "serverversion") return p.serverversion;
  if (key == "interfaces") return boost::algorithm::join(p.interfaces, "\n");
  if (key == "options") return boost::algorithm::join(p.options, "\n");
  QV_THROW(QVAPIException("Property '" + key + "' of type String not found.", QV_ERROR_COMMAND));
}

}  // namespace vornak
