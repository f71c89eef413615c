/*
 * Turns a device name into a type: two string nodes are read, the type is built from their texts,
 * and the result is then checked for parts the library could not place. The check only logs, so an
 * unknown model or option does not stop the type from being returned. The lazy holder runs this
 * same path on first use and afterwards serves the stored result.
 */
#include "device/types/device_type_lookup.hpp"

#include <algorithm>

#include <boost/algorithm/string/join.hpp>

#include "foundation/never_destroyed.hpp"
#include "logging/log_record.hpp"

namespace vornak {
namespace {

const std::string& upgradeMsg() {
  static const auto& text = neverDestroyed<std::string>(". Consider upgrading to a newer Kestro version.");
  return text;
}

std::string nodePath(const std::string& device, const char* leaf) {
  return "/" + device + leaf;
}

// The sent option texts that have no partner among the type's own texts, repeats counted.
std::vector<std::string> unrecognizedOptions(std::vector<std::string> sent, const DeviceType& type) {
  // set_difference needs sorted input. The parameter is a copy, so the caller's list keeps its
  // order. With A, A, B sent and A known, the result is A, B.
  std::sort(sent.begin(), sent.end());
  const std::vector<std::string> known =
      splitDeviceOptions(toString(type.options(), type.family(), "\n"));
  std::vector<std::string> difference;
  std::set_difference(sent.begin(), sent.end(), known.begin(), known.end(),
                      std::back_inserter(difference));
  return difference;
}

void checkDeviceType(const std::string& device, const std::string& model,
                     const std::vector<std::string>& optionTexts, const DeviceType& type) {
  if (type.code() == DeviceTypeCode::none) {
    logging::debug() << "Unexpected empty device type received from the data server.";
  } else if (type.code() == DeviceTypeCode::unknown) {
    logging::warning() << "The type of device " << device << " ('" << model
                       << "') is unknown to Kestro" << upgradeMsg();
  } else if (type.options().size() != optionTexts.size()) {
    // Only the counts are compared, so equal counts log nothing; the differing texts are worked
    // out just for this message.
    logging::warning() << "Unrecognized option(s) for device " << device << ": "
                       << boost::algorithm::join(unrecognizedOptions(optionTexts, type), ", ")
                       << upgradeMsg();
  }
}

}  // namespace

DeviceType getDeviceType(NodeStringReader& session, const std::string& device) {
  // An empty name would otherwise produce the path "//features/devtype".
  if (device.empty()) {
    return DeviceType();
  }
  const std::string model = session.getString(nodePath(device, "/features/devtype"));
  const std::string options = session.getString(nodePath(device, "/features/options"));
  const std::vector<std::string> optionTexts = splitDeviceOptions(options);
  DeviceType type(model, optionTexts);
  checkDeviceType(device, model, optionTexts, type);
  return type;
}

const DeviceType& LazyDeviceType::get() const {
  if (auto* remote = std::get_if<RemoteDeviceType>(&state_)) {
    // The type is completed in a local first: if a read throws, state_ still holds the session and
    // name. The assignment then destroys what `remote` points to, so `remote` must not be used
    // after it.
    DeviceType type = getDeviceType(remote->session.get(), remote->device);
    state_ = std::move(type);
  }
  return std::get<DeviceType>(state_);
}

}  // namespace vornak
