#include "qvInterface/qvCore/command_log/script_literals.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace vornak::detail {
namespace {

using Cases = std::vector<std::pair<std::string, std::string>>;

TEST(ScriptLiterals, python_literal_escapes_what_would_end_or_break_it) {
  const Cases cases = {
      {"abc", "'abc'"},
      {"", "''"},
      {"it's", R"('it\'s')"},
      {R"(a\b)", R"('a\\b')"},
      {"a\nb\r\tc", R"('a\nb\r\tc')"},
      {std::string("\0\x01\x7f", 3), R"('\x00\x01\x7f')"},
      {"\xc3\xa9t\xc3\xa9", "'\xc3\xa9t\xc3\xa9'"},
      {"\xff\xc3", R"('\xff\xc3')"},
      {"\xed\xa0\x80", R"('\xed\xa0\x80')"},  // a surrogate is no valid UTF-8
      {"\"", "'\"'"},
  };
  for (const auto& [text, literal] : cases) {
    EXPECT_EQ(pythonStringLiteral(text), literal);
  }
}

TEST(ScriptLiterals, matlab_literal_doubles_quotes_and_concatenates_control_characters) {
  const Cases cases = {
      {"abc", "'abc'"},        {"", "''"},
      {"it's", "'it''s'"},     {"a\nb", "['a' char(10) 'b']"},
      {"\n", "[char(10)]"},    {"a\r\n", "['a' char(13) char(10)]"},
      {"\xff", "[char(255)]"}, {"\xc3\xa9", "'\xc3\xa9'"},
  };
  for (const auto& [text, literal] : cases) {
    EXPECT_EQ(matlabCharLiteral(text), literal);
  }
}

TEST(ScriptLiterals, csharp_literal_escapes_quotes_and_every_line_end) {
  const Cases cases = {
      {"abc", R"("abc")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {R"(a\b)", R"("a\\b")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("\0", 1), R"("\0")"},
      {"\x01"
       "A",
       R"("\u0001A")"},
      {"\xc2\x85|\xe2\x80\xa8|\xe2\x80\xa9", R"("\u0085|\u2028|\u2029")"},
      {"\xff", R"("\u00ff")"},
      {"\xc3\xa9", "\"\xc3\xa9\""},
  };
  for (const auto& [text, literal] : cases) {
    EXPECT_EQ(csharpStringLiteral(text), literal);
  }
}

TEST(ScriptLiterals, python_identifier_keeps_names_and_mends_others) {
  const Cases cases = {
      {"dev1234", "dev1234"}, {"DEV_12", "DEV_12"}, {"1dev", "_1dev"},
      {"dev-1", "dev_1"},     {"class", "class_"},  {"", "_"},
      {"a b", "a_b"},
  };
  for (const auto& [text, name] : cases) {
    EXPECT_EQ(pythonIdentifier(text), name);
  }
}

}  // namespace
}  // namespace vornak::detail
