#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <vector>

#include "logging/severity.hpp"

namespace vornak::logging {
namespace {

TEST(Severity, reads_names_and_single_digit_numerals) {
  const std::vector<std::pair<std::string, Severity>> cases = {
      {"0", Severity::trace},     {"3", Severity::status}, {"6", Severity::fatal},
      {"warning", Severity::warning}, {"trace", Severity::trace}, {"fatal", Severity::fatal},
  };
  for (const auto& [text, expected] : cases) {
    std::istringstream in(text);
    Severity s = Severity::debug;
    EXPECT_TRUE(in >> s) << text;
    EXPECT_EQ(s, expected) << text;
  }
}

TEST(Severity, bad_words_set_the_fail_state_and_leave_the_target_unchanged) {
  for (const std::string text : {"7", "Warning", "x", "10", "-1", ""}) {
    std::istringstream in(text);
    Severity s = Severity::error;
    EXPECT_FALSE(in >> s) << text;
    EXPECT_EQ(s, Severity::error) << text;
  }
}

TEST(Severity, conversions_throw_for_what_the_stream_operator_rejects) {
  EXPECT_THROW(toSeverityFromNumeral('7'), std::out_of_range);
  EXPECT_THROW(toSeverityFromNumeral('x'), std::invalid_argument);
  EXPECT_THROW(toSeverityFromName("Warning"), std::out_of_range);
}

TEST(Severity, values_without_a_name_print_as_nothing) {
  for (int value : {-1, 7, 1000}) {
    std::ostringstream out;
    out << "[" << static_cast<Severity>(value) << "]";
    EXPECT_EQ(out.str(), "[]");
    EXPECT_EQ(toString(static_cast<Severity>(value)), "");
  }
  EXPECT_EQ(toString(Severity::status), "status");
}

TEST(Severity, for_each_severity_visits_all_seven_in_numeral_order) {
  std::vector<std::pair<int, std::string>> seen;
  forEachSeverity([&](Severity s, std::string_view name) {
    seen.emplace_back(static_cast<int>(s), std::string(name));
  });
  const std::vector<std::pair<int, std::string>> expected = {
      {0, "trace"}, {1, "debug"}, {2, "info"}, {3, "status"},
      {4, "warning"}, {5, "error"}, {6, "fatal"}};
  EXPECT_EQ(seen, expected);
  EXPECT_THROW(forEachSeverity(nullptr), std::bad_function_call);
}

}  // namespace
}  // namespace vornak::logging
