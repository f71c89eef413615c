#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_folder.hpp"
#include "utils/mem_file/read_mem_file.hpp"

namespace vornak {
namespace {

struct Loaded {
  QVResult_enum result;
  std::vector<unsigned char> bytes;
  int used;
};

Loaded load(const std::string& content, unsigned int size = 32) {
  test::TempFolder folder;
  const auto file = folder.write("program.mem", content);
  std::vector<char> buffer(size, '\x5A');
  Loaded loaded{QV_INFO_SUCCESS, {}, -1};
  loaded.result = readMEMFile(file.c_str(), buffer.data(), size, &loaded.used);
  loaded.bytes.assign(buffer.begin(), buffer.end());
  return loaded;
}

std::vector<unsigned char> bytes(std::initializer_list<int> values, std::size_t size = 32) {
  std::vector<unsigned char> result(size, 0);
  std::size_t i = 0;
  for (const int v : values) {
    result[i++] = static_cast<unsigned char>(v);
  }
  return result;
}

TEST(ReadMemFile, writes_tokens_big_endian_at_the_write_position) {
  struct Case {
    const char* content;
    std::vector<unsigned char> expected;
    int used;
  };
  const std::vector<Case> cases = {
      {"01 02 03\n", bytes({1, 2, 3}), 3},
      {"DEADBEEF ", bytes({0xDE, 0xAD, 0xBE, 0xEF}), 4},
      {"ABC\n", bytes({0x0A, 0xBC}), 2},
      {"123\r\n\t1234 ", bytes({0x01, 0x23, 0x12, 0x34}), 4},
      {"AA//comment\n", bytes({0xAA}), 1},
      {"AA/*x*/BB\n", bytes({0xAA, 0xBB}), 2},
      {"/*/11\n", bytes({0x11}), 1},
      {"/* a / * b */ 33\n", bytes({0x33}), 1},
      {"// only a comment", bytes({}), 0},
      {"", bytes({}), 0},
      {"@ 07\n", bytes({7}), 1},
  };
  for (const auto& c : cases) {
    const Loaded loaded = load(c.content);
    EXPECT_EQ(loaded.result, QV_INFO_SUCCESS) << c.content;
    EXPECT_EQ(loaded.bytes, c.expected) << c.content;
    EXPECT_EQ(loaded.used, c.used) << c.content;
  }
}

TEST(ReadMemFile, addresses_move_the_write_position_and_used_size_covers_gaps) {
  Loaded loaded = load("@10 AA\n");
  EXPECT_EQ(loaded.result, QV_INFO_SUCCESS);
  std::vector<unsigned char> expected(32, 0);
  expected[16] = 0xAA;
  EXPECT_EQ(loaded.bytes, expected);
  EXPECT_EQ(loaded.used, 17);

  loaded = load("@10 AA\n@0 BB\n");
  expected[0] = 0xBB;
  EXPECT_EQ(loaded.bytes, expected);
  EXPECT_EQ(loaded.used, 17);

  loaded = load("@1F 01 02\n");
  EXPECT_EQ(loaded.result, QV_ERROR_LENGTH);
  EXPECT_EQ(loaded.bytes[31], 1);
  EXPECT_EQ(loaded.used, 32);

  loaded = load("@100000000 05\n");
  EXPECT_EQ(loaded.result, QV_INFO_SUCCESS) << "addresses wrap modulo 2^32";
  EXPECT_EQ(loaded.bytes[0], 5);
}

TEST(ReadMemFile, a_last_token_without_white_space_is_still_written) {
  Loaded loaded = load("01 AA");
  EXPECT_EQ(loaded.result, QV_INFO_SUCCESS);
  EXPECT_EQ(loaded.bytes, bytes({1, 0xAA}));
  EXPECT_EQ(loaded.used, 2);

  loaded = load("01 02 03", 2);
  EXPECT_EQ(loaded.result, QV_ERROR_LENGTH) << "with the same bounds check";
  EXPECT_EQ(loaded.bytes, bytes({1, 2}, 2));

  loaded = load("AA @4");
  EXPECT_EQ(loaded.result, QV_INFO_SUCCESS);
  EXPECT_EQ(loaded.used, 1);
}

TEST(ReadMemFile, syntax_errors) {
  for (const char* content : {"0x12\n", "/ 12\n", "\f", "12,13\n", "@1G\n", "12g\n", "@@\n"}) {
    EXPECT_EQ(load(content).result, QV_ERROR_COMMAND) << content;
  }
  const Loaded partial = load("01 02 zz\n");
  EXPECT_EQ(partial.result, QV_ERROR_COMMAND);
  EXPECT_EQ(partial.bytes, bytes({1, 2}));
  EXPECT_EQ(partial.used, 2);
  // "/*/" is a whole comment, so what follows is data and the "*/" an error.
  const Loaded closed = load("/*/ 11 */22\n");
  EXPECT_EQ(closed.result, QV_ERROR_COMMAND);
  EXPECT_EQ(closed.bytes, bytes({0x11}));
}

TEST(ReadMemFile, overflow_keeps_what_fits) {
  const Loaded loaded = load("01 02 03\n", 2);
  EXPECT_EQ(loaded.result, QV_ERROR_LENGTH);
  EXPECT_EQ(loaded.bytes, bytes({1, 2}, 2));
  EXPECT_EQ(loaded.used, 2);
}

TEST(ReadMemFile, tokens_are_limited_to_4095_characters) {
  const std::string fits(4094, '0');
  Loaded loaded = load(fits + "11 ", 4096);
  EXPECT_EQ(loaded.result, QV_ERROR_LENGTH) << "4096 digits";
  loaded = load(std::string(4093, '0') + "11 ", 4096);
  EXPECT_EQ(loaded.result, QV_INFO_SUCCESS);
  EXPECT_EQ(loaded.used, 2048);
  EXPECT_EQ(loaded.bytes[2047], 0x11);
}

TEST(ReadMemFile, state_carries_across_read_blocks) {
  // A token and a comment that straddle the 4096-byte block boundary.
  std::string content(4094, ' ');
  content += "ABCD /";
  content += "* 77 */ 12\n";
  const Loaded loaded = load(content);
  EXPECT_EQ(loaded.result, QV_INFO_SUCCESS);
  EXPECT_EQ(loaded.bytes, bytes({0xAB, 0xCD, 0x12}));
}

TEST(ReadMemFile, missing_file_zero_fills_and_reports_a_file_error) {
  std::vector<char> buffer(8, '\x5A');
  int used = -1;
  EXPECT_EQ(readMEMFile("/nonexistent/vornak/program.mem", buffer.data(), 8, &used),
            QV_ERROR_FILE);
  EXPECT_EQ(buffer, std::vector<char>(8, 0));
  EXPECT_EQ(used, 0);
  EXPECT_EQ(readMEMFile(nullptr, buffer.data(), 8, nullptr), QV_ERROR_FILE);
}

TEST(ReadMemFile, used_size_and_buffer_may_be_absent) {
  test::TempFolder folder;
  const auto file = folder.write("p.mem", "01 02\n");
  std::vector<char> buffer(4);
  EXPECT_EQ(readMEMFile(file.c_str(), buffer.data(), 4, nullptr), QV_INFO_SUCCESS);
  EXPECT_EQ(buffer[1], 2);
  int used = -1;
  EXPECT_EQ(readMEMFile(file.c_str(), nullptr, 4, &used), QV_ERROR_LENGTH);
  EXPECT_EQ(used, 0);
}

}  // namespace
}  // namespace vornak
