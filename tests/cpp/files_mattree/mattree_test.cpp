/*
 * Checks how mattree creates, marks, replaces and reads its branches. Looking up a missing element
 * creates it and sets kNewBranchMark on it; storing a value or adding a child clears the mark
 * there and on marked nodes directly above, while resize leaves marks alone. A branch that still
 * carries the mark counts as non-existent when its value or children are read. Most tests use
 * shared_ptr so that weak_ptr can show when a value is released, and the typed suite at the end
 * repeats storing and reading with unique_ptr.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "qvInterface/qvCore/files/common/Mattree.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "support/console_log_capture.hpp"

namespace vornak {
namespace {

using SharedTree = mattree<std::shared_ptr<QvNode>>;
using Fields = SharedTree::FieldList;

constexpr std::uint8_t kNew = SharedTree::kNewBranchMark;
const std::string kMissingBranch = "Field does not exist. Access to a non-existent branch of the tree.";
const std::string kEmptyField = "Empty field. Tried to read from an empty field.";

template <class Ptr>
Ptr nodeWithChunks(std::size_t chunks) {
  // Constructing from a raw pointer works for both shared_ptr and unique_ptr, which make_shared
  // would not.
  Ptr node(new qvData<CoreDouble>(false));
  node->growBy(chunks);
  return node;
}

// The message of the system exception that `action` throws, after checking its code.
template <class F>
std::string refusal(F&& action) {
  // Only Exception is caught here; another type, such as std::length_error, escapes and fails the
  // calling test.
  try {
    action();
  } catch (const Exception& e) {
    EXPECT_EQ(e.code(), QV_ERROR_GENERAL) << e.what();
    return e.what();
  }
  // FAIL() cannot be used in a function that returns a value, because it expands to a plain
  // return.
  ADD_FAILURE() << "nothing thrown";
  return {};
}

// Takes the element count from children() first, so the lookups stay within the field and do not
// create the elements they are meant to inspect. An absent field gives an empty list.
std::vector<std::uint8_t> elementFlags(SharedTree& tree, const std::string& field) {
  std::vector<std::uint8_t> flags;
  for (const auto& [name, count] : tree.children()) {
    if (name == field) {
      for (std::uint64_t i = 0; i < count; ++i) {
        flags.push_back(tree(field, i).flags());
      }
    }
  }
  return flags;
}

TEST(Mattree, lookup_grows_the_field_and_marks_only_the_element_it_created) {
  struct Case {
    const char* name;
    std::uint64_t existing;  // elements the field holds before, unmarked
    std::uint64_t index;
    std::vector<std::uint8_t> flagsAfter;
  };
  // In the second case the field holds 2 elements and index 5 is asked for: it grows to 6,
  // elements 2 to 4 are unmarked filler, and only element 5 gets the mark.
  const Case cases[] = {
      {"absent field", 0, 2, {0, 0, kNew}},
      {"short field", 2, 5, {0, 0, 0, 0, 0, kNew}},
      {"element present", 3, 1, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SharedTree root("root");
    if (c.existing > 0) {
      root.addchild("f", c.existing);
    }
    auto& element = root("f", c.index);
    EXPECT_EQ(element.name(), "f");
    EXPECT_EQ(element.parent(), &root);
    EXPECT_FALSE(element.value);
    EXPECT_EQ(root.flags(), 0);
    EXPECT_EQ(elementFlags(root, "f"), c.flagsAfter);
  }
}

TEST(Mattree, lookup_of_an_existing_element_returns_it_and_leaves_its_mark) {
  SharedTree root("root");
  auto& first = root("f", 0);
  ASSERT_EQ(first.flags(), kNew);
  EXPECT_EQ(&root("f", 0), &first);
  EXPECT_EQ(first.flags(), kNew);
}

TEST(Mattree, walk_creates_the_path_and_leaves_the_mark_on_its_last_branch_only) {
  SharedTree root("root");
  EXPECT_EQ(&root(SharedTree::Steps{}), &root);

  auto& leaf = root({{"a", 0}, {"b", 1}, {"c", 0}});
  // These lookups find what the walk has already created, so they add nothing and set no marks.
  auto& a = root("a", 0);
  auto& b = a("b", 1);
  EXPECT_EQ(&b("c", 0), &leaf);
  EXPECT_EQ(leaf.parent(), &b);
  EXPECT_EQ(b.parent(), &a);
  EXPECT_EQ(leaf.flags(), kNew);
  EXPECT_EQ(b.flags(), 0);
  EXPECT_EQ(a.flags(), 0);
  EXPECT_EQ(a("b", 0).flags(), 0) << "elements filled in before the requested one are unmarked";
  EXPECT_EQ(root.children(), (Fields{{"a", 1}}));
  // Asking for index 1 of an absent field creates elements 0 and 1, hence a count of 2.
  EXPECT_EQ(a.children(), (Fields{{"b", 2}}));
}

TEST(Mattree, store_clears_the_marks_of_new_branches_and_keeps_the_last_value) {
  SharedTree root("root");
  auto& branch = root("a", 0);
  auto first = nodeWithChunks<std::shared_ptr<QvNode>>(1);
  // The weak_ptr watches the value without owning it. Since first is then moved into the tree, the
  // tree is the sole owner and expiry shows exactly when it lets go.
  std::weak_ptr<QvNode> firstSeen = first;
  auto& leaf = root.store({{"a", 0}, {"b", 0}}, std::move(first));
  EXPECT_EQ(&leaf, &branch("b", 0));
  EXPECT_EQ(leaf.flags(), 0);
  EXPECT_EQ(branch.flags(), 0);
  EXPECT_FALSE(firstSeen.expired());

  // A value stored at a branch that is already there needs no lookup to create anything.
  auto second = nodeWithChunks<std::shared_ptr<QvNode>>(2);
  EXPECT_EQ(&root.store({{"a", 0}, {"b", 0}}, second), &leaf);
  EXPECT_TRUE(firstSeen.expired()) << "the earlier value is released";
  EXPECT_EQ(leaf.get_value(), second);
  EXPECT_EQ(root.children(), (Fields{{"a", 1}}));
}

TEST(Mattree, store_with_no_steps_puts_the_value_at_the_node_itself) {
  SharedTree root("root");
  auto node = nodeWithChunks<std::shared_ptr<QvNode>>(1);
  EXPECT_EQ(&root.store({}, node), &root);
  EXPECT_EQ(root.get_value(), node);
  EXPECT_TRUE(root.children().empty());
}

TEST(Mattree, store_stops_clearing_marks_at_the_first_unmarked_node) {
  SharedTree root("root");
  auto& upper = root("upper", 0);
  // resize leaves upper's mark on, so a marked node lies above an unmarked one.
  upper.resize("mid", 1);
  auto& mid = upper("mid", 0);
  ASSERT_EQ(mid.flags(), 0);
  // Clearing starts at leaf and climbs. mid is unmarked, so the climb ends there and never reaches
  // upper, whose mark survives.
  auto& leaf = mid.store({{"leaf", 0}}, nodeWithChunks<std::shared_ptr<QvNode>>(1));
  EXPECT_EQ(leaf.flags(), 0);
  EXPECT_EQ(upper.flags(), kNew);
}

TEST(Mattree, addchild_replaces_a_field_that_holds_elements_and_warns) {
  test::LogCapture log(logging::Severity::warning);
  SharedTree root("root");
  root.addchild("f", 3);
  EXPECT_EQ(log.count("MATTree: Field"), 0U) << log.text();

  auto value = nodeWithChunks<std::shared_ptr<QvNode>>(1);
  std::weak_ptr<QvNode> seen = value;
  root.store({{"f", 2}}, std::move(value));
  auto& mark = root("f", 3);
  ASSERT_EQ(mark.flags(), kNew);

  // The four elements are discarded and one fresh element takes their place, so the value stored
  // at index 2 is released and the reference mark must not be used after this call.
  root.addchild("f", 1);
  EXPECT_EQ(log.count("MATTree: Field f did already exist and was replaced by the new structure."), 1U)
      << log.text();
  EXPECT_TRUE(seen.expired());
  EXPECT_EQ(root.children(), (Fields{{"f", 1}}));
  EXPECT_EQ(root("f", 0).flags(), 0);
  EXPECT_FALSE(root("f", 0).value);
}

TEST(Mattree, addchild_clears_the_cell_mark_and_new_branch_marks_above) {
  SharedTree root("root");
  auto& upper = root("upper", 0);
  upper.resize("c", 1);
  auto& cell = upper("c", 1);  // grown by resize: upper keeps its mark
  cell.markCell();
  // The flags are separate bits: markCell adds its bit to the new-branch mark that the lookup had
  // set.
  ASSERT_EQ(cell.flags(), SharedTree::kCellMark | kNew);
  ASSERT_EQ(upper.flags(), kNew);
  EXPECT_EQ(refusal([&] { cell("x", 0); }),
            "Field access to a cell field. Field access is not allowed for cell fields.");

  // Adding a child turns the cell back into a node with fields, so the access refused above now
  // works.
  cell.addchild("x", 1);
  EXPECT_EQ(cell.flags(), 0);
  EXPECT_EQ(upper.flags(), 0);
  EXPECT_NO_THROW(cell("x", 0));
}

TEST(Mattree, reading_a_branch_nobody_filled_or_an_empty_value_is_refused) {
  SharedTree root("root");
  auto& unfilled = root("a", 0);
  EXPECT_EQ(refusal([&] { unfilled.children(); }), kMissingBranch);
  EXPECT_EQ(refusal([&] { unfilled.get_value(); }), kMissingBranch);

  // Storing clears the new-branch mark even when the value is null, so the branch now exists and
  // reading it reports an empty field instead of a missing branch.
  auto& none = root.store({{"none", 0}}, nullptr);
  EXPECT_EQ(refusal([&] { none.get_value(); }), kEmptyField);
  // A node without chunks counts as empty, just like a null pointer, though the children can still
  // be listed.
  auto& chunkless = root.store({{"chunkless", 0}}, nodeWithChunks<std::shared_ptr<QvNode>>(0));
  EXPECT_EQ(refusal([&] { chunkless.get_value(); }), kEmptyField);
  EXPECT_TRUE(chunkless.children().empty());
}

TEST(Mattree, children_are_listed_in_natural_order_and_equal_numbers_stay_apart) {
  SharedTree root("root");
  // Natural order compares runs of digits as numbers, so 9 comes before 10 and a2 before a10,
  // whatever the order of insertion.
  for (const char* name : {"b", "10", "a10", "9", "1", "a2", "01"}) {
    root.addchild(name, 1);
  }
  // "01" and "1" compare equal in natural order; byte order separates them.
  EXPECT_EQ(root.children(),
            (Fields{{"01", 1}, {"1", 1}, {"9", 1}, {"10", 1}, {"a2", 1}, {"a10", 1}, {"b", 1}}));
}

TEST(Mattree, resize_keeps_the_first_elements_and_neither_marks_nor_warns) {
  test::LogCapture log(logging::Severity::warning);
  SharedTree root("root");
  root.addchild("f", 4);
  auto kept = nodeWithChunks<std::shared_ptr<QvNode>>(1);
  auto dropped = nodeWithChunks<std::shared_ptr<QvNode>>(1);
  std::weak_ptr<QvNode> droppedSeen = dropped;
  root.store({{"f", 1}}, kept);
  root.store({{"f", 3}}, std::move(dropped));
  // The address is taken before the field shrinks, to show later that surviving elements stay
  // where they are.
  auto& first = root("f", 0);

  // Shrinking from 4 to 2 drops elements 2 and 3, and with them the value stored at index 3.
  root.resize("f", 2);
  EXPECT_TRUE(droppedSeen.expired());
  EXPECT_EQ(&root("f", 0), &first);
  EXPECT_EQ(root("f", 1).get_value(), kept);

  root.resize("f", 5);
  EXPECT_EQ(elementFlags(root, "f"), (std::vector<std::uint8_t>{0, 0, 0, 0, 0}));
  EXPECT_EQ(root("f", 4).parent(), &root);
  EXPECT_EQ(root("f", 4).name(), "f");
  root.resize("g", 2);
  EXPECT_EQ(root.children(), (Fields{{"f", 5}, {"g", 2}}));
  EXPECT_EQ(log.count("MATTree"), 0U) << log.text();
}

TEST(Mattree, lookup_past_the_largest_index_fails_and_keeps_the_field) {
  SharedTree root("root");
  root.addchild("f", 2);
  // Holding this index would take one element more than 64 bits can count; index + 1 wraps to 0.
  // The lookup has to throw before it changes the field.
  EXPECT_THROW(root("f", std::numeric_limits<std::uint64_t>::max()), std::length_error);
  EXPECT_EQ(root.children(), (Fields{{"f", 2}}));
}

template <class Ptr>
class MattreeOwnership : public testing::Test {};

using NodePointers = testing::Types<std::shared_ptr<QvNode>, std::unique_ptr<QvNode>>;
TYPED_TEST_SUITE(MattreeOwnership, NodePointers);

TYPED_TEST(MattreeOwnership, stored_nodes_are_read_back_from_their_branch) {
  mattree<TypeParam> root("root");
  auto node = nodeWithChunks<TypeParam>(2);
  // The raw address is kept because node is empty after the move; it proves that the tree returns
  // the same object.
  QvNode* const raw = node.get();
  root.store({{"dev1", 0}, {"demods", 0}, {"0", 0}, {"sample", 0}}, std::move(node));
  root.store({{"dev1", 0}, {"demods", 0}, {"1", 0}, {"sample", 0}}, nodeWithChunks<TypeParam>(1));

  auto& demods = root("dev1", 0)("demods", 0);
  EXPECT_EQ(demods.children(), (typename mattree<TypeParam>::FieldList{{"0", 1}, {"1", 1}}));
  EXPECT_EQ(demods("0", 0)("sample", 0).get_value().get(), raw);
  EXPECT_EQ(demods("1", 0)("sample", 0).get_value()->size(), 1U);
}

}  // namespace
}  // namespace vornak
