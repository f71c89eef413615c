/*
 * Pins down how raw text becomes a canonical node path, which text is refused, and how
 * comma-separated lists apply the same rules piece by piece. Accepted input is compared through
 * its normalised text, refused input through the message and code of the thrown exception. Silent
 * corrections are told apart from logged ones, so a log capture has to exist before the path is
 * built.
 */
#include "nodes/paths_and_props/node_path.hpp"

#include <gtest/gtest.h>

#include "support/console_log_capture.hpp"
#include "foundation/Exception.hpp"

namespace vornak {
namespace {

struct NormalisedCase {
  const char* input;
  const char* expected;
  // Expected matches for "Paths should" in the log. "dev1234/demods/0/sample/" lacks the leading
  // slash and has a trailing one, which makes 2; lower-casing "/DEV1234/Demods/0/Sample" counts 0.
  int debugRecords;
};

TEST(NodePath, normalises_case_and_slashes_and_logs_each_correction) {
  const NormalisedCase cases[] = {
      {"/DEV1234/Demods/0/Sample", "/dev1234/demods/0/sample", 0},
      {"dev1234/demods/0/sample/", "/dev1234/demods/0/sample", 2},
      {"", "/", 1},
      {"/", "/", 0},
      {"*", "*", 0},
      {"*/x", "/*/x", 1},
      {"/dev1234/demods/0/sample.x", "/dev1234/demods/0/sample.x", 0},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case keeps the counts from adding up over the loop.
    test::LogCapture log;
    NodePath path{c.input};
    EXPECT_EQ(path.string(), c.expected) << c.input;
    EXPECT_EQ(static_cast<int>(log.count("Paths should")), c.debugRecords) << c.input;
  }
}

TEST(NodePath, rejects_forbidden_characters_naming_the_first_one) {
  // The messages quote the lower-cased path: "/A?//" appears as "/a?//", and '?' at index 2 is
  // named ahead of "//" at index 3. For a two-byte UTF-8 character the first byte alone is named.
  const std::pair<const char*, const char*> cases[] = {
      {"/dev1234//demods", "Path: '/dev1234//demods' is an illegal node path. '//' is disallowed."},
      {"/dev1234/a b", "Path: '/dev1234/a b' is an illegal node path. ' ' is disallowed."},
      {"/dev1234/demods/-1", "Path: '/dev1234/demods/-1' is an illegal node path. '-' is disallowed."},
      {"/A?//", "Path: '/a?//' is an illegal node path. '?' is disallowed."},
      {"/caf\xc3\xa9", "Path: '/caf\xc3\xa9' is an illegal node path. '\xc3' is disallowed."},
  };
  for (const auto& [input, message] : cases) {
    try {
      NodePath path{input};
      ADD_FAILURE() << "accepted " << input;
    } catch (const QVIllegalPathException& e) {
      EXPECT_EQ(std::string(e.what()), message);
      EXPECT_EQ(e.code(), QV_ERROR_GENERAL);
    }
  }
}

TEST(NodePath, rejects_dots_outside_the_last_component) {
  try {
    // The message shows a leading slash the input lacks, so the path is normalised before its dots
    // are checked.
    NodePath path{"dev1234/demods/0.5/rate"};
    ADD_FAILURE();
  } catch (const QVIllegalPathException& e) {
    EXPECT_STREQ(e.what(),
                 "Path: '/dev1234/demods/0.5/rate' is an illegal node path: Dots are only allowed "
                 "in leaf nodes");
  }
}

TEST(NodePath, orders_and_compares_by_text) {
  EXPECT_TRUE(NodePath("/a") < NodePath("/a/b"));
  EXPECT_TRUE(NodePath("/a/b") < NodePath("/b"));
  EXPECT_EQ(NodePath("/A"), NodePath("a"));
}

TEST(NodePaths, splits_expressions_at_commas_keeping_empty_pieces) {
  struct Case {
    const char* expression;
    std::vector<std::string> paths;
    const char* joined;
  };
  // An empty piece becomes the root path, so n commas give n + 1 paths: "," yields two.
  const Case cases[] = {
      {"/dev1234/a,/dev1234/b", {"/dev1234/a", "/dev1234/b"}, "/dev1234/a,/dev1234/b"},
      {"A,B", {"/a", "/b"}, "/a,/b"},
      {"/a,,/b", {"/a", "/", "/b"}, "/a,/,/b"},
      {"", {"/"}, "/"},
      {",", {"/", "/"}, "/,/"},
  };
  for (const auto& c : cases) {
    NodePaths paths{std::string(c.expression)};
    std::vector<std::string> texts;
    for (const auto& p : paths) texts.push_back(p.string());
    EXPECT_EQ(texts, c.paths) << c.expression;
    EXPECT_EQ(paths.asString(), c.joined) << c.expression;
  }
}

TEST(NodePaths, a_bad_piece_fails_the_whole_list) {
  // Pieces are not trimmed. The second one is " /b", and its blank is illegal.
  EXPECT_THROW(NodePaths("/a, /b"), QVIllegalPathException);
  EXPECT_THROW(NodePaths(std::vector<std::string>{"/a", "/b c"}), QVIllegalPathException);
}

TEST(NodePaths, empty_list_joins_to_root) {
  // An empty vector holds no paths, unlike the empty expression, which holds one; both still join
  // to "/".
  NodePaths paths{std::vector<NodePath>{}};
  EXPECT_EQ(paths.begin(), paths.end());
  EXPECT_EQ(paths.asString(), "/");
  EXPECT_EQ(NodePaths(NodePath("/x")).asString(), "/x");
}

}  // namespace
}  // namespace vornak
