#pragma once

#include <cstdint>
#include <iosfwd>
#include <set>
#include <string>

#include <boost/json/object.hpp>

#include "device/common/device_interface.hpp"
#include "device/common/device_serial.hpp"
#include "device/types/device_type.hpp"

namespace vornak {

struct RawDeviceInfo {
  // Assumed for a device that reports no minimum server revision.
  static constexpr std::uint32_t defaultMinServerVersion = 4294967295U;
};

// One device as a data server reports it in a discovery answer.
class DiscoveredDevice {
public:
  struct InterfaceLess {
    bool operator()(DeviceInterface a, DeviceInterface b) const noexcept {
      return static_cast<std::uint32_t>(a) < static_cast<std::uint32_t>(b);
    }
  };
  using InterfaceSet = std::set<DeviceInterface, InterfaceLess>;

  explicit DiscoveredDevice(const boost::json::object& json);
  DiscoveredDevice(DeviceSerial serial, DeviceType type, DeviceInterface interface,
                   DeviceInterface connected, bool available, std::string owner,
                   std::string status, unsigned statusFlags, const std::string& options,
                   unsigned firmwareRev, unsigned minServRev, unsigned qvComVersion,
                   std::uint64_t lastRefresh);

  boost::json::object toJsonObject() const;

  const std::string& serial() const { return serial_; }
  const std::string& type() const { return type_; }
  const std::string& address() const { return address_; }
  const InterfaceSet& interfaces() const { return interfaces_; }
  DeviceInterface connected() const { return connected_; }
  const std::string& connectedServerUid() const { return connectedServerUid_; }
  bool available() const { return available_; }
  const std::string& owner() const { return owner_; }
  const std::string& status() const { return status_; }
  std::uint32_t statusFlags() const { return statusFlags_; }
  const std::string& options() const { return options_; }
  std::uint32_t firmwareRev() const { return firmwareRev_; }
  std::uint32_t minServRev() const { return minServRev_; }
  std::uint32_t qvComVersion() const { return qvComVersion_; }
  std::uint64_t lastRefresh() const { return lastRefresh_; }

  void setAddress(std::string address) { address_ = std::move(address); }
  void setConnected(const std::string& text) { connected_ = toDeviceInterface(text); }
  void setConnectedServerUid(const std::string& uid);
  void setAvailable(bool available) { available_ = available; }
  void setOwner(std::string owner) { owner_ = std::move(owner); }
  void setStatus(std::string status) { status_ = std::move(status); }
  void setStatusFlags(unsigned flags) { statusFlags_ = flags; }
  void setOptions(std::string options) { options_ = std::move(options); }
  void setLastRefresh(std::uint64_t lastRefresh) { lastRefresh_ = lastRefresh; }
  void addInterface(DeviceInterface interface);

  void print(std::ostream& os) const;

  // Devices are identified by serial alone.
  friend bool operator<(const DiscoveredDevice& a, const DiscoveredDevice& b) {
    return a.serial_ < b.serial_;
  }
  friend bool operator==(const DiscoveredDevice& a, const DiscoveredDevice& b) {
    return a.serial_ == b.serial_;
  }

private:
  std::string serial_;
  std::string type_;
  std::string address_;
  InterfaceSet interfaces_;
  DeviceInterface connected_ = DeviceInterface::none;
  std::string connectedServerUid_;
  bool available_ = false;
  std::string owner_;
  std::string status_;
  std::uint32_t statusFlags_ = 0;
  std::string options_;
  std::uint32_t firmwareRev_ = 0;
  std::uint32_t minServRev_ = 0;
  std::uint32_t qvComVersion_ = 0;
  std::uint64_t lastRefresh_ = 0;
};

// True when the device has NO connected interface: device selection relies on this sense.
inline bool isConnected(const DiscoveredDevice& device) {
  return device.connected() == DeviceInterface::none;
}

// The empty text for none, the interface's name otherwise.
std::string toDiscoveryString(DeviceInterface interface);

}  // namespace vornak
