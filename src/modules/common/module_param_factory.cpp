/*
 * Normalises a caller's path by plain string edits, without checking that such a parameter exists.
 */
#include "modules/common/module_param_factory.hpp"

namespace vornak {

std::string getLocalPath(const std::string& moduleName, const std::string& path) {
  std::string local = path;
  const auto at = local.find(moduleName + "/");
  if (!moduleName.empty() && at != std::string::npos) {
    // With module "sweep", "/sweep/Grid/cols" becomes "/Grid/cols" here; the slash before the name
    // stays.
    local.erase(at, moduleName.size() + 1);
  }
  for (char& c : local) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  // An empty path ends up as "/".
  if (local.empty() || local.front() != '/') {
    local.insert(local.begin(), '/');
  }
  return local;
}

}  // namespace vornak
