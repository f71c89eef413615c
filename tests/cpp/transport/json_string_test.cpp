/*
 * Checks that merging JSON objects works on their text, keeping spacing and line feeds.
 */
#include "api/common/json_string.hpp"

#include <gtest/gtest.h>

namespace vornak {
namespace {

TEST(JsonString, empty_object_merged_with_another_becomes_that_object) {
  JsonString merged;
  merged += JsonString("{\n \"/a\": {\"Type\": \"Double\"}\n}\n");
  EXPECT_EQ(merged.str(), "{\n \"/a\": {\"Type\": \"Double\"}\n}\n");
}

// The first text's closing brace and the second's opening brace give way to a comma, leaving one
// object with one final line feed.
TEST(JsonString, merge_keeps_members_of_both_in_order_and_the_second_text_verbatim) {
  JsonString merged("{\n  \"/a\": {\n    \"x\": 1\n  }\n}\n");
  merged += JsonString("{\n  \"/b\": {\n    \"y\": 2\n  }\n}\n");
  EXPECT_EQ(merged.str(), "{\n  \"/a\": {\n    \"x\": 1\n  },\n  \"/b\": {\n    \"y\": 2\n  }\n}\n");
}

TEST(JsonString, default_object_is_brace_line_feed_brace_line_feed) {
  EXPECT_EQ(JsonString().str(), "{\n}\n");
}

}  // namespace
}  // namespace vornak
