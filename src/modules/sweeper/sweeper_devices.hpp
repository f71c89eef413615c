#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "device/common/device_family.hpp"
#include "device/common/device_serial.hpp"
#include "device/types/device_type.hpp"
#include "threading/exception_carrier.hpp"

namespace vornak {

class BasicCoreModule;
class ClientSession;
class ModuleSave;
class NodePath;

// The module name of the sweeper, its facade and its implementations.
inline constexpr const char* sweeperModuleName = "sweep";

namespace detail {

// Families in ascending numeric order, each once.
using DeviceFamilies = std::set<DeviceFamily>;

// The serials a path names: every device whose nodes a device wildcard matches (listed by the
// server, ascending text order), else the path's own device. "Ill-formed path: <path>." when
// there is none.
std::vector<std::string> getDeviceList(const std::string& path, ClientSession& session);
// The serials of a comma-separated list, empty pieces dropped, order and repeats kept.
// "One or more device serials in device list '<text>' is ill-formed" for a list without a
// serial or with a malformed one.
std::vector<std::string> splitDevices(const std::string& text);
// One lookup at the server per serial, in list order.
std::vector<DeviceType> getDeviceTypes(const std::vector<std::string>& serials, ClientSession& session);
DeviceFamilies getDeviceFamilies(const std::vector<DeviceType>& types);

// "{KT5,WQT}".
std::string toString(const DeviceFamilies& families);
std::string makeUnsupportedFamiliesErrorMessage(const DeviceFamilies& families);
[[noreturn]] void throwUnsupportedFamiliesChange(const DeviceFamilies& previous, const DeviceFamilies& requested);
[[noreturn]] void throwIllFormedPath(const std::string& path);

void logAddSubscriptionDevice(const NodePath& path, const DeviceSerial& serial);

// The save support of a sweep implementation; `baseDirectory` must outlive it.
std::unique_ptr<ModuleSave> makeModuleSave(threading::ExceptionCarrier& carrier, BasicCoreModule& module,
                                           std::string extraString, std::string& baseDirectory);

}  // namespace detail
}  // namespace vornak
