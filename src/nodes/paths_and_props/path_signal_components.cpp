#include "nodes/paths_and_props/path_signal_components.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/lexical_cast.hpp>
#include <string_view>
#include <vector>

#include "foundation/Exception.hpp"

namespace vornak {
namespace {

std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  boost::algorithm::split(parts, path, [](char c) { return c == '/'; });
  parts.erase(std::remove(parts.begin(), parts.end(), std::string()), parts.end());
  return parts;
}

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The poll pipeline asks for the device of every item, so this neither splits nor copies.
bool isDeviceIdText(std::string_view component) {
  return component.size() >= 4 && asciiLower(component[0]) == 'd' && asciiLower(component[1]) == 'e' &&
         asciiLower(component[2]) == 'v' && isAsciiDigit(component[3]);
}

}  // namespace

bool isDeviceId(const std::string& component) { return isDeviceIdText(component); }

std::string extractDeviceFromPath(const std::string& path) {
  std::string_view rest = path;
  for (;;) {
    const auto slash = rest.find('/');
    if (const std::string_view component = rest.substr(0, slash); isDeviceIdText(component)) {
      std::string device(component);
      std::transform(device.begin(), device.end(), device.begin(), asciiLower);
      return device;
    }
    if (slash == std::string_view::npos) {
      return {};
    }
    rest.remove_prefix(slash + 1);
  }
}

std::uint64_t extractIndexFromPathLevel(const std::string& path, std::uint64_t level) {
  const std::vector<std::string> parts = components(path);
  if (parts.size() <= level) {
    QV_THROW(QVAPIException(fmt::format("Index not found at level {} in path {}", level, path)));
  }
  const std::string& index = parts[level];
  if (!std::all_of(index.begin(), index.end(), isAsciiDigit)) {
    QV_THROW(
        QVAPIException(fmt::format("Invalid index string at level {} in path {}", level, path)));
  }
  return boost::lexical_cast<std::uint64_t>(index);
}

std::string extractFeatureFromSignalPath(const std::string& path) {
  const std::vector<std::string> parts = components(path);
  if (parts.size() >= 2 && isDeviceId(parts[0])) {
    return parts[1];
  }
  return {};
}

std::string extractMathSourceFromPath(const std::string& path) {
  static constexpr std::string_view mathRoot = "/local/math/";
  if (!boost::algorithm::istarts_with(path, mathRoot, std::locale::classic())) {
    return {};
  }
  std::vector<std::string> parts;
  boost::algorithm::split(parts, path, [](char c) { return c == '/'; });
  const auto source = std::find_if(parts.begin(), parts.end(), [](const std::string& part) {
    return !part.empty() && part.front() == '_';
  });
  if (source == parts.end()) {
    return {};
  }
  std::string result = *source;
  std::replace(result.begin(), result.end(), '_', '/');
  std::replace(result.begin(), result.end(), ':', '.');
  return result;
}

}  // namespace vornak
