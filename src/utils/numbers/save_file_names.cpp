#include "utils/numbers/save_file_names.hpp"

#include <algorithm>
#include <cstdio>

#include <boost/algorithm/string/trim.hpp>

#include "utils/text/xml_escape.hpp"

namespace vornak {
namespace {

// Bases may come from saved XML and are shown in XML again: normalise their escaping.
std::string escapedBase(std::string base) {
  xmlUnescape(base);
  xmlEscapeCritical(base);
  return base;
}

}  // namespace

std::string devicePathToFsName(std::string path) {
  boost::algorithm::trim_if(path, [](char c) { return c == '/'; });
  std::replace(path.begin(), path.end(), '/', '_');
  std::replace(path.begin(), path.end(), '.', '_');
  return path;
}

std::string makeSubDirectoryName(std::string base, unsigned long counter) {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "_%03lu", counter);
  return escapedBase(std::move(base)) + suffix;
}

std::string makeFileName(std::string base, unsigned long counter, const std::string& extension) {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "_%05lu.", counter);
  return escapedBase(std::move(base)) + suffix + extension;
}

}  // namespace vornak
