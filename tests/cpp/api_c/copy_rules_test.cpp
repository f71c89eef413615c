/*
 * Checks how text is copied into a caller's buffer: a failure code passes through, a null buffer
 * is refused, and a text that does not fit leaves the buffer untouched. The copyIfSpace overload
 * with a length output also reports the size needed, while the other fills the rest of the buffer
 * with NULs. Buffers are filled with 'y' beforehand to show what was written. The last test covers
 * the bounded length scan.
 */
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/c/copy_rules.hpp"

namespace vornak {
namespace {

TEST(SizedCopy, reports_the_needed_length_and_copies_only_when_it_fits) {
  struct Case {
    unsigned bufferSize;
    QVResult_enum result;
    std::string buffer;
  };
  const std::string text = "123456789";
  // Nine characters and the terminator need 10. Size 12 gives the same bytes as size 10, since
  // nothing is written behind the terminator; size 9 is one short.
  const std::vector<Case> cases = {
      {10, QV_INFO_SUCCESS, std::string("123456789\0yy", 12)},
      {12, QV_INFO_SUCCESS, std::string("123456789\0yy", 12)},
      {9, QV_ERROR_LENGTH, "yyyyyyyyyyyy"},
      {0, QV_ERROR_LENGTH, "yyyyyyyyyyyy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bufferSize);
    std::string buffer(12, 'y');
    unsigned length = 0;
    EXPECT_EQ(copyIfSpace(QV_INFO_SUCCESS, text, buffer.data(), c.bufferSize, length), c.result);
    // Set when the copy is refused too, so a caller can learn the size and try again.
    EXPECT_EQ(length, 10u);
    EXPECT_EQ(buffer, c.buffer);
  }
}

TEST(SizedCopy, passes_a_failure_through_and_refuses_a_null_buffer) {
  std::array<char, 8> buffer{'y'};
  unsigned length = 77;
  EXPECT_EQ(copyIfSpace(QV_ERROR_TIMEOUT, std::string("ab"), buffer.data(), 8, length),
            QV_ERROR_TIMEOUT);
  EXPECT_EQ(copyIfSpace(QV_INFO_SUCCESS, std::string("ab"), static_cast<char*>(nullptr), 8, length),
            QV_ERROR_INVALID_ARGUMENT);
  // Neither a failure passed in nor a null buffer touches the length.
  EXPECT_EQ(length, 77u);
  EXPECT_EQ(buffer[0], 'y');
}

TEST(SizedCopy, counts_wide_characters_not_bytes) {
  std::wstring buffer(4, L'y');
  unsigned length = 0;
  EXPECT_EQ(copyIfSpace(QV_INFO_SUCCESS, std::wstring(L"A\u20ACB"), buffer.data(), 4, length),
            QV_INFO_SUCCESS);
  // Three characters and the terminator fill the four elements exactly.
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(buffer, std::wstring(L"A\u20ACB\0", 4));
  EXPECT_EQ(copyIfSpace(QV_INFO_SUCCESS, std::wstring(L"ABCD"), buffer.data(), 4, length),
            QV_ERROR_LENGTH);
  EXPECT_EQ(length, 5u);
}

TEST(SizedCopy, fills_behind_an_embedded_nul_with_nuls) {
  std::string buffer(6, 'y');
  unsigned length = 0;
  EXPECT_EQ(copyIfSpace(QV_INFO_SUCCESS, std::string("a\0bc", 4), buffer.data(), 6, length),
            QV_INFO_SUCCESS);
  // The length counts all four characters and the terminator, but copying stops at the NUL at
  // index 1. Indexes 1 to 4 become NUL, so "bc" never arrives, and index 5 is left alone.
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(buffer, std::string("a\0\0\0\0y", 6));
}

TEST(BoundedCopy, needs_one_byte_more_than_the_text_and_writes_the_whole_buffer) {
  struct Case {
    unsigned bufferSize;
    QVResult_enum result;
    std::string buffer;
  };
  const std::string text = "123456789";
  const std::vector<Case> cases = {
      {12, QV_INFO_SUCCESS, std::string("123456789\0\0\0", 12)},
      {10, QV_INFO_SUCCESS, std::string("123456789\0yy", 12)},
      {9, QV_ERROR_LENGTH, "yyyyyyyyyyyy"},
      {0, QV_ERROR_LENGTH, "yyyyyyyyyyyy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bufferSize);
    std::string buffer(12, 'y');
    EXPECT_EQ(copyIfSpace(QV_INFO_SUCCESS, text, buffer.data(), c.bufferSize), c.result);
    EXPECT_EQ(buffer, c.buffer);
  }
  // The failure code wins over the null buffer.
  EXPECT_EQ(copyIfSpace(QV_ERROR_TIMEOUT, text, nullptr, 12), QV_ERROR_TIMEOUT);
  EXPECT_EQ(copyIfSpace(QV_INFO_SUCCESS, text, nullptr, 12), QV_ERROR_INVALID_ARGUMENT);
}

TEST(AsciizLenSafe, stops_at_the_first_nul_or_after_65536_bytes) {
  EXPECT_EQ(asciizLenSafe(""), 0u);
  EXPECT_EQ(asciizLenSafe("abc\0def"), 3u);
  // Exactly as long as the bound, so that a read past it would show under the sanitizers.
  const std::vector<char> unterminated(65536, 'x');
  EXPECT_EQ(asciizLenSafe(unterminated.data()), 65536u);
  std::vector<char> longer(70000, 'x');
  // Index 65535 is the last byte inside the bound, so this NUL is still found.
  longer[65535] = '\0';
  EXPECT_EQ(asciizLenSafe(longer.data()), 65535u);
}

}  // namespace
}  // namespace vornak
