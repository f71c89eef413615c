/*
 * Checks both conversions between wide text and UTF-8. Towards UTF-8, values that are no Unicode
 * characters are dropped and the output is bounded in bytes; in the other direction malformed
 * bytes are dropped and the good characters around them are kept.
 */
#include <string>

#include <gtest/gtest.h>

#include "api/c/wide_text.hpp"

namespace vornak {
namespace {

TEST(WideText, wide_texts_become_utf8_without_surrogates_or_values_beyond_unicode) {
  // Needs a 32-bit wchar_t. Of the eight values before the terminator, 0x10FFFF, the highest code
  // point, stays as four bytes and 0x20AC as three.
  const wchar_t text[] = {L'A', static_cast<wchar_t>(0xD800), L'B', static_cast<wchar_t>(0xDFFF),
                          static_cast<wchar_t>(0x110000), static_cast<wchar_t>(-1),
                          static_cast<wchar_t>(0x10FFFF), static_cast<wchar_t>(0x20AC), 0};
  EXPECT_EQ(toBoundedUtf8(text), "AB\xF4\x8F\xBF\xBF\xE2\x82\xAC");
  EXPECT_EQ(toBoundedUtf8(L""), "");
}

TEST(WideText, utf8_is_cut_at_65536_bytes_without_splitting_a_character) {
  // U+20AC is three bytes: 21845 of them make 65535 bytes, and the next would cross the bound.
  const std::wstring euros(30000, static_cast<wchar_t>(0x20AC));
  const std::string utf8 = toBoundedUtf8(euros.c_str());
  EXPECT_EQ(utf8.size(), 65535u);
  EXPECT_EQ(utf8.substr(utf8.size() - 3), "\xE2\x82\xAC");

  const std::wstring letters(70000, L'a');
  // One-byte characters meet the bound exactly, so nothing is lost to rounding.
  EXPECT_EQ(toBoundedUtf8(letters.c_str()), std::string(65536, 'a'));
}

TEST(WideText, utf8_decodes_to_one_wide_character_per_code_point_dropping_bad_bytes) {
  struct Case {
    std::string utf8;
    std::wstring wide;
  };
  // The first literal is split because a hex escape takes in all hex digits that follow, and B is
  // one.
  const Case cases[] = {
      {"A\x80" "B", L"AB"},
      {"\xE2\x82\xAC\xF0\x9F\x98\x80", {static_cast<wchar_t>(0x20AC), static_cast<wchar_t>(0x1F600)}},
      {"x\xE2\x82", L"x"},             // incomplete at the end
      {"\xC0\xAF" "y", L"y"},          // overlong form
      {"\xED\xA0\x80z", L"z"},         // encoded surrogate
      {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toWide(c.utf8), c.wide) << c.utf8;
  }
}

}  // namespace
}  // namespace vornak
