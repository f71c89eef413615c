// Device requests by the device identity types; the wire carries their texts.
#include "device/common/device_interface.hpp"
#include "device/common/device_serial.hpp"
#include "io/protocol/session/binmsg/BinmsgConnection.hpp"

namespace vornak {

void BinmsgConnection::connectDevice(const DeviceSerial& serial, const DeviceInterface& interface,
                                     const std::string& parameters) {
  connectDeviceByName(serial.toString(), toString(interface), parameters);
}

void BinmsgConnection::disconnectDevice(const DeviceSerial& serial) { disconnectDeviceByName(serial.toString()); }

void BinmsgConnection::echoDevice(const DeviceSerial& serial) { echoDeviceByName(serial.toStringLowerCase()); }

}  // namespace vornak
