/*
 * Checks a tree of path components and a dispatcher that routes node data by path. The tree tests
 * build a small index, run a pattern or an erase over it and compare the visited paths as ordered
 * lists, so they pin the visiting order along with the set of nodes. The dispatcher tests register
 * paths, connect consumers and then push items whose destructor notes their path, which shows
 * where an item went and that it was freed. Registration and connection come first, then the
 * dispatcher is moved into a source or called directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "qvInterface/qvCore/poll/NodeDataPathDispatcher.hpp"
#include "qvInterface/qvCore/poll/PathIndex.hpp"

namespace vornak {
namespace {

using Index = PathIndex<int>;

// Collects the paths in the order in which the match visits them, so a comparison with a list also
// checks that order. Hidden nodes are included by default; a test of hiding must pass false
// itself.
std::vector<std::string> fullMatches(const Index& index, const std::string& pattern, bool wildcards,
                                     bool includeHidden = true) {
  std::vector<std::string> paths;
  Index::doFullMatch(
      index.root(), pattern, [&paths](Index::Node& node) { paths.push_back(node.path()); },
      IncludeHidden(includeHidden), MatchWildcards(wildcards));
  return paths;
}

Index demodIndex() {
  // Three devices' worth of branching in two devices: dev8 has two demods and one oscs branch,
  // dev9 repeats a path of dev8. Sample is added before rate under demods/1, so a result with rate
  // first shows the order of the tree and not that of insertion.
  Index index;
  for (const char* path : {"/dev8/demods/0/sample", "/dev8/demods/1/sample", "/dev8/demods/1/rate",
                           "/dev8/oscs/0/freq", "/dev9/demods/0/sample"}) {
    index.addPath(path);
  }
  return index;
}

TEST(PathIndex, add_path_creates_every_component_and_draws_an_id_for_each) {
  Index index;
  auto [node, inserted] = index.addPath("/dev8/demods/0/sample");
  EXPECT_TRUE(inserted);
  EXPECT_EQ(node.depth(), 4u);
  EXPECT_EQ(node.path(), "/dev8/demods/0/sample");
  // The four components draw the ids 0 to 3 from the root down, and the last one belongs to the
  // leaf. Adding the same path again below draws 4 to 7 without changing this node.
  EXPECT_EQ(node.id(), 3u);
  EXPECT_EQ(node.parent()->path(), "/dev8/demods/0");

  auto [again, insertedAgain] = index.addPath("/dev8/demods/0/sample");
  EXPECT_FALSE(insertedAgain);
  EXPECT_EQ(&again, &node);
  // Ids are drawn for existing components too: this third call draws 8 to 11.
  EXPECT_EQ(index.addPath("/dev8/demods/0/rate").first.id(), 11u);

  // A path of slashes has no components, so it leads to the root, which exists from the start and
  // thus counts as not inserted.
  auto [root, rootInserted] = index.addPath("///");
  EXPECT_EQ(&root, &index.root());
  EXPECT_FALSE(rootInserted);
}

TEST(PathIndex, find_ignores_extra_slashes_but_not_letter_case) {
  Index index;
  Index::Node& sample = index.addPath("/dev8/demods/0/sample").first;
  for (const char* path :
       {"dev8/demods/0/sample", "/dev8//demods/0/sample/", "/dev8/demods/0/sample"}) {
    EXPECT_EQ(index.find(path), &sample) << path;
  }
  EXPECT_EQ(index.find("/DEV8/demods/0/sample"), nullptr);
  EXPECT_EQ(index.find("/dev8/demods/*/sample"), nullptr) << "find takes no wildcards";
  EXPECT_EQ(index.find("/dev8/demods/0/sample/x"), nullptr);
  ASSERT_NE(index.find("/dev8/demods"), nullptr) << "inner components are nodes too";
  // An inner component that was never added as a path of its own holds a value-initialized int,
  // hence 0.
  EXPECT_EQ(index.find("/dev8/demods")->data(), 0);
}

