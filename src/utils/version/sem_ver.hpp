#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace vornak {

// The version of the extra header of vector data records. A plain aggregate: its users fill
// the fields directly.
struct SemVer {
  std::int32_t major_;
  std::int32_t minor_;
  std::int32_t patch_;

  std::int32_t major() const noexcept { return major_; }
  std::int32_t minor() const noexcept { return minor_; }
  std::int32_t patch() const noexcept { return patch_; }

  bool operator==(const SemVer& other) const = default;
  // Major, then minor, then patch.
  bool operator<(const SemVer& other) const;
};

// "major.minor.patch" with the stream's integer formatting.
std::ostream& operator<<(std::ostream& out, const SemVer& version);
std::string toString(const SemVer& version);

}  // namespace vornak
