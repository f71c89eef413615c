#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "utils/text/base64.hpp"
#include "utils/text/json_escape.hpp"
#include "utils/text/percent_encoding.hpp"
#include "utils/text/text_utils.hpp"
#include "utils/text/unit_text.hpp"
#include "utils/text/utf8.hpp"
#include "utils/text/xml_escape.hpp"

namespace vornak {
namespace {

using Cases = std::vector<std::pair<std::string, std::string>>;

std::string escaped(std::string text) {
  xmlEscapeCritical(text);
  return text;
}

TEST(XmlEscape, critical_characters_are_escaped_once) {
  const Cases cases = {
      {"a & b < c", "a &amp; b &lt; c"},
      {"&amp; &lt; &gt; &quot; &#65; &#x41;", "&amp; &lt; &gt; &quot; &#65; &#x41;"},
      {"&apos;", "&amp;apos;"},
      {"x > y \"q\" 'a'", "x &gt; y \"q\" 'a'"},
      {"&#X41; &#; &", "&amp;#X41; &amp;#; &amp;"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(escaped(input), expected) << input;
    EXPECT_EQ(escaped(escaped(input)), expected) << "not idempotent: " << input;
  }
}

TEST(XmlEscape, non_ascii_bytes_become_three_digit_references) {
  std::string text = "caf\xC3\xA9!";
  xmlEscapeUtf8Critical(text);
  EXPECT_EQ(text, "caf&#195;&#169;!");
  std::string high = "\x80\xFF";
  xmlEscapeUtf8Critical(high);
  EXPECT_EQ(high, "&#128;&#255;");
}

TEST(XmlUnescape, decodes_numeric_references_and_defuses_control_references) {
  const Cases cases = {
      {"&#65;&#x42;", "AB"},
      {"&#xD83D;&#xDE00;", "\xF0\x9F\x98\x80"},
      {"&#55357;&#56832;", "\xF0\x9F\x98\x80"},
      {"&#xD800;", "&amp;#xD800;"},
      {"&#xD800;x&#xDC00;", "&amp;#xD800;x&amp;#xDC00;"},
      {"&#xD800;x&#65;", "&amp;#xD800;xA"},
      {std::string("&#1;"), std::string("\x01")},
      {"&#38;#1;", "&amp;#1;"},
      {"&#38;#10;", "&amp;#10;"},
      {"&#38;#65;", "&#65;"},
      {"&#x110000;", ""},
      {"&#99999999999;", ""},
      {"&#X41;", "&#X41;"},
      {"&#xe9; &#8486;", "\xC3\xA9 \xE2\x84\xA6"},
      {"plain &amp; text", "plain &amp; text"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(xmlUnescapeCopy(input), expected) << input;
  }
  EXPECT_EQ(xmlUnescapeCopy("a&#0;b"), std::string("a\0b", 3));
}

TEST(Truncate, utf8_sequences_are_never_split) {
  struct Case {
    std::string text;
    std::size_t n;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a\xC3\xA9", 2, "a"},
      {"a\xC3\xA9", 3, "a\xC3\xA9"},
      {"a\xC3\xA9", 0, ""},
      {"\xF0\x9F\x98\x80z", 3, ""},
      {"\xF0\x9F\x98\x80z", 4, "\xF0\x9F\x98\x80"},
      {"\x80\x80\x80", 1, "\x80"},
      {"abc", 10, "abc"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    truncateUtf8Safe(text, c.n);
    EXPECT_EQ(text, c.expected) << c.n;
  }
}

TEST(Truncate, xml_references_are_never_split) {
  struct Case {
    std::string text;
    std::size_t n;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"x&amp;y", 5, "x"},         {"x&amp;y", 6, "x&amp;"},     {"a &amp; b&lt;", 3, "a "},
      {"a b&lt;c", 2, "a "},       {"a&#8201;b", 4, "a"},        {"a & b", 3, "a &"},
      {"x&#xE9;\xC3\xA9", 8, "x&#xE9;"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    truncateXmlSafe(text, c.n);
    EXPECT_EQ(text, c.expected) << c.text << " / " << c.n;
    EXPECT_LE(text.size(), c.n);
  }
}

TEST(Utf8, structural_validity) {
  EXPECT_TRUE(isValidUtf8(""));
  EXPECT_TRUE(isValidUtf8("a\xC3\xA9\xF0\x9F\x98\x80"));
  EXPECT_TRUE(isValidUtf8("\xC0\x80"));
  EXPECT_FALSE(isValidUtf8("\xC3"));
  EXPECT_FALSE(isValidUtf8("\x80"));
  EXPECT_FALSE(isValidUtf8("\xF8\x80\x80\x80\x80"));
  EXPECT_FALSE(isValidUtf8("\xE2\x84z"));
  EXPECT_TRUE(isPureAscii(""));
  EXPECT_TRUE(isPureAscii("abc\x7F"));
  EXPECT_FALSE(isPureAscii("\xC3\xA9"));
}

TEST(Utf8, each_maximal_ill_formed_subpart_becomes_one_replacement_character) {
  // Expected as Python's bytes.decode("utf-8", "replace") gives them.
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"caf\xE9", "caf" + r},                                             // stray lead byte
      {"\xE2\x82" "A", r + "A"},                                         // truncated sequence
      {"\xF0\x9F\x8E", r},                                             // truncated at the end
      {"\xC0\xAF", r + r},                                              // overlong form
      {"\xED\xA0\x80", r + r + r},                                     // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},                            // past U+10FFFF
      {"\x80\x80", r + r},                                              // stray continuations
      {"\xE2\x82\xAC\xF0\x9F\x8E\xB5", "\xE2\x82\xAC\xF0\x9F\x8E\xB5"},  // well-formed, kept
  };
  for (const auto& [raw, expected] : cases) {
    EXPECT_EQ(replaceIllFormedUtf8(raw), expected) << raw;
  }
}

TEST(Base64, encodes_with_padding) {
  const Cases cases = {{"", ""}, {"M", "TQ=="}, {"Ma", "TWE="}, {"Man", "TWFu"},
                       {std::string("\xFF\xFE\xFD\x00", 4), "//79AA=="}};
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(base64::encode(std::vector<unsigned char>(input.begin(), input.end())), expected);
  }
  const std::string zeros(4, '\0');
  EXPECT_EQ(base64::encode(std::vector<unsigned char>(zeros.begin(), zeros.end())), "AAAAAA==");
}

TEST(PercentEncoding, encodes_link_syntax_and_decodes_it_back) {
  EXPECT_EQ(linkToQuery("a b%c"), "a%20b%25c");
  EXPECT_EQ(queryToLink("a%20b%25c"), "a b%c");
  EXPECT_EQ(linkToQuery("\n\t\r \"#$%&+,/:;<=>?@[\\]^`{|}"),
            "%0A%09%0D%20%22%23%24%25%26%2B%2C%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D");
  EXPECT_EQ(linkToQuery("az-_.~!*'()\xC3\xA9"), "az-_.~!*'()\xC3\xA9");
  for (const char* unchanged : {"%zz", "100%", "%4", "%", "%%41"}) {
    EXPECT_EQ(queryToLink(unchanged), std::string(unchanged) == "%%41" ? "%A" : unchanged);
  }
  EXPECT_EQ(queryToLink("%41%6a%2F"), "Aj/");
}

TEST(PercentEncoding, round_trips_random_byte_strings) {
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> length(0, 64);
  for (int round = 0; round < 2000; ++round) {
    std::string text(length(random), '\0');
    for (auto& c : text) {
      c = static_cast<char>(byte(random));
    }
    ASSERT_EQ(queryToLink(linkToQuery(text)), text);
  }
}

TEST(JsonEscape, quotes_survive_xml_attribute_decoding) {
  const Cases cases = {
      {"say \"hi\"", "say \\&#0034;hi\\&#0034;"},
      {"a\\b", "a\\\\b"},
      {"l1\nl2\tx\r\b\f", "l1\\nl2\\tx\\r\\b\\f"},
      {"&quot;&#34;&#x0022;&#0034;&QUOT;", "\\&quot;\\&#34;\\&#x0022;\\&#0034;\\&QUOT;"},
      {"&#35;", "&#35;"},
  };
  for (const auto& [input, expected] : cases) {
    std::string text = input;
    escapeStringForJson(text);
    EXPECT_EQ(text, expected) << input;
  }
}

TEST(TextUtils, file_names_lose_path_syntax) {
  std::string name = "../a/b:c.txt";
  sanitizeFilename(name);
  EXPECT_EQ(name, "abc.txt");
  std::string windows = "..\\dir\\x:y";
  sanitizeFilename(windows);
  EXPECT_EQ(windows, "dirxy");
}

TEST(TextUtils, list_membership_trims_entries_and_ignores_case) {
  EXPECT_TRUE(isInList("Foo, bar ,baz", "BAR"));
  EXPECT_TRUE(isInList("Foo, bar ,baz", "foo"));
  EXPECT_FALSE(isInList("Foo, bar ,baz", " bar"));
  EXPECT_FALSE(isInList("", ""));
  EXPECT_FALSE(isInList("", "x"));
  EXPECT_FALSE(isInList("barx", "bar"));
  EXPECT_EQ(toCheckedString(nullptr), "");
  EXPECT_EQ(toCheckedString("abc"), "abc");
}

TEST(UnitText, entity_conversions) {
  EXPECT_EQ(entityNumberToTxt("10&#8201;&#956;V"), "10 uV");
  EXPECT_EQ(entityNumberToTxt("50&#8201;&#8486;"), "50 Ohm");
  EXPECT_EQ(entityNumberToTxt("m&#178;"), "m^2");
  EXPECT_EQ(entityNumberToTxt("&#8722;1&#215;&#43;&#60;&#62;&#38;&#179;&#937;"),
            "-1x+<>&^3&#937;");
  EXPECT_EQ(entityNameToNumber("5&deg;"), "5&#176;");
  EXPECT_EQ(entityNameToNumber("&amp;gt;"), "&#62;");
  EXPECT_EQ(entityNameToNumber("&Omega;&Theta;&plusmn;&lt;"), "&#937;&#952;&#177;&#60;");
}

TEST(UnitText, superscripts_and_subscripts) {
  EXPECT_EQ(toSuperscript("-1.5"), "&#8315;&#185;&#183;&#8309;");
  EXPECT_EQ(toSuperscript("x2"), "&#178;");
  EXPECT_EQ(toSuperscript("+0346789"),
            "&#8314;&#8304;&#179;&#8308;&#8310;&#8311;&#8312;&#8313;");
  EXPECT_EQ(toSubscript(-12), "&#8321;&#8322;");
  EXPECT_EQ(toSubscript("a0.9"), "&#8320;&#8329;");
}

TEST(UnitText, replace_unit_replaces_or_appends_and_drops_indices) {
  struct Case {
    const char* label;
    const char* oldUnit;
    const char* expected;
  };
  const Case cases[] = {
      {"Amplitude (V) [1]", "V", "Amplitude (mV)"},
      {"Amplitude [3]", "V", "Amplitude (mV)"},
      {"Phase (deg)", "V", "Phase (deg) (mV)"},
      {"Amplitude   (V) tail [1] [2]", "V", "Amplitude (mV) tail"},
      {"Power (V^2)", "V^2", "Power (mV)"},
      {"Odd (a\\E.b)", "a\\E.b", "Odd (mV)"},
      {"Odd (axb)", "a.b", "Odd (axb) (mV)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replaceUnit(c.label, c.oldUnit, "mV"), c.expected) << c.label;
  }
  EXPECT_EQ(replaceUnit("X (V)", "V", "$1\\"), "X ($1\\)");
}

}  // namespace
}  // namespace vornak