TEST(PathIndex, wildcard_patterns_match_whole_components_at_the_pattern_depth) {
  const Index index = demodIndex();
  struct Case {
    const char* pattern;
    bool wildcards;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"/dev8/demods/*/sample", true, {"/dev8/demods/0/sample", "/dev8/demods/1/sample"}},
      {"/dev8/*", true, {"/dev8/demods", "/dev8/oscs"}},
      {"/*/demods/0/sample", true, {"/dev8/demods/0/sample", "/dev9/demods/0/sample"}},
      {"/dev8/dem*/1/*", true, {"/dev8/demods/1/rate", "/dev8/demods/1/sample"}},
      {"/dev8/*s/0/*e*", true, {"/dev8/demods/0/sample", "/dev8/oscs/0/freq"}},
      {"/dev8/demods/*/sample", false, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fullMatches(index, c.pattern, c.wildcards), c.expected) << c.pattern;
  }
  Index literal;
  literal.addPath("/dev8/*");
  EXPECT_EQ(fullMatches(literal, "/dev8/*", false), std::vector<std::string>{"/dev8/*"})
      << "without wildcards an asterisk matches only itself";
}

TEST(PathIndex, wildcard_pattern_of_one_component) {
  struct Case {
    const char* pattern;
    const char* token;
    bool matches;
  };
  // An asterisk may stand for no characters, so "dem*" takes "dem" and "*" takes the empty token.
  // The last piece must reach the end of the token: "a*b*c" fails on "abxbcx". For "*a*a" on
  // "aaa", pairing the letters with the first two a's leaves one unread, so the matcher must let
  // an asterisk take more and try again.
  const std::vector<Case> cases = {
      {"dem*", "demods", true},
      {"dem*", "dem", true},
      {"*s", "demods", true},
      {"*s", "demod", false},
      {"d*o*s", "demods", true},
      {"*", "anything", true},
      {"*", "", true},
      {"**", "x", true},
      {"a*b*c", "abxbc", true},
      {"a*b*c", "abxbcx", false},
      {"demods", "Demods", false},
      {"", "x", false},
      {"x*", "", false},
      {"*a*a", "aaa", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::wildcardMatch(c.pattern, c.token), c.matches)
        << c.pattern << " / " << c.token;
  }
}

TEST(PathIndex, hidden_nodes_are_left_out_of_wildcards_unless_asked_for) {
  Index index = demodIndex();
  // Only the inner node is hidden, not the sample below it. The wildcard step skips demods/1 and
  // thereby never reaches its sample, which leaves one match of two.
  index.find("/dev8/demods/1")->setHidden(true);
  EXPECT_EQ(fullMatches(index, "/dev8/demods/*/sample", true, false),
            std::vector<std::string>{"/dev8/demods/0/sample"});
  EXPECT_EQ(fullMatches(index, "/dev8/demods/*/sample", true, true).size(), 2u);
  EXPECT_EQ(fullMatches(index, "/dev8/demods/1/sample", false, false).size(), 1u)
      << "an exact component finds hidden children as well";
}

TEST(PathIndex, match_all_visits_every_node_below_unless_the_visitor_stops_it) {
  const Index index = demodIndex();
  std::vector<std::string> seen;
  // The return value steers the descent: after false for demods/1 its children rate and sample do
  // not appear, while the node itself has already been recorded.
  auto visitor = [&seen](Index::Node& node) {
    seen.push_back(node.path());
    return node.token() != "1";  // do not descend below demodulator 1
  };
  // With the fifth argument true the visitor also sees the nodes on the way to the pattern's end,
  // such as "/dev8", and those below it. Branches off the pattern, such as "/dev8/oscs" and
  // "/dev9", stay out.
  Index::doMatch(index.root(), tokenizePath("/dev8/demods"), visitor, IncludeHidden(true), true,
                 MatchWildcards(false));
  EXPECT_EQ(seen, (std::vector<std::string>{"/dev8", "/dev8/demods", "/dev8/demods/0",
                                            "/dev8/demods/0/sample", "/dev8/demods/1"}));
}

