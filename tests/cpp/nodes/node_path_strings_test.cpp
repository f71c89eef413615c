#include <string>
#include <vector>

#include <boost/algorithm/string/classification.hpp>
#include <gtest/gtest.h>

#include "nodes/paths_and_props/node_path_regex.hpp"
#include "nodes/paths_and_props/node_path_strings.hpp"
#include "nodes/paths_and_props/tokens_vector.hpp"

namespace vornak {
namespace {

TEST(NodePathStrings, normalize_trims_adds_root_drops_one_trailing_slash_and_upper_cases) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"   ", ""},
      {"///", ""},
      {" dev1/demods/ ", "/DEV1/DEMODS"},
      {"/dev1//x", "/DEV1//X"},
      {"/a//", "/A/"},
      {"\t/dev8/Sigins/0/on\n", "/DEV8/SIGINS/0/ON"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(normalizeCopyPath(input), expected) << '"' << input << '"';
    std::string inPlace = input;
    normalizePath(inPlace);
    EXPECT_EQ(inPlace, expected);
  }
}

TEST(NodePathStrings, path_expression_validity_ignores_outer_white_space_only) {
  EXPECT_TRUE(isValidPathExpression(""));
  EXPECT_TRUE(isValidPathExpression("  "));
  EXPECT_TRUE(isValidPathExpression(" /dev1/demods/*/sample "));
  EXPECT_FALSE(isValidPathExpression("/dev1/demods/0/sample.x"));
  EXPECT_FALSE(isValidPathExpression("/dev 1"));
  EXPECT_FALSE(isValidPathExpression("/dev1,/dev2"));
}

TEST(NodePathStrings, wildcard_kinds) {
  struct Case {
    const char* path;
    bool blanket;
    bool device;
  };
  const Case cases[] = {
      {"*", true, true},
      {"/*", true, true},
      {"/*/", false, true},
      {"**", false, false},
      {"/dev*/demods", false, true},
      {"/*/demods/0", false, true},
      {"/dev1/*/sample", false, true},
      {"/dev1/demods/*", false, false},
      {"dev*/x", false, false},
      {"/dev1/demods/0", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isBlanketWildcard(c.path), c.blanket) << c.path;
    EXPECT_EQ(isDeviceWildcard(c.path), c.device) << c.path;
  }
  EXPECT_TRUE(isWildcardPath("/dev1/*"));
  EXPECT_FALSE(isWildcardPath("/dev1"));
  EXPECT_TRUE(isCommaSeparatedPathExpression("/a,/b"));
}

TEST(NodePathStrings, device_serials_and_lists) {
  EXPECT_TRUE(isWellFormedDeviceSerial("DEV8"));
  EXPECT_TRUE(isWellFormedDeviceSerial("dev123"));
  EXPECT_FALSE(isWellFormedDeviceSerial(" dev1"));
  EXPECT_FALSE(isWellFormedDeviceSerial("dev"));
  EXPECT_FALSE(isWellFormedDeviceSerial("dev1x"));

  for (const char* good : {"dev1, DEV2", "dev1,,dev2", ""}) {
    EXPECT_TRUE(isWellFormedDeviceList(std::string(good))) << good;
  }
  for (const char* bad : {"dev1,", ",dev1", "dev1;dev2"}) {
    EXPECT_FALSE(isWellFormedDeviceList(std::string(bad))) << bad;
  }
  EXPECT_TRUE(isWellFormedDeviceList(std::vector<std::string>{}));
  EXPECT_TRUE(isWellFormedDeviceList(std::vector<std::string>{" dev1 ", "dev2"}));
}

