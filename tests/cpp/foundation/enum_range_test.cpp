/*
 * Checks that integers become enum values only if they lie within the bits of the enum's largest
 * enumerator, and that others raise an invalid-argument exception. Numbers wider than 32 bits get
 * special attention, because cutting them could yield a valid value.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "foundation/enum_range.hpp"
#include "logging/severity.hpp"

namespace vornak {
namespace {

TEST(EnumRange, an_integer_becomes_an_enum_only_within_the_bits_of_its_largest_enumerator) {
  struct Case {
    int64_t number;
    bool level;    // QVAPIVersion_enum: 0 to 7
    bool element;  // QVVectorElementType_enum: 0 to 15
    bool result;   // QVResult_enum: 0 to 0xFFFF
  };
  // The limit is a bit range, not a list of enumerators, so each bound is one less than a power of
  // two. 0x100000001 would pass as 1 if only its low 32 bits were read.
  const Case cases[] = {
      {0, true, true, true},           {7, true, true, true},          {8, false, true, true},
      {15, false, true, true},         {16, false, false, true},       {0xFFFF, false, false, true},
      {0x10000, false, false, false},  {0x100000001, false, false, false}, {-1, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fitsEnum<QVAPIVersion_enum>(c.number), c.level) << c.number;
    EXPECT_EQ(fitsEnum<QVVectorElementType_enum>(c.number), c.element) << c.number;
    EXPECT_EQ(fitsEnum<QVResult_enum>(c.number), c.result) << c.number;
  }
}

TEST(EnumRange, an_integer_that_is_no_value_of_the_enum_is_refused_as_an_invalid_argument) {
  EXPECT_EQ(toEnum<QVAPIVersion_enum>(int64_t{6}, "API level"), QV_API_LEVEL6);
  try {
    toEnum<QVAPIVersion_enum>(int64_t{0x100000001}, "API level");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.code(), QV_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(e.what(), "API level 4294967297 is out of range (0 to 7).");
  }
  // What a C caller passed is read as its bits, not as the enum.
  const auto given = static_cast<QVAPIVersion_enum>(5);
  EXPECT_EQ(enumBits(given), 5);
}

TEST(EnumRange, a_severity_beyond_32_bits_is_refused_not_cut) {
  EXPECT_EQ(logging::toSeverityFromNumber(3), logging::Severity::status);
  try {
    // The shift binds tighter than the bitwise or, so this is 4294967299, whose low 32 bits are 3,
    // the number of the status severity accepted above.
    logging::toSeverityFromNumber(int64_t{1} << 32 | 3);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.code(), QV_ERROR_INVALID_ARGUMENT);
  }
}

}  // namespace
}  // namespace vornak
