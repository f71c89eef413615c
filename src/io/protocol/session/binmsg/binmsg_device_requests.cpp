// Device requests by the device identity types; the wire carries their texts.
#include "io/protocol/session/binmsg/BinmsgConnection.hpp"
#include "qvInterface/qvCore/Exception.hpp"

namespace vornak {

// TODO(transport): the device identity types are not in the code base yet; these forward to
// the by-name requests once `DeviceSerial` and `DeviceInterface` exist.
void BinmsgConnection::connectDevice(const DeviceSerial&, const DeviceInterface&, const std::string&) {
  QV_THROW(Exception("Device identity types are not available."));
}

void BinmsgConnection::disconnectDevice(const DeviceSerial&) {
  QV_THROW(Exception("Device identity types are not available."));
}

void BinmsgConnection::echoDevice(const DeviceSerial&) {
  QV_THROW(Exception("Device identity types are not available."));
}

}  // namespace vornak
