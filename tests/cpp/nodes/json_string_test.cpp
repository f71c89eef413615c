#include "nodes/paths_and_props/json_string.hpp"

#include <sstream>
#include <string>
#include <vector>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

namespace vornak {
namespace {

TEST(JsonString, empty_object_merged_with_another_becomes_that_object) {
  JsonString merged;
  merged += JsonString("{\n \"/a\": {\"Type\": \"Double\"}\n}\n");
  EXPECT_EQ(merged.str(), "{\n \"/a\": {\"Type\": \"Double\"}\n}\n");
}

TEST(JsonString, merge_keeps_members_of_both_in_order_and_the_second_text_verbatim) {
  JsonString merged("{\n  \"/a\": {\n    \"x\": 1\n  }\n}\n");
  merged += JsonString("{\n  \"/b\": {\n    \"y\": 2\n  }\n}\n");
  EXPECT_EQ(merged.str(), "{\n  \"/a\": {\n    \"x\": 1\n  },\n  \"/b\": {\n    \"y\": 2\n  }\n}\n");
}

TEST(JsonString, default_object_is_brace_line_feed_brace_line_feed) {
  EXPECT_EQ(JsonString().str(), "{\n}\n");
}

// The member names of a JSON object text, in order; throws when the text is no valid JSON.
std::vector<std::string> memberNames(const JsonString& json) {
  boost::property_tree::ptree tree;
  std::istringstream text(json.str());
  boost::property_tree::read_json(text, tree);
  std::vector<std::string> names;
  for (const auto& [name, value] : tree) {
    names.push_back(name);
  }
  return names;
}

TEST(JsonString, merges_with_memberless_objects_and_plain_values_stay_valid_and_complete) {
  struct Case {
    const char* first;
    const char* second;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"{\n \"/a\": {\"x\": 1}\n}\n", "{\n}\n", {"/a"}},
      {"{\n \"/a\": {\"x\": 1}\n}\n", "{}", {"/a"}},
      {"{}", "{\"/b\": {\"y\": 2}}", {"/b"}},
      {"{\n}\n", "{\n}\n", {}},
      {"{\"/a\": 1}", "{\"/b\": \"two\"}", {"/a", "/b"}},
      {"{\"/a\": [1, 2]}\n", "  {\"/b\": {}}  ", {"/a", "/b"}},
      {"", "{\"/b\": 2}", {"/b"}},
  };
  for (const auto& c : cases) {
    JsonString merged(c.first);
    merged += JsonString(c.second);
    std::vector<std::string> names;
    ASSERT_NO_THROW(names = memberNames(merged)) << merged.str();
    EXPECT_EQ(names, c.names) << merged.str();
  }
}

}  // namespace
}  // namespace vornak
