#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "build_info.hpp"
#include "utils/version/sem_ver.hpp"
#include "utils/version/version_triple.hpp"

namespace vornak {
namespace {

TEST(VersionTriple, parses_up_to_three_numeric_parts) {
  struct Case {
    const char* text;
    VersionTriple expected;
  };
  const Case cases[] = {
      {"24.1", {24, 1, 0}},
      {"24", {24, 0, 0}},
      {"24.1.12345", {24, 1, 12345}},
      {"24.1.12345.7", {24, 1, 12345}},
      {"24.1.12345.x", {24, 1, 12345}},
      {"+3.2.1", {3, 2, 1}},
      {"-1.0.0", {18446744073709551615ULL, 0, 0}},
      {"", {}},
      {"v24.1", {}},
      {"24.x.1", {}},
      {"1..2", {}},
      {"24.1.", {}},
      {" 24.1", {}},
      {"24.1.12345-beta", {}},
      {"24.5e1", {}},
      {"99999999999999999999.1", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VersionTriple(std::string(c.text)), c.expected) << c.text;
  }
  EXPECT_FALSE(isSet(VersionTriple("24.1.12345-beta")));
  EXPECT_TRUE(isSet(VersionTriple("0.0.1")));
}

TEST(VersionTriple, packed_forms) {
  EXPECT_EQ(asDecimal(VersionTriple(24, 1, 12345)), 240112345u);
  EXPECT_EQ(asDecimal(VersionTriple(123, 4, 567890)), 230467890u);
  EXPECT_EQ(VersionTriple::fromDecimal(240112345), VersionTriple(24, 1, 12345));
  EXPECT_EQ(VersionTriple::fromDecimal(4294967295u), VersionTriple(29, 49, 67295));
  EXPECT_EQ(asBinary(VersionTriple(24, 1, 12345)), 0x18013039u);
  EXPECT_EQ(VersionTriple::fromBinary(0x18013039), VersionTriple(24, 1, 12345));
  EXPECT_EQ(asBinary(VersionTriple(300, 1, 1)) >> 24, 44u);
  EXPECT_EQ(asBinary(VersionTriple(1, 257, 65537)), 0x01010001u);
  for (const std::uint32_t packed : {0u, 0x18013039u, 0xFFFFFFFFu}) {
    EXPECT_EQ(asBinary(VersionTriple::fromBinary(packed)), packed);
  }
}

TEST(VersionTriple, ordering_and_text) {
  EXPECT_LT(VersionTriple(24, 0, 99999), VersionTriple(24, 1, 0));
  EXPECT_LT(VersionTriple(24, 1, 0), VersionTriple(24, 1, 1));
  EXPECT_LT(VersionTriple(23, 9, 9), VersionTriple(24, 0, 0));
  EXPECT_FALSE(VersionTriple(24, 1, 1) < VersionTriple(24, 1, 1));
  EXPECT_EQ(toString(VersionTriple(1, 2, 0)), "1.2.0");
  std::ostringstream out;
  out << VersionTriple(24, 1, 12345);
  EXPECT_EQ(out.str(), "24.1.12345");
}

TEST(VersionTriple, build_version_and_revision) {
  EXPECT_EQ(getKestroVersionTriple(), VersionTriple(std::string(build::version)));
  EXPECT_TRUE(isSet(getKestroVersionTriple()));
  const std::string text = getVersionPlusCommitHash();
  const std::string revision = std::string(build::commitHash).substr(0, 12);
  EXPECT_EQ(text, toString(getKestroVersionTriple()) + " (" + revision + ")");
}

TEST(SemVer, orders_signed_fields_and_prints) {
  EXPECT_LT((SemVer{-1, 5, 5}), (SemVer{0, 0, 0}));
  EXPECT_LT((SemVer{1, 2, 3}), (SemVer{1, 2, 4}));
  EXPECT_FALSE((SemVer{1, 2, 3}) < (SemVer{1, 2, 3}));
  EXPECT_EQ((SemVer{1, 2, 3}), (SemVer{1, 2, 3}));
  EXPECT_EQ(toString(SemVer{1, -2, 30}), "1.-2.30");
  EXPECT_EQ((SemVer{4, 5, 6}).patch(), 6);
}

}  // namespace
}  // namespace vornak
