/*
 * Converts version triples between text, two packed 32-bit layouts and separate fields, and serves
 * the version of this build. The build's text is parsed once into a static triple, from which the
 * short release text and the text with the commit hash are made.
 */
#include "utils/version/version_triple.hpp"

#include <vector>

#include <boost/algorithm/string/split.hpp>
#include <boost/lexical_cast.hpp>

#include "build_info.hpp"
#include "foundation/never_destroyed.hpp"

namespace vornak {

VersionTriple::VersionTriple(const std::string& text) {
  std::vector<std::string> parts;
  boost::algorithm::split(parts, text, [](char c) { return c == '.'; });
  // Parsed into locals first, so that a bad part leaves all members at zero: "24.x" gives 0.0.0,
  // not 24.0.0. Missing parts stay 0.
  std::uint64_t fields[3] = {0, 0, 0};
  for (std::size_t i = 0; i < parts.size() && i < 3; ++i) {
    if (!boost::conversion::try_lexical_convert(parts[i], fields[i])) {
      return;
    }
  }
  major_ = fields[0];
  minor_ = fields[1];
  revision_ = fields[2];
}

VersionTriple VersionTriple::fromDecimal(std::uint32_t packed) {
  // 240112345 gives 24, then 2401 % 100 = 1, then 12345. The first remainder matters as well,
  // since 32 bits reach 429 there.
  return {packed / 10000000 % 100, packed / 100000 % 100, packed % 100000};
}

VersionTriple VersionTriple::fromBinary(std::uint32_t packed) {
  return {packed >> 24, (packed >> 16) & 0xFF, packed & 0xFFFF};
}

std::uint32_t asDecimal(const VersionTriple& version) {
  // The largest result is 999999999, which fits in 32 bits.
  return static_cast<std::uint32_t>(version.major() % 100) * 10000000 +
         static_cast<std::uint32_t>(version.minor() % 100) * 100000 +
         static_cast<std::uint32_t>(version.revision() % 100000);
}

std::uint32_t asBinary(const VersionTriple& version) {
  // The major needs no mask: the cast drops everything above its low 8 bits.
  return static_cast<std::uint32_t>(version.major() << 24) |
         static_cast<std::uint32_t>((version.minor() & 0xFF) << 16) |
         static_cast<std::uint32_t>(version.revision() & 0xFFFF);
}

// A genuine 0.0.0 cannot be told from an unset version.
bool isSet(const VersionTriple& version) { return version != VersionTriple(); }

std::string toString(const VersionTriple& version) {
  return std::to_string(version.major()) + "." + std::to_string(version.minor()) + "." +
         std::to_string(version.revision());
}

std::ostream& operator<<(std::ostream& out, const VersionTriple& version) {
  return out << toString(version);
}

VersionTriple getKestroVersionTriple() {
  static const VersionTriple version(build::version);
  return version;
}

const std::string& getKestroReleaseVersion() {
  static const auto& text = neverDestroyed<std::string>([] {
    const VersionTriple release = getKestroVersionTriple();
    return std::to_string(release.major()) + "." + std::to_string(release.minor());
  }());
  return text;
}

std::string getVersionPlusCommitHash() {
  return toString(getKestroVersionTriple()) + " (" + std::string(build::commitHash).substr(0, 12) +
         ")";
}

}  // namespace vornak
