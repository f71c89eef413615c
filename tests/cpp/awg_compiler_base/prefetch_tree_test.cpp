/*
 * Checks the Node tree: how nodes are linked, removed, replaced, inserted, swapped, cloned and
 * released. A node owns its successor, loop body and branch alternatives through shared pointers,
 * while the parent link is weak, so holding the head keeps a chain alive without a cycle. Remove,
 * Swap and insertBefore each have to keep the downward link and the parent link in step, and the
 * tests check both directions. The last two tests release very long chains, where one nested
 * destructor call per node would exhaust the stack.
 */
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/Exception.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Node.hpp"

namespace vornak {
namespace {

using NodePtr = std::shared_ptr<Node>;

NodePtr make(int id, Node::NodeType type = Node::PLAY) { return std::make_shared<Node>(id, type); }

// Sets both directions through next. Loop bodies and branch alternatives hang on other links, so
// tests that use them set body or branches and the parent by hand.
void link(const NodePtr& parent, const NodePtr& child) {
  parent->next = child;
  child->parent = parent;
}

TEST(PrefetchNode, a_fresh_node_and_its_texts) {
  const NodePtr node = make(17);
  EXPECT_EQ(node->toString(), "Node (asm id 17, type play)");
  EXPECT_EQ(node->playConfig.channelMask, -1);
  EXPECT_EQ(node->activeConfig.channelMask, -1);
  EXPECT_EQ(node->playConfig.rate, 0);
  EXPECT_EQ(node->offsetRegister, -1);
  EXPECT_EQ(node->rate, -1);
  EXPECT_EQ(node->partCount, 1u);
  EXPECT_EQ(node->pointerState, CACHE_FREE);
  // Values without a named type yield a text instead of failing.
  EXPECT_EQ(Node::type2str(Node::NodeType(3)), "unknown");
  EXPECT_EQ(Node::type2str(Node::NodeType(0)), "unknown");
  EXPECT_EQ(Node::type2str(Node::AWG_READY), "awg_ready");
  EXPECT_EQ(Node::type2str(Node::PLAINLOAD), "plainload");
  EXPECT_EQ(Node::type2str(Node::SYNC_PALLUN), "sync_pallun");
}

TEST(PrefetchNode, remove_lets_the_successor_take_the_place) {
  const NodePtr a = make(1), b = make(2), c = make(3);
  link(a, b);
  link(b, c);
  Node::Remove(b);
  EXPECT_EQ(a->next, c);
  EXPECT_EQ(c->parent.lock(), a);
  // The removed node lets go of its successor, so a caller still holding b does not keep the rest
  // of the chain alive.
  EXPECT_EQ(b->next, nullptr);

  Node::Remove(c);
  EXPECT_EQ(a->next, nullptr);
}

TEST(PrefetchNode, remove_of_a_branch_alternative_erases_or_refills_its_slot) {
  const NodePtr branch = make(1, Node::BRANCH);
  const NodePtr first = make(2), second = make(3), follower = make(4);
  branch->branches = {first, second};
  first->parent = branch;
  second->parent = branch;
  Node::Remove(first);
  // An alternative without a successor has nothing to fill its slot, so the slot is erased and
  // second moves to index 0. With a successor, as below, the slot stays and the successor takes
  // it.
  ASSERT_EQ(branch->branches.size(), 1u);
  EXPECT_EQ(branch->branches[0], second);

  link(second, follower);
  Node::Remove(second);
  ASSERT_EQ(branch->branches.size(), 1u);
  EXPECT_EQ(branch->branches[0], follower);
  EXPECT_EQ(follower->parent.lock(), branch);
}

TEST(PrefetchNode, remove_of_a_loop_detaches_its_body_and_alternatives) {
  const NodePtr loop = make(1, Node::LOOP);
  const NodePtr body1 = make(2), body2 = make(3);
  loop->body = body1;
  body1->parent = loop;
  link(body1, body2);
  Node::Remove(loop);
  // Removing the loop also takes the first body node out, so its successor moves up into body.
  EXPECT_EQ(loop->body, body2);

  const NodePtr branch = make(5, Node::BRANCH);
  const NodePtr alternative = make(6), after = make(7);
  branch->branches = {alternative, nullptr};
  alternative->parent = branch;
  link(alternative, after);
  Node::Remove(branch);
  // When the branch itself is removed, its alternatives are emptied but both slots stay, unlike
  // the removal of a single alternative above.
  EXPECT_EQ(branch->branches, (std::vector<NodePtr>{nullptr, nullptr}));
  EXPECT_EQ(alternative->next, nullptr);
}

TEST(PrefetchNode, remove_with_a_vanished_parent_only_unlinks_below) {
  const NodePtr orphan = make(1);
  {
    // The parent dies at the end of this block. Its link to orphan goes with it, and the weak
    // parent link in orphan expires.
    const NodePtr gone = make(0);
    link(gone, orphan);
  }
  const NodePtr follower = make(2);
  link(orphan, follower);
  Node::Remove(orphan);
  EXPECT_EQ(orphan->next, nullptr);
}

TEST(PrefetchNode, updateParent_tests_the_next_link_first_and_sets_the_new_parent) {
  const NodePtr branch = make(1, Node::BRANCH);
  const NodePtr child = make(2), replacement = make(3), stranger = make(4);
  // The child hangs on two links at once, which shows the order of the search: next is replaced
  // and the slot in branches is left alone.
  branch->next = child;
  branch->branches = {child};
  Node::UpdateParent(branch, child, replacement);
  EXPECT_EQ(branch->next, replacement);
  EXPECT_EQ(branch->branches[0], child);
  EXPECT_EQ(replacement->parent.lock(), branch);

  // No link holds the old child: nothing changes, yet the new child names the parent.
  Node::UpdateParent(branch, stranger, child);
  EXPECT_EQ(branch->next, replacement);
  EXPECT_EQ(child->parent.lock(), branch);

  // The child is now found only in branches, and a null replacement erases the slot instead of
  // leaving an empty one.
  Node::UpdateParent(branch, child, nullptr);
  EXPECT_TRUE(branch->branches.empty());
  // A null parent is accepted; the call just has to return.
  Node::UpdateParent(nullptr, child, replacement);
}

// A load put in front of every case's play replaces each alternative of a branch in turn. Each
// replacement finds its alternative where it was last seen, without searching the branch: a
// switch of n cases costs n steps, not n^2. A note gone stale (an alternative erased before it)
// is only a missed guess.
TEST(PrefetchNode, replacing_each_alternative_in_turn_finds_it_without_a_search) {
  const NodePtr branch = make(1, Node::BRANCH);
  std::vector<NodePtr> plays;
  for (int i = 0; i < 1000; ++i) {
    plays.push_back(make(10 + i));
    branch->branches.push_back(plays.back());
    plays.back()->parent = branch;
  }
  std::vector<NodePtr> loads;
  for (const NodePtr& play : plays) {
    loads.push_back(make(5000, Node::LOAD));
    play->insertBefore(loads.back());
  }
  for (std::size_t i = 0; i < plays.size(); ++i) {
    ASSERT_EQ(branch->branches[i], loads[i]) << i;
    ASSERT_EQ(loads[i]->next, plays[i]) << i;
    ASSERT_EQ(loads[i]->parent.lock(), branch) << i;
  }
  // No other alternative is looked at once each has been seen where it stands.
  constexpr std::uint32_t unseen = 0xFFFFFFFFu;
  // Clearing the notes makes a search visible: had the replacement below walked the branch, the
  // neighbours at 499 and 501 would have fresh notes.
  for (const NodePtr& load : loads) {
    load->branchSlot = load == loads[500] ? 500 : unseen;
  }
  Node::UpdateParent(branch, loads[500], plays[500]);
  EXPECT_EQ(branch->branches[500], plays[500]);
  EXPECT_EQ(loads[499]->branchSlot, unseen);
  EXPECT_EQ(loads[501]->branchSlot, unseen);

  // An erased alternative moves those behind it; they are still found.
  loads[500]->branchSlot = 500;
  // Erasing slot 10 moves everything behind it down by one, so loads[998] now sits at 997, which
  // is where its replacement is expected.
  Node::UpdateParent(branch, loads[10], nullptr);
  ASSERT_EQ(branch->branches.size(), 999u);
  Node::UpdateParent(branch, loads[998], plays[998]);
  Node::UpdateParent(branch, loads[0], plays[0]);
  EXPECT_EQ(branch->branches[997], plays[998]);
  EXPECT_EQ(branch->branches[0], plays[0]);
  EXPECT_EQ(branch->branches[10], loads[11]);
}

TEST(PrefetchNode, insertBefore_takes_over_the_parents_link) {
  const NodePtr loop = make(1, Node::LOOP);
  const NodePtr body = make(2);
  loop->body = body;
  body->parent = loop;
  const NodePtr inserted = make(3, Node::LOAD);
  body->insertBefore(inserted);
  EXPECT_EQ(loop->body, inserted);
  EXPECT_EQ(inserted->next, body);
  EXPECT_EQ(body->parent.lock(), inserted);
  EXPECT_EQ(inserted->parent.lock(), loop);

  Node unowned(9, Node::PLAY);
  // The new node has to point back to this one through a shared pointer, which a node on the stack
  // cannot supply.
  EXPECT_THROW(unowned.insertBefore(make(4)), std::bad_weak_ptr);
}

TEST(PrefetchNode, swap_moves_the_second_node_before_the_first) {
  const NodePtr root = make(10, Node::LOAD);
  const NodePtr loop = make(11, Node::LOOP);
  const NodePtr b = make(12, Node::LOAD), c = make(13);
  link(root, loop);
  loop->body = b;
  b->parent = loop;
  link(b, c);
  // Before the call the order is root, then loop with b and c in its body. Afterwards b stands
  // between root and loop, and the body starts at c.
  Node::Swap(loop, b);
  EXPECT_EQ(root->next, b);
  EXPECT_EQ(b->next, loop);
  EXPECT_EQ(loop->body, c);
  EXPECT_EQ(c->parent.lock(), loop);
  // The moved node gives up its id 12 and takes 10, the id of root, which it now follows.
  EXPECT_EQ(b->asmID, 10);

  const NodePtr x = make(20), y = make(21), other = make(22);
  link(x, other);
  // Here y names other as its parent, not x, so the pair is not connected. The links of x must be
  // unchanged after the exception.
  y->parent = other;
  try {
    Node::Swap(x, y);
    ADD_FAILURE();
  } catch (const QVAWGCompilerException& e) {
    EXPECT_STREQ(e.what(), "prefetch Error: tried to swap two not connected nodes");
  }
  EXPECT_EQ(x->next, other);
}

TEST(PrefetchNode, clone_copies_wave_registers_and_plays_but_no_links) {
  const NodePtr load = make(1, Node::LOAD);
  const NodePtr p1 = make(2), p2 = make(3);
  load->plays = {p1, p2};
  load->cacheRegister = 4;
  load->length = 64;
  load->next = make(5);
  load->playConfig.channelMask = 3;
  const NodePtr copy = load->clone();
  EXPECT_EQ(copy->plays.size(), 2u);
  // The play list is copied as weak links to the same nodes, so the copy refers to the plays
  // without keeping them alive.
  EXPECT_EQ(copy->plays[1].lock(), p2);
  EXPECT_EQ(copy->cacheRegister, 4);
  EXPECT_EQ(copy->next, nullptr);
  // Length and playConfig are not copied and stand at the values of a fresh node.
  EXPECT_EQ(copy->length, 0u);
  EXPECT_EQ(copy->playConfig.channelMask, -1);
  EXPECT_EQ(copy->asmID, 1);
}

TEST(PrefetchNode, a_very_long_sequence_is_released_without_deep_recursion) {
  NodePtr head = make(0);
  NodePtr tail = head;
  for (int i = 1; i < 500000; ++i) {
    const NodePtr node = make(i);
    link(tail, node);
    tail = node;
  }
  // tail goes first so that head is the last owner and its reset releases the whole chain at once.
  tail.reset();
  head.reset();
  SUCCEED();
}

TEST(PrefetchNode, made_nodes_release_a_long_program_in_place_and_keep_what_is_still_held) {
  // Made as the compiler makes them, each loop with a body of its own.
  NodePtr head = Node::make(0, Node::SETVAR);
  NodePtr tail = head;
  std::vector<NodePtr> held;
  for (int i = 1; i < 300000; ++i) {
    const NodePtr node = Node::make(i, i % 1000 == 0 ? Node::LOOP : Node::SETVAR);
    if (node->type == Node::LOOP) {
      // The body uses the negated id of its loop, so the check at the end can tell that each loop
      // still has its own body.
      node->body = Node::make(-i, Node::PLAY);
      link(node->body, Node::make(-i, Node::SETVAR));
    }
    link(tail, node);
    tail = node;
    // This holds two nodes, 100000 and 200000, and both are loops as well.
    if (i % 100000 == 0) {
      held.push_back(node);
    }
  }
  tail.reset();
  head.reset();
  // The release stops at a node someone else still holds; what follows it stays intact.
  for (const NodePtr& node : held) {
    EXPECT_EQ(node->weak_from_this().lock(), node);
    int length = 0;
    int loops = 0;
    for (const Node* n = node.get(); n; n = n->next.get()) {
      ++length;
      if (n->type == Node::LOOP) {
        ++loops;
        ASSERT_TRUE(n->body && n->body->next);
        EXPECT_EQ(n->body->next->asmID, -n->asmID);
      }
    }
    // From node 100000 on there are 200000 nodes left, ids 100000 to 299999, and 200 of them are
    // loops, the held one included.
    EXPECT_EQ(length, 300000 - node->asmID);
    EXPECT_EQ(loops, (300000 - node->asmID) / 1000);
  }
}

}  // namespace
}  // namespace vornak