TEST(PathIndex, erase_removes_matching_nodes_with_their_subtrees) {
  Index index = demodIndex();
  std::vector<std::string> erased;
  // The callback gets a node after its children, so it can still read the full path, and a parent
  // goes last. The asterisk acts as a wildcard here without a flag being passed.
  index.erase("/dev8/demods/*", [&erased](Index::Node& node) { erased.push_back(node.path()); });
  EXPECT_EQ(erased, (std::vector<std::string>{"/dev8/demods/0/sample", "/dev8/demods/0",
                                              "/dev8/demods/1/rate", "/dev8/demods/1/sample",
                                              "/dev8/demods/1"}));
  EXPECT_EQ(index.find("/dev8/demods/0/sample"), nullptr);
  ASSERT_NE(index.find("/dev8/demods"), nullptr);
  EXPECT_FALSE(index.find("/dev8/demods")->hasChildren());
  EXPECT_NE(index.find("/dev9/demods/0/sample"), nullptr);
  index.erase("");
  EXPECT_NE(index.find("/dev9"), nullptr) << "the empty path erases nothing";
}

TEST(PathIndex, children_are_ordered_byte_by_byte_shorter_first) {
  Index index;
  // In bytes, "B" is 0x42 and "a" is 0x61, so upper case sorts first. The last name starts with
  // 0xC3, which has to compare as an unsigned byte: as a negative char it would land before "B".
  for (const char* path : {"/b", "/a", "/ab", "/B", "/\xC3\xA9", "/a0"}) {
    index.addPath(path);
  }
  std::vector<std::string> order;
  for (auto& child : index.root().derefRange()) {
    order.push_back(std::string(child.token()));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"B", "a", "a0", "ab", "b", "\xC3\xA9"}));
}

TEST(PathIndex, children_removed_together_leave_the_others_in_order_and_found) {
  Index index;
  for (const char* path : {"/d/a", "/d/b/x", "/d/c", "/d/d", "/d/e"}) {
    index.addPath(path);
  }
  Index::Node& parent = *index.find("/d");
  // The predicate picks two children that are not neighbours, leaving survivors before, between
  // and after the gaps. Lookup of e afterwards depends on the order being intact.
  parent.removeChildrenIf(
      [](const Index::Node& child) { return child.token() == "b" || child.token() == "d"; });
  std::vector<std::string> left;
  for (auto& child : parent.derefRange()) {
    left.push_back(child.path());
  }
  EXPECT_EQ(left, (std::vector<std::string>{"/d/a", "/d/c", "/d/e"}));
  EXPECT_EQ(index.find("/d/b/x"), nullptr) << "a removed child takes its subtree along";
  EXPECT_EQ(index.find("/d/d"), nullptr);
  ASSERT_NE(index.find("/d/e"), nullptr);
  EXPECT_TRUE(index.addPath("/d/b").second) << "a removed component can be added again";
}

TEST(PathIndex, paths_added_together_are_the_nodes_that_adding_them_one_by_one_makes) {
  // The list is unsorted and mixes the awkward cases: "/d/a" twice, "/d/b" already present, a
  // child of that node, and "//d//z/" with surplus slashes.
  const std::vector<std::string> paths{"/d/c", "/d/a", "/d/b/x", "/e", "/d/a", "//d//z/", "/d/b"};
  Index together;
  together.addPath("/d/b");
  // The views point into the strings of paths, which must stay alive for the call.
  together.addPaths(std::vector<std::string_view>(paths.begin(), paths.end()));
  Index oneByOne;
  oneByOne.addPath("/d/b");
  for (const auto& path : paths) {
    oneByOne.addPath(path);
  }
  std::vector<std::uint32_t> ids;
  auto nodes = [&ids](const Index& index) {
    std::vector<std::string> found;
    // This visitor returns nothing, and the walk then descends everywhere. The empty pattern
    // starts it at the root, which is itself not reported.
    auto visitor = [&](Index::Node& node) {
      found.push_back(node.path());
      ids.push_back(node.id());
    };
    Index::doMatch(index.root(), tokenizePath(""), visitor, IncludeHidden(true), true,
                   MatchWildcards(false));
    return found;
  };
  const auto expected = nodes(oneByOne);
  EXPECT_EQ(expected,
            (std::vector<std::string>{"/d", "/d/a", "/d/b", "/d/b/x", "/d/c", "/d/z", "/e"}));
  // Drops the ids gathered from oneByOne, since the two indexes may number their nodes
  // differently; what is checked is that ids within together do not repeat.
  ids.clear();
  EXPECT_EQ(nodes(together), expected);
  // Sorting brings equal ids side by side, which is what adjacent_find needs to detect a repeat.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end())
      << "every node has an id of its own";
}

