/*
 * Checks how pathToBranch turns a slash-separated node path into the name and index steps that a
 * mattree walks. Two switches decide whether numeric parts become indices and whether dots become
 * underscores. The last test feeds the steps to a real tree, which ties the two together.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "qvInterface/qvCore/files/common/PathToBranch.hpp"
#include "qvInterface/qvCore/nodes/QvNode.hpp"

namespace vornak {
namespace {

using NodePtr = std::shared_ptr<QvNode>;
using Steps = std::deque<mattree<NodePtr>::keyindex>;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(PathToBranch, paths_split_into_named_and_indexed_steps) {
  struct Case {
    std::string path;
    bool indexNumbers;
    bool dotsToUnderscores;
    Steps expected;
  };
  // With indexNumbers on, a number becomes the index of the name that follows it: /demods/1/sample
  // gives sample at 1. A trailing number has no such name, so a step called value carries it. Of
  // several numbers in a row the last one counts, as /a/2/3/b gives b at 3. Empty parts from
  // doubled or outer slashes are skipped.
  const Case cases[] = {
      {"/dev1/demods/0/sample", true, true, {{"dev1", 0}, {"demods", 0}, {"sample", 0}}},
      {"/dev1/demods/1/sample", true, true, {{"dev1", 0}, {"demods", 0}, {"sample", 1}}},
      {"/dev1/sigouts/0/enables/3", true, true,
       {{"dev1", 0}, {"sigouts", 0}, {"enables", 0}, {"value", 3}}},
      {"/dev1/a.b", true, true, {{"dev1", 0}, {"a_b", 0}}},
      {"/dev1/demods/1/sample", false, false,
       {{"dev1", 0}, {"demods", 0}, {"1", 0}, {"sample", 0}}},
      {"/dev1/a.b", false, false, {{"dev1", 0}, {"a.b", 0}}},
      {"/dev1/a.b", false, true, {{"dev1", 0}, {"a_b", 0}}},
      {"/dev1/a.b/2", true, false, {{"dev1", 0}, {"a.b", 0}, {"value", 2}}},
      {"dev1//demods/", false, false, {{"dev1", 0}, {"demods", 0}}},
      {"/", true, true, {}},
      {"", true, true, {}},
      {"///", false, false, {}},
      {"/3/4", true, false, {{"value", 4}}},
      {"/a/2/3/b", true, false, {{"a", 0}, {"b", 3}}},
      {"/a/007/b", true, false, {{"a", 0}, {"b", 7}}},
      {"/a/18446744073709551615/b", true, false, {{"a", 0}, {"b", kMax}}},
      {"/a/2x/-1/+1", true, false, {{"a", 0}, {"2x", 0}, {"-1", 0}, {"+1", 0}}},
      // Superscript two (U+00B2) and Arabic-Indic three (U+0663) are no decimal digits here.
      {"/a/\xC2\xB2/\xD9\xA3", true, false, {{"a", 0}, {"\xC2\xB2", 0}, {"\xD9\xA3", 0}}},
      {"/a/99999999999999999999", false, false, {{"a", 0}, {"99999999999999999999", 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + (c.indexNumbers ? " indexed" : "") + (c.dotsToUnderscores ? " dots" : ""));
    EXPECT_EQ(pathToBranch<NodePtr>(c.path, c.indexNumbers, c.dotsToUnderscores), c.expected);
  }
}

TEST(PathToBranch, index_beyond_64_bits_is_out_of_range) {
  // This number is kMax + 1, the first that no longer fits. The limit applies only when numbers
  // are indices; as a name, any length is accepted.
  EXPECT_THROW(pathToBranch<NodePtr>("/a/18446744073709551616/b", true, false), std::out_of_range);
  EXPECT_THROW(pathToBranch<NodePtr>("/a/99999999999999999999", true, true), std::out_of_range);
}

TEST(PathToBranch, steps_walk_a_tree_of_either_pointer_type) {
  mattree<std::unique_ptr<QvNode>> root("root");
  const auto steps = pathToBranch<std::unique_ptr<QvNode>>("/dev1/sigouts/0/enables/3", true, true);
  auto& leaf = root(steps);
  EXPECT_EQ(&leaf, &root("dev1", 0)("sigouts", 0)("enables", 0)("value", 3));
  // Index 3 makes the field hold elements 0 to 3, so its count is 4.
  EXPECT_EQ(root("dev1", 0)("sigouts", 0)("enables", 0).children(),
            (mattree<std::unique_ptr<QvNode>>::FieldList{{"value", 4}}));
}

}  // namespace
}  // namespace vornak
