#include "nodes/paths_and_props/node_path_strings.hpp"

#include <algorithm>
#include <string_view>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/replace.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "foundation/never_destroyed.hpp"

namespace vornak {
namespace {

// The shared expressions are also reachable through function-local statics so that code
// running during static initialisation of other files never sees them unbuilt.
const boost::regex& devicePathRegex() {
  static const auto& regex = neverDestroyed<boost::regex>("^/dev[0-9]+/", boost::regex::perl | boost::regex::icase);
  return regex;
}

const boost::regex& deviceOrServerPathRegex() {
  static const auto& regex =
      neverDestroyed<boost::regex>("^(/dev[0-9]+/|/qv/)", boost::regex::perl | boost::regex::icase);
  return regex;
}

bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void trimAsciiSpace(std::string& text) { boost::algorithm::trim_if(text, isAsciiSpace); }

}  // namespace

const boost::regex& isDevicePath = neverDestroyed<boost::regex>(devicePathRegex());
const boost::regex& isDeviceOrServerPath = neverDestroyed<boost::regex>(deviceOrServerPathRegex());

void normalizePath(std::string& path) {
  trimAsciiSpace(path);
  if (path.empty()) {
    return;
  }
  if (path.find_first_not_of('/') == std::string::npos) {
    path.clear();
    return;
  }
  if (path.front() != '/') {
    path.insert(path.begin(), '/');
  }
  if (path.back() == '/') {
    path.pop_back();
  }
  std::transform(path.begin(), path.end(), path.begin(), [](char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  });
}

std::string normalizeCopyPath(const std::string& path) {
  std::string copy = path;
  normalizePath(copy);
  return copy;
}

bool isValidPathExpression(const std::string& path) {
  std::string trimmed = path;
  trimAsciiSpace(trimmed);
  return std::all_of(trimmed.begin(), trimmed.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '/' || c == '_' || c == '*';
  });
}

bool isCommaSeparatedPathExpression(const std::string& path) {
  return path.find(',') != std::string::npos;
}

bool isWildcardPath(const std::string& path) { return path.find('*') != std::string::npos; }

bool isBlanketWildcard(const std::string& path) { return path == "*" || path == "/*"; }

bool isDeviceWildcard(const std::string& path) {
  static const auto& deviceWildcard = neverDestroyed<boost::regex>(R"(^\*$|^\/\*$|^\/[^\*]*\*[^\*]*\/)",
                                                                   boost::regex::perl);
  return boost::regex_search(path, deviceWildcard);
}

bool isWellFormedDeviceSerial(const std::string& text) {
  static const auto& serial = neverDestroyed<boost::regex>("dev[0-9]+", boost::regex::perl | boost::regex::icase);
  return boost::regex_match(text, serial);
}

bool isWellFormedDeviceList(const std::vector<std::string>& devices) {
  return std::all_of(devices.begin(), devices.end(), [](const std::string& device) {
    return isWellFormedDeviceSerial(boost::algorithm::trim_copy(device));
  });
}

bool isWellFormedDeviceList(const std::string& devices) {
  std::vector<std::string> list;
  splitNonEmpty(list, devices, boost::algorithm::is_any_of(","),
                boost::algorithm::token_compress_on);
  return isWellFormedDeviceList(list);
}

bool isAbsolutePath(const std::string& path) {
  return boost::regex_search(path, deviceOrServerPathRegex());
}

bool isQvPath(const std::string& path) {
  static const auto& qvPathRegex = neverDestroyed<boost::regex>("^/qv/", boost::regex::perl | boost::regex::icase);
  return boost::regex_search(path, qvPathRegex);
}

bool isRawPath(const std::string& path) {
  static const auto& rawPathRegex = neverDestroyed<boost::regex>("^/(dev[0-9]+|qv)/raw",
                                                                 boost::regex::perl | boost::regex::icase);
  return boost::regex_search(path, rawPathRegex);
}

bool isRawCalibrationPath(const std::string& path) {
  static const auto& rawPathRegex = neverDestroyed<boost::regex>("^/dev[0-9]+/raw/calibration",
                                                                 boost::regex::perl | boost::regex::icase);
  return boost::regex_search(path, rawPathRegex);
}

bool isNonZeroChannelPattern(const std::string& path) {
  static const auto& nonZeroChannelPattern = neverDestroyed<boost::regex>("/([1-9]{1,3})/{0,1}", boost::regex::perl);
  return boost::regex_search(path, nonZeroChannelPattern);
}

bool containsDemodsString(const std::string& path) {
  return boost::algorithm::icontains(path, "/demods/");
}

bool isBranch(const std::string& path, const boost::regex& branch) {
  return boost::regex_match(path, branch);
}

std::vector<std::string> splitPaths(const std::string& text) {
  std::vector<std::string> pieces;
  boost::algorithm::split(pieces, text, boost::algorithm::is_any_of(",\n"));
  std::vector<std::string> paths;
  for (auto& piece : pieces) {
    boost::algorithm::trim(piece);
    if (!piece.empty()) {
      paths.push_back(std::move(piece));
    }
  }
  return paths;
}

std::string extractDeviceName(const std::string& path) {
  if (path.empty()) {
    return path;
  }
  const auto end = path.find('/', 1);
  return path.substr(1, end == std::string::npos ? std::string::npos : end - 1);
}

std::string extractLast(const std::string& path) {
  const auto lastNonSpace = path.find_last_not_of(" \t\n\v\f\r");
  if (lastNonSpace == std::string::npos) {
    return {};
  }
  const std::string trimmed = path.substr(0, lastNonSpace + 1);
  const auto slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string getRelativePath(const std::string& path) {
  return boost::regex_replace(path, deviceOrServerPathRegex(), "");
}

std::string makeAbsolutePath(const std::string& device, const std::string& path) {
  if (!path.empty() && path.front() == '/') {
    return "/" + device + path;
  }
  return "/" + device + "/" + path;
}

void replaceDeviceId(std::string& path, const std::string& device) {
  const auto rest = path.empty() ? std::string::npos : path.find('/', 1);
  path = "/" + device + (rest == std::string::npos ? std::string() : path.substr(rest));
}

boost::regex makePathRegex(const std::string& path, bool recursive) {
  constexpr std::string_view component = R"([^\/]+)";
  std::string text = boost::algorithm::replace_all_copy(path, "*", component);
  if (recursive) {
    if (boost::algorithm::ends_with(text, component)) {
      text.replace(text.size() - component.size(), component.size(), ".*");
    } else {
      text += ".*";
    }
  }
  return boost::regex(text, boost::regex::perl | boost::regex::icase);
}

boost::regex makePathRegexReplaceDeviceWildcard(std::string path, const std::string& device,
                                                bool recursive) {
  static const auto& firstComponentWildcard = neverDestroyed<boost::regex>(R"(^\/[^\*\/]*\*[^\*\/]*\/)",
                                                                           boost::regex::perl);
  if (path == "*") {
    path = "/" + device + "/*";
  } else {
    // The device name is inserted literally, never read as format syntax.
    path = boost::regex_replace(path, firstComponentWildcard, "/" + device + "/",
                                boost::regex_constants::format_literal);
  }
  return makePathRegex(path, recursive);
}

}  // namespace vornak