// ---- the dispatcher ----

struct Data final : NodeData {
  Data(std::string path, std::vector<std::string>& destroyed)
      : NodeData(std::move(path)), destroyed(&destroyed) {}
  // Writes to a vector owned by the test, so that vector must outlive each item. The tests declare
  // it before the items are made.
  ~Data() override { destroyed->push_back(path()); }
  void accept(NodeDataVisitor&) override {}
  std::vector<std::string>* destroyed;
};

TEST(NodeDataPathDispatcher, routes_by_exact_path_and_sends_the_rest_to_the_fallback) {
  std::vector<std::string> destroyed;
  std::vector<std::string> sample;
  std::vector<std::string> other;
  NodeDataPathDispatcher dispatcher;
  auto sampleSource = dispatcher.dispatch(NodePath("/dev1/demods/0/sample"));
  auto unconnected = dispatcher.dispatch(NodePath("/dev1/demods/1/sample"));
  auto fallback = dispatcher.fallback();
  auto take = [](std::vector<std::string>& into) {
    // The consumer takes the pointer by value, so the item dies when the call returns. Consumed
    // items therefore count in destroyed as well as dropped ones.
    return [&into](std::unique_ptr<NodeData> data) { into.push_back(data->path()); };
  };
  data_stream::ScopedConnection a = std::move(sampleSource).connect(take(sample));
  data_stream::ScopedConnection b = std::move(fallback).connect(take(other));

  // The dispatcher itself is the sink of an upstream source, moved in.
  data_stream::SourceDefinition<std::unique_ptr<NodeData>> upstream;
  // The consumers were connected before this move and still receive their items afterwards, so
  // moving the dispatcher must keep its streams.
  data_stream::ScopedConnection in = upstream.source().connect(std::move(dispatcher));
  auto push = [&](const char* path) { upstream.push(std::make_unique<Data>(path, destroyed)); };
  push("/dev1/demods/0/sample");
  push("/dev1/demods/1/sample");
  push("/dev1/demods/2/sample");
  push("/dev1/demods");

  EXPECT_EQ(sample, std::vector<std::string>{"/dev1/demods/0/sample"});
  EXPECT_EQ(other, std::vector<std::string>{"/dev1/demods/2/sample"});
  // Data of a registered path without consumer, and of an inner component of a registered
  // path, is destroyed; all four items are gone.
  EXPECT_EQ(destroyed.size(), 4u);
}

TEST(NodeDataPathDispatcher, registering_a_path_twice_gives_the_same_stream) {
  NodeDataPathDispatcher dispatcher;
  std::vector<std::string> destroyed;
  int received = 0;
  auto first = dispatcher.dispatch(NodePath("/dev1/demods/0/sample"));
  data_stream::ScopedConnection c =
      std::move(first).connect([&received](std::unique_ptr<NodeData>) { ++received; });
  // Upper case and a trailing slash still name the first registration, whose consumer stays
  // connected: the next item raises received to 1.
  auto second = dispatcher.dispatch(NodePath("/DEV1/demods/0/sample/"));
  dispatcher(std::make_unique<Data>("/dev1/demods/0/sample", destroyed));
  EXPECT_EQ(received, 1);
  // Connecting through the second handle replaces the first consumer.
  data_stream::ScopedConnection d = std::move(second).connect([](std::unique_ptr<NodeData>) {});
  dispatcher(std::make_unique<Data>("/dev1/demods/0/sample", destroyed));
  EXPECT_EQ(received, 1);
}

}  // namespace
}  // namespace vornak
