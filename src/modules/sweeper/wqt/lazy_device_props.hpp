#pragma once

#include <cstddef>
#include <functional>
#include <unordered_map>

#include "device/common/device_serial.hpp"
#include "device/types/device_type.hpp"

namespace vornak {

class ClientSession;

namespace detail {

// Hashes a serial by its number, matching its equality.
struct DeviceSerialHash {
  std::size_t operator()(const DeviceSerial& serial) const noexcept { return serial.number(); }
};

// The time base and type of each device of a sweep, read from the server on first use and then
// kept, so that the per-point data path needs no round trip. Not for use by two threads at once.
class LazyDeviceProps {
public:
  // The session must outlive the cache.
  explicit LazyDeviceProps(ClientSession& session) : session_(session) {}

  // Seconds per time-stamp tick ("/devN/system/properties/timebase"). A failed read, or a time
  // base the sweep cannot count with (`usableTimeBase`), stores nothing.
  double timebase(const DeviceSerial& serial) const;
  // Valid until clearCache or the cache's end. A failed read stores nothing.
  const DeviceType& type(const DeviceSerial& serial) const;
  // The next reads go to the server again.
  void clearCache() const;

private:
  std::reference_wrapper<ClientSession> session_;
  mutable std::unordered_map<DeviceSerial, double, DeviceSerialHash> timebases_;
  mutable std::unordered_map<DeviceSerial, DeviceType, DeviceSerialHash> types_;
};

}  // namespace detail
}  // namespace vornak