TEST(NodePathStrings, root_and_branch_tests) {
  EXPECT_TRUE(isAbsolutePath("/dev8/demods"));
  EXPECT_TRUE(isAbsolutePath("/DEV8/demods"));
  EXPECT_TRUE(isAbsolutePath("/QV/about"));
  EXPECT_FALSE(isAbsolutePath("/dev/demods"));
  EXPECT_FALSE(isAbsolutePath("dev8/demods"));
  EXPECT_TRUE(isQvPath("/Qv/debug"));
  EXPECT_FALSE(isQvPath("/dev1/qv/"));
  EXPECT_TRUE(isRawPath("/dev1/raw/x"));
  EXPECT_TRUE(isRawPath("/QV/RAW"));
  EXPECT_FALSE(isRawPath("/dev1/demods/raw"));
  EXPECT_TRUE(isRawCalibrationPath("/dev1/Raw/Calibration/x"));
  EXPECT_FALSE(isRawCalibrationPath("/qv/raw/calibration"));
  EXPECT_TRUE(isNonZeroChannelPattern("/dev1/demods/3/sample"));
  EXPECT_FALSE(isNonZeroChannelPattern("/dev/demods/0/sample"));
  EXPECT_TRUE(containsDemodsString("/dev1/DEMODS/0"));
  EXPECT_FALSE(containsDemodsString("/dev1/demods"));
  EXPECT_TRUE(isBranch("/dev1/demods/0", boost::regex("/dev1/demods/[0-9]")));
  EXPECT_FALSE(isBranch("/dev1/demods/0/x", boost::regex("/dev1/demods/[0-9]")));
  EXPECT_TRUE(boost::regex_search("/Dev12/x", isDevicePath));
}

