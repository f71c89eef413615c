/*
 * Answers questions about a device's time base and type from two maps keyed by serial, asking the
 * session only when an entry is missing. Both lookups are const and fill mutable maps, so even a
 * const caller may change the cache.
 */
#include "modules/sweeper/wqt/lazy_device_props.hpp"

#include "nodes/paths_and_props/node_path.hpp"
#include "device/types/device_type_lookup.hpp"
#include "modules/common/module_time.hpp"
#include "modules/sweeper/sweeper_devices.hpp"
#include "nodes/paths_and_props/node_path_strings.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"

namespace vornak::detail {

double LazyDeviceProps::timebase(const DeviceSerial& serial) const {
  if (const auto found = timebases_.find(serial); found != timebases_.end()) {
    return found->second;
  }
  const std::string device = serial.toStringLowerCase();
  const double value = usableTimeBase(
      session_.get().getDouble(NodePath(makeAbsolutePath(device, "system/properties/timebase"))), device,
      sweeperModuleName);
  timebases_.emplace(serial, value);
  return value;
}

const DeviceType& LazyDeviceProps::type(const DeviceSerial& serial) const {
  if (const auto found = types_.find(serial); found != types_.end()) {
    return found->second;
  }
  DeviceType type = getDeviceType(session_.get(), serial.toStringLowerCase());
  // References to elements of an unordered_map survive rehashing, so adding further devices does
  // not invalidate a type handed out earlier.
  return types_.emplace(serial, std::move(type)).first->second;
}

void LazyDeviceProps::clearCache() const {
  timebases_.clear();
  types_.clear();
}

}  // namespace vornak::detail
