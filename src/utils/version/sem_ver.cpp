/*
 * Orders versions by their fields and prints them, the string form going through the stream
 * operator.
 */
#include "utils/version/sem_ver.hpp"

#include <sstream>
#include <tuple>

namespace vornak {

// The fields compare as numbers, so 1.9.0 is less than 1.10.0.
bool SemVer::operator<(const SemVer& other) const {
  return std::tie(major_, minor_, patch_) < std::tie(other.major_, other.minor_, other.patch_);
}

std::ostream& operator<<(std::ostream& out, const SemVer& version) {
  return out << version.major() << '.' << version.minor() << '.' << version.patch();
}

std::string toString(const SemVer& version) {
  std::ostringstream out;
  out << version;
  return out.str();
}

}  // namespace vornak