TEST(NodePathStrings, splitting) {
  EXPECT_EQ(splitPaths("a,\n b ,,c\n"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(splitPaths(" , \n").empty());

  std::vector<std::string> out{"stale"};
  EXPECT_TRUE(splitNonEmpty(out, "", boost::algorithm::is_any_of(","),
                            boost::algorithm::token_compress_on)
                  .empty());
  splitNonEmpty(out, "a,,b", boost::algorithm::is_any_of(","), boost::algorithm::token_compress_on);
  EXPECT_EQ(out, (std::vector<std::string>{"a", "b"}));
  splitNonEmpty(out, ",a", boost::algorithm::is_any_of(","), boost::algorithm::token_compress_on);
  EXPECT_EQ(out, (std::vector<std::string>{"", "a"}));
  splitNonEmpty(out, "a,,b", boost::algorithm::is_any_of(","),
                boost::algorithm::token_compress_off);
  EXPECT_EQ(out, (std::vector<std::string>{"a", "", "b"}));
}

TEST(NodePathStrings, extracting_components) {
  const std::vector<std::pair<std::string, std::string>> deviceNames = {
      {"", ""}, {"/", ""}, {"/dev8", "dev8"}, {"/dev8/demods", "dev8"}, {"dev8/x", "ev8"}};
  for (const auto& [path, expected] : deviceNames) {
    EXPECT_EQ(extractDeviceName(path), expected) << path;
  }
  const std::vector<std::pair<std::string, std::string>> lasts = {
      {"/dev1/demods/0/sample  ", "sample"}, {"sample", "sample"}, {"", ""},
      {"   ", ""},           {" sample", " sample"},  {"/dev1/", ""}};
  for (const auto& [path, expected] : lasts) {
    EXPECT_EQ(extractLast(path), expected) << '"' << path << '"';
  }
  EXPECT_EQ(getRelativePath("/DEV8/demods/0"), "demods/0");
  EXPECT_EQ(getRelativePath("/dev8/demods/0/rate"), "demods/0/rate");
  EXPECT_EQ(getRelativePath("/QV/about"), "about");
  EXPECT_EQ(getRelativePath("demods/0"), "demods/0");
}

TEST(NodePathStrings, combining) {
  EXPECT_EQ(makeAbsolutePath("dev8", "demods/0"), "/dev8/demods/0");
  EXPECT_EQ(makeAbsolutePath("dev8", "/demods/0"), "/dev8/demods/0");
  for (const auto& [path, expected] : std::vector<std::pair<std::string, std::string>>{
           {"/dev1/demods/0", "/dev2/demods/0"}, {"/dev1", "/dev2"}, {"", "/dev2"}}) {
    std::string p = path;
    replaceDeviceId(p, "dev2");
    EXPECT_EQ(p, expected);
  }
}

TEST(NodePathStrings, path_regex_expressions) {
  EXPECT_EQ(makePathRegex("/dev1/*", true).str(), "/dev1/.*");
  EXPECT_EQ(makePathRegex("/dev1/demods", true).str(), "/dev1/demods.*");
  EXPECT_EQ(makePathRegex("/dev1/*/sample", false).str(), R"(/dev1/[^\/]+/sample)");
  EXPECT_EQ(makePathRegexReplaceDeviceWildcard("*", "dev8", false).str(), R"(/dev8/[^\/]+)");
  EXPECT_EQ(makePathRegexReplaceDeviceWildcard("/dev*/demods/0", "dev8", false).str(),
            "/dev8/demods/0");
  // A device name is inserted as text, not as replacement syntax.
  EXPECT_EQ(makePathRegexReplaceDeviceWildcard("/*/x", "$&dev", false).str(), "/$&dev/x");

  const auto regex = makePathRegex("/DEV1/*/sample", false);
  EXPECT_TRUE(boost::regex_match("/dev1/demods/sample", regex));
  EXPECT_FALSE(boost::regex_match("/dev1/demods/0/sample", regex));
  EXPECT_THROW(makePathRegex("/dev1/(", false), boost::regex_error);
}

TEST(NodePathRegex, matches_the_node_and_everything_below_it) {
  const NodePathRegex demods("/dev1/demods/*");
  EXPECT_TRUE(demods.match("/DEV1/demods/0"));
  EXPECT_TRUE(demods.match("/dev1/demods/0/sample"));
  EXPECT_FALSE(demods.match("/dev1/demods"));
  EXPECT_FALSE(demods.match("/dev1/demodsX/0"));
  EXPECT_EQ(demods.regex().str(), "^(/dev1/demods/[^/]+)(/.*)?");

  EXPECT_EQ(NodePathRegex("/dev1/demods/*/sample").regex().str(),
            "^(/dev1/demods/[^/]+/sample)(/.*)?");
  const NodePathRegex inner("/dev1/dem*s/0");
  EXPECT_EQ(inner.regex().str(), "^(/dev1/dem[^/]*s/0)(/.*)?");
  EXPECT_TRUE(inner.match("/dev1/dems/0"));

  boost::smatch results;
  const std::string path = "/dev1/demods/3/sample";
  ASSERT_TRUE(demods.match(path, results));
  EXPECT_EQ(results[1].str(), "/dev1/demods/3");
  EXPECT_EQ(results[2].str(), "/sample");
}

TEST(NodePathRegex, empty_pattern_matches_empty_and_rooted_texts) {
  const NodePathRegex any("");
  EXPECT_TRUE(any.match(""));
  EXPECT_TRUE(any.match("/"));
  EXPECT_TRUE(any.match("/dev1/demods"));
  EXPECT_FALSE(any.match("dev1"));
}

TEST(NodePathRegex, leaves_compare_case_sensitively) {
  const NodePathRegex pattern("/dev1/demods/*/sample");
  EXPECT_TRUE(pattern.leavesMatch("/dev2/x/sample"));
  EXPECT_FALSE(pattern.leavesMatch("/dev1/demods/0/SAMPLE"));
}

TEST(TokensVector, chains_components_below_the_root) {
  const TokensVector root;
  const TokensVector dev(root, PathTokenView("dev1"));
  const TokensVector demods(dev, PathTokenView("demods"));
  EXPECT_EQ(root.size(), 0u);
  EXPECT_EQ(demods.size(), 2u);
  EXPECT_EQ(demods.asString(), "/dev1/demods");
  EXPECT_EQ(demods.lastToken(), PathToken("demods"));
  EXPECT_EQ(dev.asString(), "/dev1");
}

}  // namespace
}  // namespace vornak
