#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>

#include "device/types/device_type.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeTree.hpp"
#include "utils/version/version_triple.hpp"

namespace vornak {

class ClientSession;

using SettingsFormat = std::uint32_t;

// The settings format this library writes.
constexpr SettingsFormat currentSettingsFormat = 6;

// Reads the current values of every setting of one device into `tree`; paths already held keep
// their node.
void readDeviceSettings(ClientSession& session, CoreNodeTree& tree, const std::string& serial);

void appendDeviceOptions(boost::property_tree::ptree& device, const DeviceType& type, const std::string& serial);
// Writes the nodes of `tree` that belong to `serial` below the device element.
void appendDeviceSettings(boost::property_tree::ptree& device, const CoreNodeTree& tree, const std::string& serial);
// The name of a vector element type code; other codes go to `fail`.
std::string elementTypeToString(std::uint32_t code, void (*fail)(std::uint32_t));

// Finds or creates the `settings` element with a refreshed header and returns it.
boost::property_tree::ptree& insertSettings(boost::property_tree::ptree& document, const VersionTriple& version);
// Replaces `file` as a whole: written to a temporary file beside it, flushed and renamed, so a
// failure never leaves a torn file.
void ptreeToFile(const boost::property_tree::ptree& document, const boost::filesystem::path& file);
// An empty document when nothing is at `file` or it cannot be read (the failure is logged).
boost::property_tree::ptree loadXmlFile(const boost::filesystem::path& file);
// As `loadXmlFile`, but a file that exists and does not parse fails with `Exception`.
boost::property_tree::ptree loadXmlFileStrict(const boost::filesystem::path& file);

SettingsFormat getSettingsFormat(const boost::property_tree::ptree& document);
boost::optional<const boost::property_tree::ptree&> getSettingsNode(const boost::property_tree::ptree& document,
                                                                   const std::string& name);
boost::optional<const boost::property_tree::ptree&> getSettingsNodeWithAttribute(
    const boost::property_tree::ptree& document, const std::string& name, const std::string& attribute,
    const std::string& value);

// Appends the numbers of a comma-separated list; empty pieces are skipped.
void csvToVector(const std::string& text, std::vector<double>& values);

// The element path below a device element of a node path ("nodes.demods.ch0.rate").
std::string settingsKey(const std::string& path, const std::string& serial);

// Builds one device element: reads the device, refreshes the header and appends a new
// `deviceSettings` element to `settings`.
void appendDeviceElement(ClientSession& session, boost::property_tree::ptree& document, CoreNodeTree& tree,
                         const std::string& serial);

// Writes one `deviceSettings` element back to the device `serial`, driven by the device's own
// list of settings.
void applySettingsToDevice(ClientSession& session, const boost::optional<const boost::property_tree::ptree&>& device,
                           const std::string& serial);

}  // namespace vornak
