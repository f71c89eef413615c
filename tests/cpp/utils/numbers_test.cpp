#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "utils/numbers/alphanum_compare.hpp"
#include "utils/numbers/format_double.hpp"
#include "utils/numbers/save_file_names.hpp"
#include "utils/numbers/si_prefix.hpp"

namespace vornak {
namespace {

TEST(SiPrefix, prefix_buckets_follow_the_truncated_decimal_exponent) {
  struct Case {
    double x;
    const char* letter;
    const char* power;
    double factor;
  };
  const Case cases[] = {
      {1500, "k", "e3", 1e-3},     {-1500, "k", "e3", 1e-3},    {0.5, "m", "e-3", 1e3},
      {0.001, "&#956;", "e-6", 1e6}, {0.0015, "m", "e-3", 1e3},  {1e19, "P", "e15", 1e-15},
      {1e15, "P", "e15", 1e-15},   {1e21, "Z", "e21", 1e-21},   {1e24, "Y", "e24", 1e-24},
      {1e300, "Y", "e24", 1e-24},  {1, "", "", 1},              {999, "", "", 1},
      {1e6, "M", "e6", 1e-6},      {2e10, "G", "e9", 1e-9},     {5e13, "T", "e12", 1e-12},
      {3e-7, "n", "e-9", 1e9},     {3e-10, "p", "e-12", 1e12},  {3e-13, "f", "e-15", 1e15},
      {3e-16, "a", "e-18", 1e18},  {3e-19, "z", "e-21", 1e21},  {3e-22, "y", "e-24", 1e24},
      {1e-300, "y", "e-24", 1e24},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(calculatePrefix(c.x, "V"), std::make_pair(std::string(c.letter), c.factor)) << c.x;
    EXPECT_EQ(calculatePrefix(c.x, "V&#178;"), std::make_pair(std::string(c.power), c.factor))
        << c.x;
    EXPECT_EQ(calculatePrefix(c.x, "s^-1").first, c.power) << c.x;
  }
  const double none[] = {0.0, -0.0, std::numeric_limits<double>::denorm_min(),
                         std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::infinity()};
  for (const double x : none) {
    EXPECT_EQ(calculatePrefix(x, "V"), std::make_pair(std::string(), 1.0)) << x;
  }
}

TEST(SiPrefix, prefix_values) {
  EXPECT_EQ(prefix2value("u"), std::make_pair(std::string("e-6"), 1e-6));
  EXPECT_EQ(prefix2value("&#956;"), std::make_pair(std::string("e-6"), 1e-6));
  EXPECT_EQ(prefix2value("k"), std::make_pair(std::string("e3"), 1e3));
  EXPECT_EQ(prefix2value("z"), std::make_pair(std::string("e-21"), 1e-21));
  for (const char* unknown : {"", "T", "P", "Y", "y", "K"}) {
    EXPECT_EQ(prefix2value(unknown), std::make_pair(std::string(), 1.0)) << unknown;
  }
}

TEST(SiPrefix, rendering_of_prefix_and_unit) {
  struct Case {
    const char* prefix;
    const char* unit;
    bool standalone;
    const char* expected;
  };
  const Case cases[] = {
      {"k", "V", false, "&#8201;kV"},
      {"k", "V", true, "kV"},
      {"k", "", true, "&#215;&#8201;1e3"},
      {"k", "", false, "&#8201;&#215;&#8201;1e3"},
      {"T", "", true, ""},
      {"", "", true, ""},
      {"", "", false, ""},
      {"e3", "V&#178;", true, "1e3&#8201;V&#178;"},
      {"e3", "V&#178;", false, "e3&#8201;V&#178;"},
      {"", "V&#178;", true, "V&#178;"},
      {"", "V&#178;", false, "&#8201;V&#178;"},
      {"", "V", false, "&#8201;V"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(renderPrefixUnit(c.prefix, c.unit, c.standalone), c.expected)
        << c.prefix << "|" << c.unit << "|" << c.standalone;
  }
}

TEST(FormatDouble, number_texts) {
  struct Case {
    double x;
    bool usePrefix;
    const char* unit;
    int precision;
    const char* number;
    const char* prefix;
  };
  const Case cases[] = {
      {std::nan(""), false, "V", 3, "           NaN", ""},
      {std::nan(""), true, "V", 3, "           NaN", ""},
      {2.5e-9, false, "V", 3, " 2.50000000e-9", ""},
      {1.5e11, false, "V", 3, " 1.50000000e11", ""},
      {-1.5e11, false, "V", 0, "-1.50000000e11", ""},
      {1e150, false, "V", 3, " 1.0000000e150", ""},
      {5e-50, false, "V", 3, " 5.0000000e-50", ""},
      {5e-200, false, "V", 3, " 5.000000e-200", ""},
      {0.0, false, "V", 3, "         0.000", ""},
      {12.5, false, "V", 2, "         12.50", ""},
      {1e6, false, "Hz", 3, " 1000000.000000000000", ""},
      {1500, true, "V", 3, "         1.500", "k"},
      {0.001, true, "V", 1, "        1000.0", "&#956;"},
      {std::numeric_limits<double>::infinity(), false, "V", 3, "           inf", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatDouble(c.x, c.usePrefix, c.unit, c.precision),
              std::make_pair(std::string(c.number), std::string(c.prefix)))
        << c.x;
  }
  const auto cut = formatDouble(1e10, false, "V", 40).first;
  EXPECT_EQ(cut.size(), 27u);
  EXPECT_EQ(cut, " 10000000000.00000000000000");
}

TEST(DoubleToString, one_curve_uses_one_format_per_point) {
  std::ostringstream out;
  double2String({{1, 2}, {3, 4.5}}, out, "%1%;%2%\n", std::locale::classic());
  EXPECT_EQ(out.str(), "1;2\n3;4.5\n");
}

TEST(DoubleToString, curves_side_by_side_follow_the_longest) {
  std::ostringstream out;
  const std::vector<std::vector<std::pair<double, double>>> columns = {
      {{1, 10}}, {{1, 20}, {2, 21}, {3, 22}}, {{7, 30}, {8, 31}}};
  double2String(columns, out, "%g", "%g", ",", "\n", std::locale::classic());
  EXPECT_EQ(out.str(), "1,10,20,30\n2,,21,31\n3,,22,\n");

  std::ostringstream single;
  double2String({{{1, 2}}}, single, "%g", "%g", "\t", "|", std::locale::classic());
  EXPECT_EQ(single.str(), "1\t2|");

  std::ostringstream none;
  double2String(std::vector<std::vector<std::pair<double, double>>>{}, none, "%g", "%g", ",",
                "\n", std::locale::classic());
  EXPECT_EQ(none.str(), "");
}

int sign(int v) { return (v > 0) - (v < 0); }

TEST(AlphanumCompare, orders_digit_runs_by_value) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  const Case cases[] = {
      {"dev2", "dev10", -1},
      {"a01", "a1", 0},
      {"abc", "ab", 1},
      {"a", "1", 1},
      {"", "", 0},
      {"", "a", -1},
      {"a", "", 1},
      {"A", "a", -1},
      {"a\xC3", "aa", -1},
      {"a1b", "a01b", 0},
      {"a1", "a1b", -1},
      {"x99999999999999999999", "x100000000000000000000", -1},
      {"x4294967296", "x0", 1},
      {"x18446744073709551617", "x1", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sign(alphanumCompare(c.a, c.b)), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(sign(alphanumCompare(c.b, c.a)), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(AlphanumCompare, is_a_strict_weak_ordering_with_huge_digit_runs) {
  std::mt19937 random(7);
  const std::vector<std::string> pieces = {"dev", "0", "00", "7", "4294967296", "4294967295",
                                           "18446744073709551616", "99999999999999999999999",
                                           "a", "_", "/", "\xC3"};
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> count(0, 4);
  std::vector<std::string> texts(300);
  for (auto& text : texts) {
    for (int i = count(random); i > 0; --i) {
      text += pieces[pick(random)];
    }
  }
  const auto less = [](const std::string& a, const std::string& b) {
    return alphanumCompare(a, b) < 0;
  };
  std::sort(texts.begin(), texts.end(), less);
  for (std::size_t i = 0; i + 1 < texts.size(); ++i) {
    ASSERT_FALSE(less(texts[i + 1], texts[i])) << texts[i] << " / " << texts[i + 1];
  }
  for (const auto& a : texts) {
    ASSERT_FALSE(less(a, a));
    for (const auto& b : texts) {
      ASSERT_EQ(sign(alphanumCompare(a, b)), -sign(alphanumCompare(b, a)));
    }
  }
}

TEST(SaveFileNames, names_from_paths_and_counters) {
  EXPECT_EQ(devicePathToFsName("/dev1234/demods/0/sample"), "dev1234_demods_0_sample");
  EXPECT_EQ(devicePathToFsName("//dev1/a.b/"), "dev1_a_b");
  EXPECT_EQ(makeSubDirectoryName("sweep", 7), "sweep_007");
  EXPECT_EQ(makeSubDirectoryName("sweep", 12345), "sweep_12345");
  EXPECT_EQ(makeFileName("sweep", 3, "csv"), "sweep_00003.csv");
  EXPECT_EQ(makeFileName("a&b<c", 0, "h5"), "a&amp;b&lt;c_00000.h5");
  EXPECT_EQ(makeFileName("a&amp;b", 1, "mat"), "a&amp;b_00001.mat");
}

}  // namespace
}  // namespace vornak
