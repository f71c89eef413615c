#include "nodes/paths_and_props/pather.hpp"

#include <algorithm>

#include <boost/regex.hpp>

#include "foundation/never_destroyed.hpp"

namespace vornak {

void Pather::arg(const std::string& name, const std::string& value) {
  std::string key = "$" + name + "$";
  const auto found = std::find_if(bindings_.begin(), bindings_.end(),
                                  [&key](const auto& binding) { return binding.first == key; });
  if (found != bindings_.end()) {
    found->second = value;
  } else {
    bindings_.emplace_back(std::move(key), value);
  }
}

std::string Pather::str(const std::string& pattern) const {
  static const auto& marker = neverDestroyed<boost::regex>(R"(\$.+?\$)", boost::regex::perl);
  std::string result;
  auto copiedUpTo = pattern.begin();
  for (boost::sregex_iterator it(pattern.begin(), pattern.end(), marker), end; it != end; ++it) {
    const auto& match = (*it)[0];
    result.append(copiedUpTo, match.first);
    const auto found =
        std::find_if(bindings_.begin(), bindings_.end(),
                     [&match](const auto& binding) { return binding.first == match.str(); });
    if (found != bindings_.end()) {
      result += found->second;
    } else {
      result.append(match.first, match.second);
    }
    copiedUpTo = match.second;
  }
  result.append(copiedUpTo, pattern.end());
  return result;
}

void Pather::clear() {
  bindings_.clear();
  pattern_.clear();
}

}  // namespace vornak
