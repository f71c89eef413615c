/*
 * Checks the text helpers used around node paths: address and conflict messages, the wrapping of
 * labelled descriptions, and the filling in of $name$ markers. Messages are compared literally, so
 * a change of wording has to be made here too. Two wrapping tests undo the line breaks and compare
 * with the input, which shows that no word is lost wherever the breaks fall. Marker bindings
 * persist from one expansion to the next until they are replaced or cleared.
 */
#include <string>

#include <gtest/gtest.h>

#include "nodes/paths_and_props/node_texts.hpp"
#include "nodes/paths_and_props/pather.hpp"

namespace vornak {
namespace {

TEST(NodeTexts, node_addresses_are_zero_padded_lower_case_hex) {
  EXPECT_EQ(formatNodeAddress(0xDEADBEEF), "0xdeadbeef");
  EXPECT_EQ(formatNodeAddress(0), "0x00000000");
  EXPECT_EQ(formatNodeAddress(0x1234), "0x00001234");
}

TEST(NodeTexts, duplicate_node_messages_show_normalized_paths) {
  // These messages show the path in upper case, with a leading slash added and the trailing one
  // removed: "dev1/x/" becomes "/DEV1/X".
  EXPECT_EQ(duplicateNodeErrorMessage("dev1/x/", 0x10),
            "The node with the path '/DEV1/X' and address 0x00000010 has already been assigned.");
  EXPECT_EQ(duplicateNodePathErrorMessage("/a", 1, 2),
            "Cannot assign a node with address 0x00000001 to the occupied path '/A' using address "
            "0x00000002");
  EXPECT_EQ(duplicateNodeAddressErrorMessage("/a", 1, "/b"),
            "Cannnot assign a node with the path '/A' to the already occupied address 0x00000001 "
            "with path '/B'. Please make sure that the firmware installed on the device is "
            "compatible with this Kestro version.");
}

TEST(LimitTextWidth, breaks_at_the_last_blank_before_the_first_blank_beyond_the_width) {
  const std::string longWord(200, 'x');
  EXPECT_EQ(limitTextWidth(longWord, 10, 0, ""), longWord);
  // The blanks are at 4, 9 and 14. The one at 14 is the first beyond width 10, so the break
  // replaces the one at 9.
  EXPECT_EQ(limitTextWidth("aaaa bbbb cccc dddd", 10, 0, ""), "aaaa bbbb\ncccc dddd");
  // With blanks at 4 and 9 alone, none lies beyond the width, so the text stays on one line
  // although it is 14 characters long.
  EXPECT_EQ(limitTextWidth("aaaa bbbb cccc", 10, 0, ""), "aaaa bbbb cccc");
}

TEST(LimitTextWidth, labels_choose_their_separator_by_keyword_list) {
  // Text that begins with quoted keywords is joined to its label by " = ", other text by ": ".
  EXPECT_EQ(limitTextWidth("\"on\": Enabled", 80, 2, "1"), "  1 = \"on\": Enabled");
  EXPECT_EQ(limitTextWidth("\"on\", \"off\": x\ny", 80, 2, "1"), "  1 = \"on\", \"off\": x\ny");
  EXPECT_EQ(limitTextWidth("Enabled", 80, 2, "1"), "  1: Enabled");
}

TEST(LimitTextWidth, continuation_lines_are_indented_past_the_label) {
  const std::string sentence =
      "The quick brown fox jumps over the lazy dog and keeps running through the forest "
      "until the evening comes and the sun sets behind the hills";
  const std::string wrapped = limitTextWidth(sentence, 40, 2, "label");
  ASSERT_NE(wrapped.find('\n'), std::string::npos);
  EXPECT_EQ(wrapped.rfind("  label: The quick", 0), 0u);
  std::string unwrapped;
  std::size_t start = 0;
  while (true) {
    const auto end = wrapped.find('\n', start);
    std::string line = wrapped.substr(start, end == std::string::npos ? end : end - start);
    if (start != 0) {
      // 9 is the indent of 2, the 5 letters of "label" and the 2 characters of ": ". The check
      // must stop the test on failure, because line[9] and substr(9) below rely on that length.
      ASSERT_EQ(line.rfind(std::string(9, ' '), 0), 0u) << line;
      ASSERT_NE(line[9], ' ') << line;
      line = " " + line.substr(9);  // the break replaced one blank
    }
    unwrapped += line;
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  EXPECT_EQ(unwrapped, "  label: " + sentence);
}

// A continuation indent and the word after it that do not fit the width once made the wrapping
// break inside the indent it had just inserted, for ever. Each break uses up one blank of the
// text now, whatever the label's length.
TEST(LimitTextWidth, labels_as_wide_as_the_width_or_wider_still_end) {
  // The prefix is the label plus 4 characters, so 76 fills the width of 80 exactly; the
  // neighbouring lengths fall just beyond it.
  for (const std::size_t labelLength : {1, 37, 60, 76, 77, 78, 80, 81, 200}) {
    for (const std::size_t wordLength : {1, 39, 90}) {
      SCOPED_TRACE(std::to_string(labelLength) + " " + std::to_string(wordLength));
      const std::string label(labelLength, 'k');
      const std::string text = "a " + std::string(wordLength, 'w') + " b c d e f g h i j k l m n o p q r s t";
      const std::string wrapped = limitTextWidth(text, 80, 2, label);
      // The same sum as above: 2 for the indent and 2 for ": ", plus the label itself.
      const std::string lineBreak = "\n" + std::string(labelLength + 4, ' ');
      std::string unwrapped = wrapped;
      for (auto at = unwrapped.find(lineBreak); at != std::string::npos; at = unwrapped.find(lineBreak, at + 1)) {
        unwrapped.replace(at, lineBreak.size(), " ");
      }
      EXPECT_EQ(unwrapped, "  " + label + ": " + text);
    }
  }
}

TEST(Pather, expands_bound_markers_and_keeps_unbound_ones) {
  Pather pather("device", "dev1234");
  EXPECT_EQ(pather.str("/$device$/sigins/0/on"), "/dev1234/sigins/0/on");
  EXPECT_EQ(pather.str("/$device$/demods/$index$/rate"), "/dev1234/demods/$index$/rate");
  EXPECT_EQ(pather.str("/dev1/plain"), "/dev1/plain");
  // A single dollar or an empty name between two dollars is no marker and stays as it is.
  EXPECT_EQ(pather.str("x$y"), "x$y");
  EXPECT_EQ(pather.str("$$"), "$$");
  EXPECT_EQ(pather.str(""), "");
  EXPECT_EQ(pather.str(), "");
}

TEST(Pather, marker_syntax_is_non_greedy_from_the_first_dollar) {
  Pather pather("a", "A");
  pather.arg("b", "B");
  pather.arg("$a", "D");
  EXPECT_EQ(pather.str("$a$$b$"), "AB");
  // Matching starts at the first dollar and a name needs at least one character, so the name here
  // is "$a", bound to "D", and not "a" after a literal dollar.
  EXPECT_EQ(pather.str("$$a$"), "D");
  pather.arg("a", "$b$");
  // b is still bound to "B", yet the inserted "$b$" is not expanded again, so a value cannot set
  // off further replacements.
  EXPECT_EQ(pather.str("/$a$/"), "/$b$/") << "values are inserted literally";
}

TEST(Pather, rebinding_replaces_and_clear_forgets) {
  Pather pather("device", "dev1");
  pather.arg("device", "dev2");
  EXPECT_EQ(pather.str("$device$"), "dev2");
  pather.clear();
  // An unbound marker is left in the text and not replaced by nothing.
  EXPECT_EQ(pather.str("$device$"), "$device$");
}

TEST(Pather, integer_values_bind_their_decimal_text) {
  EXPECT_EQ(Pather("index", 3).str("$index$"), "3");
  EXPECT_EQ(Pather("index", -4LL).str("$index$"), "-4");
  // The largest 64-bit unsigned value would come out as -1 if it passed through a signed type of
  // the same width.
  EXPECT_EQ(Pather("index", 18446744073709551615UL).str("$index$"), "18446744073709551615");
  EXPECT_EQ(Pather("name", std::string("x")).str("$name$"), "x");
}

}  // namespace
}  // namespace vornak
