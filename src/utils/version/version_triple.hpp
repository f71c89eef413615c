#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace vornak {

// A release or server version major.minor.revision. Packed into 32 bits for the C interface,
// compiled sequencer programs and the binary-message protocol.
class VersionTriple {
public:
  VersionTriple() = default;
  VersionTriple(std::uint64_t major, std::uint64_t minor, std::uint64_t revision)
      : major_(major), minor_(minor), revision_(revision) {}
  // Parses "24", "24.1" or "24.1.12345" (further parts are ignored). Malformed text gives
  // 0.0.0, which isSet reports as not set; never throws.
  explicit VersionTriple(const std::string& text);

  // From (major mod 100) * 10^7 + (minor mod 100) * 10^5 + (revision mod 10^5).
  static VersionTriple fromDecimal(std::uint32_t packed);
  // From major in bits 31..24, minor in 23..16, revision in 15..0.
  static VersionTriple fromBinary(std::uint32_t packed);

  std::uint64_t major() const noexcept { return major_; }
  std::uint64_t minor() const noexcept { return minor_; }
  std::uint64_t revision() const noexcept { return revision_; }

  friend bool operator==(const VersionTriple&, const VersionTriple&) = default;
  friend auto operator<=>(const VersionTriple&, const VersionTriple&) = default;

private:
  std::uint64_t major_ = 0;
  std::uint64_t minor_ = 0;
  std::uint64_t revision_ = 0;
};

// The packed forms cut each field to its width: 24.1.12345 packs to 240112345 and 0x18013039.
std::uint32_t asDecimal(const VersionTriple& version);
std::uint32_t asBinary(const VersionTriple& version);
bool isSet(const VersionTriple& version);
// "24.1.12345", without padding.
std::string toString(const VersionTriple& version);
std::ostream& operator<<(std::ostream& out, const VersionTriple& version);

// The release version of this build.
VersionTriple getKestroVersionTriple();
// The release as "major.minor" ("24.1"), made once: its address stays valid for the life of the
// library.
const std::string& getKestroReleaseVersion();
// The release version and the first 12 digits of the source revision: "24.1.12345 (0123456789ab)".
std::string getVersionPlusCommitHash();

}  // namespace vornak
