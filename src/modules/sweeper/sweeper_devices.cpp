/*
 * Turns device names in paths and lists into serials, looks up their types at the server and
 * reduces these to the set of families. The set then serves the error texts, which name the
 * families a sweep cannot combine or change to. Malformed input ends in a `QVAPIException`, so a
 * list of serials that is returned has at least one entry.
 */
#include "modules/sweeper/sweeper_devices.hpp"

#include <boost/algorithm/string/classification.hpp>

#include "nodes/paths_and_props/node_path.hpp"
#include "nodes/paths_and_props/path_signal_components.hpp"
#include "device/types/device_type_lookup.hpp"
#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "modules/common/basic_core_module.hpp"
#include "modules/common/module_save.hpp"
#include "nodes/paths_and_props/node_path_strings.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"

namespace vornak::detail {

namespace {

// Listing flag: absolute paths.
constexpr std::uint32_t absolutePaths = 2;

// The texts name the module as users create it.
std::string moduleName() { return sweeperModuleName; }

}  // namespace

void throwIllFormedPath(const std::string& path) { QV_THROW(QVAPIException("Ill-formed path: " + path + ".")); }

std::vector<std::string> getDeviceList(const std::string& path, ClientSession& session) {
  if (isDeviceWildcard(path)) {
    // Many nodes of one device match a wildcard; the set keeps its serial once and yields the
    // ascending order.
    std::set<std::string> devices;
    for (const auto& listed : session.listNodes(NodePaths(path), absolutePaths)) {
      // Listed paths that name no device are skipped rather than refused.
      if (auto device = extractDeviceFromPath(listed); !device.empty()) {
        devices.insert(std::move(device));
      }
    }
    // A wildcard that matches no device is reported like a path without one.
    if (devices.empty()) {
      throwIllFormedPath(path);
    }
    return {devices.begin(), devices.end()};
  }
  auto device = extractDeviceFromPath(path);
  if (device.empty()) {
    throwIllFormedPath(path);
  }
  return {std::move(device)};
}

std::vector<std::string> splitDevices(const std::string& text) {
  std::vector<std::string> pieces;
  splitNonEmpty(pieces, text, boost::algorithm::is_any_of(","), boost::algorithm::token_compress_off);
  // Without token compression, neighbouring commas produce empty pieces: "a,,b" splits into three,
  // of which two may stay.
  std::erase_if(pieces, [](const std::string& piece) { return piece.empty(); });
  // A text such as "," has no piece left here and is refused. One malformed serial refuses the
  // whole list.
  if (pieces.empty() || !isWellFormedDeviceList(pieces)) {
    QV_THROW(QVAPIException("One or more device serials in device list '" + text + "' is ill-formed"));
  }
  return pieces;
}

// The type at an index belongs to the serial at the same index; a repeated serial is looked up
// again.
std::vector<DeviceType> getDeviceTypes(const std::vector<std::string>& serials, ClientSession& session) {
  std::vector<DeviceType> types;
  types.reserve(serials.size());
  for (const auto& serial : serials) {
    types.push_back(getDeviceType(session.nodeStringReader(), serial));
  }
  return types;
}

// Three devices of two families give two entries, so the size tells whether the families are
// mixed.
DeviceFamilies getDeviceFamilies(const std::vector<DeviceType>& types) {
  DeviceFamilies families;
  for (const auto& type : types) {
    families.insert(type.family());
  }
  return families;
}

std::string toString(const DeviceFamilies& families) {
  std::string text = "{";
  for (auto family : families) {
    // The opening brace is already in the text, so a length above 1 means that a family precedes
    // this one.
    if (text.size() > 1) {
      text += ",";
    }
    // Qualified because the `toString` of this namespace takes the whole set, not a single family.
    text += vornak::toString(family);
  }
  return text + "}";
}

std::string makeUnsupportedFamiliesErrorMessage(const DeviceFamilies& families) {
  // Only a single family gets the plain wording; any other set, even an empty one, is printed in
  // braces.
  if (families.size() == 1) {
    return "The " + moduleName() + " cannot sweep " + vornak::toString(*families.begin()) + " devices.";
  }
  return "The " + moduleName() + " cannot sweep simultaneously a set of " + toString(families) + " devices.";
}

void throwUnsupportedFamiliesChange(const DeviceFamilies& previous, const DeviceFamilies& requested) {
  // With no previous families there is no change to report, so the text says that the requested
  // set cannot be swept. Both variants end with the advice to create a new module.
  std::string text = previous.empty() ? makeUnsupportedFamiliesErrorMessage(requested)
                                      : "The " + moduleName() + " does not support changing the set of device "
                                            "families from " +
                                            toString(previous) + " to " + toString(requested) + ".";
  text += " A new " + moduleName() + " must be instantiated.";
  QV_THROW(QVAPIException(text));
}

// Only writes the warning; adding the device is left to the caller.
void logAddSubscriptionDevice(const NodePath& path, const DeviceSerial& serial) {
  logging::warning() << "Received subscription to node '" << path.string() << "' of device '"
                     << serial.toStringLowerCase() << "', which is not in the active device list. Will add it";
}

std::unique_ptr<ModuleSave> makeModuleSave(threading::ExceptionCarrier& carrier, BasicCoreModule& module,
                                           std::string extraString, std::string& baseDirectory) {
  // The last argument is a literal separate from `sweeperModuleName`, which is "sweep": changing
  // one does not change the other.
  return std::make_unique<ModuleSave>(carrier, extraString, module, baseDirectory, module.name(), "sweeper");
}

}  // namespace vornak::detail
