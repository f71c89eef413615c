#include "nodes/paths_and_props/node_help.hpp"

#include <string>

#include <boost/property_tree/json_parser/error.hpp>
#include <boost/property_tree/exceptions.hpp>
#include <gtest/gtest.h>

namespace vornak::detail {
namespace {

std::string node(const std::string& path, const std::string& description,
                 const std::string& extra = "") {
  return "\"" + path + "\": {\"Node\": \"" + path + "\", \"Description\": \"" + description +
         "\", \"Properties\": \"Read, Write, Setting\", \"Type\": \"Double\", \"Unit\": \"1/s\"" +
         extra + "}";
}

TEST(NodeHelp, empty_listing_says_no_node_was_found) {
  EXPECT_EQ(nodeHelpFromJson(JsonString()), "\nNo corresponding node has been found. \n");
  EXPECT_EQ(nodeHelpFromJson(JsonString("{}")), "\nNo corresponding node has been found. \n");
}

TEST(NodeHelp, nodes_are_described_in_listing_order) {
  const JsonString json(("{" + node("/dev1234/demods/0/rate", "Sets the rate.") + ", " +
                         node("/dev1234/demods/0/order", "Filter order.") + "}")
                            .c_str());
  EXPECT_EQ(nodeHelpFromJson(json),
            "\n/dev1234/demods/0/rate\nSets the rate.\nProperties: Read, Write, Setting\n"
            "Type: Double\nUnit: 1/s\n"
            "\n/dev1234/demods/0/order\nFilter order.\nProperties: Read, Write, Setting\n"
            "Type: Double\nUnit: 1/s\n");
}

TEST(NodeHelp, options_are_listed_one_per_line_with_keyword_options_marked) {
  const std::string options =
      R"(, "Options": {"0": "Off", "1": "\"sigin0\", \"signal_input0\": Signal input 1."})";
  const JsonString json(
      ("{" + node("/dev1234/demods/0/adcselect", "Input.", options) + "}").c_str());
  EXPECT_EQ(nodeHelpFromJson(json),
            "\n/dev1234/demods/0/adcselect\nInput.\nProperties: Read, Write, Setting\n"
            "Type: Double\nUnit: 1/s\nOptions:\n"
            "  0: Off\n"
            "  1 = \"sigin0\", \"signal_input0\": Signal input 1.\n");
}

TEST(NodeHelp, empty_options_give_the_heading_alone) {
  const JsonString json(("{" + node("/a", "A.", R"(, "Options": {})") + "}").c_str());
  EXPECT_EQ(nodeHelpFromJson(json),
            "\n/a\nA.\nProperties: Read, Write, Setting\nType: Double\nUnit: 1/s\nOptions:\n");
}

TEST(NodeHelp, long_description_is_wrapped_at_blanks_and_long_option_indented) {
  std::string words;
  for (int i = 0; i < 10; ++i) {
    words += (i ? " " : "") + std::string("abcdefghi");
  }
  const std::string unbroken(120, 'x');
  const JsonString json(("{" + node("/a", words, R"(, "Options": {"7": ")" + words + "\"}") + ", " +
                         node("/b", unbroken) + "}")
                            .c_str());
  const auto help = nodeHelpFromJson(json);
  const std::string firstEight = words.substr(0, 79);
  EXPECT_NE(help.find("\n/a\n" + firstEight + "\nabcdefghi abcdefghi\n"), std::string::npos)
      << help;
  EXPECT_NE(help.find("Options:\n  7: abcdefghi"), std::string::npos) << help;
  EXPECT_NE(help.find("\n     abcdefghi"), std::string::npos) << help;  // key length + 4
  EXPECT_NE(help.find("\n/b\n" + unbroken + "\n"), std::string::npos) << help;
}

TEST(NodeHelp, a_reply_nested_beyond_any_listing_fails_cleanly) {
  for (const std::size_t depth : {std::size_t{65}, std::size_t{100000}}) {
    std::string nested = "{\"/a\": ";
    for (std::size_t k = 0; k < depth; ++k) nested += k % 2 ? "{\"k\": " : "[";
    for (std::size_t k = depth; k-- > 0;) nested += k % 2 ? "}" : "]";
    nested += "}";
    try {
      (void)nodeHelpFromJson(JsonString(nested));
      ADD_FAILURE() << "no error at depth " << depth;
    } catch (const boost::property_tree::json_parser::json_parser_error& e) {
      EXPECT_NE(std::string(e.what()).find("nested more than 64 levels deep"), std::string::npos) << e.what();
    }
  }
}

TEST(NodeHelp, incomplete_node_or_broken_json_fails_without_partial_text) {
  const JsonString missingUnit(
      R"({"/a": {"Description": "A.", "Properties": "Read", "Type": "Double"}})");
  try {
    (void)nodeHelpFromJson(missingUnit);
    FAIL() << "no error";
  } catch (const boost::property_tree::ptree_bad_path& e) {
    EXPECT_NE(std::string(e.what()).find("No such node (Unit)"), std::string::npos) << e.what();
  }
  EXPECT_THROW((void)nodeHelpFromJson(JsonString("{\"/a\": ")),
               boost::property_tree::json_parser::json_parser_error);
}

}  // namespace
}  // namespace vornak::detail
