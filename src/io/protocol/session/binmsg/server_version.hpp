#pragma once

#include <compare>
#include <cstdint>
#include <ostream>
#include <string>

namespace vornak::binmsg {

// A release as major.minor.revision, in the two packings the hello exchange uses.
struct Version {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t revision = 0;

  // As the greeting writes it: ((major × 100 + minor) × 100000 + revision).
  static Version fromDecimal(uint32_t n) {
    return {(n / 10000000) % 100, (n / 100000) % 100, n % 100000};
  }
  // As the client's reply writes it: major in the top byte, minor, then 16 bits of revision.
  static Version fromBinary(uint32_t n) { return {n >> 24, (n >> 16) & 0xFF, n & 0xFFFF}; }
  uint32_t asBinary() const noexcept {
    return static_cast<uint32_t>((major << 24) | ((minor & 0xFF) << 16) | (revision & 0xFFFF));
  }

  friend auto operator<=>(const Version&, const Version&) = default;
  std::string toString() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(revision);
  }
  friend std::ostream& operator<<(std::ostream& os, const Version& v) { return os << v.toString(); }
};

// This library's own release.
Version ownVersion();

}  // namespace vornak::binmsg
