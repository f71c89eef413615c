// The prefetch planner's passes on hand-built trees: preparation, load placement and cache
// allocation, load hoisting, configuration propagation, and the tree dump.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/Exception.hpp"
#include "qvAWG/qvAWGCompilerLib/AWGCompiler.hpp"
#include "qvAWG/qvAWGCompilerLib/base/PlayConfig.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Cache.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Node.hpp"
#include "qvAWG/qvAWGCompilerLib/prefetch/Prefetch.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Waveform.hpp"
#include "qvAWG/qvAWGDevice/DeviceConstants.hpp"

namespace vornak::test {
namespace {

using ::testing::ElementsAre;
using NodePtr = std::shared_ptr<Node>;
using WavePtr = std::shared_ptr<Waveform>;

// A planner with the settings the device type brings; `configure` may change them.
class Planner {
public:
  // The device type is applied first, then `configure`, and the planner is built last, so a test's
  // override is in `config` by the time the Prefetch constructor receives it. An empty `configure`
  // is skipped, because calling an empty std::function would throw.
  explicit Planner(AwgDeviceType type,
                   const std::function<void(AWGCompilerConfig&)>& configure = {}) {
    config.deviceType = type;
    // This default is derived before `configure` runs, so a test can still turn it off, as the
    // cache overflow test does for AWG_DEVICE_PALLUN.
    config.directMemoryPlay =
        type == AWG_DEVICE_PALLUN || type == AWG_DEVICE_MORSK_SG || type == AWG_DEVICE_MORSK_QC_SG;
    if (configure) {
      configure(config);
    }
    constants = getDeviceConstants(type);
    // The callback captures `this` and appends to `warnings`, so the object has to stay at one
    // address for as long as `prefetch` may call it.
    prefetch = std::make_unique<Prefetch>(config, constants, nullptr, nullptr,
                                          [this](const std::string& text) {
                                            warnings.push_back(text);
                                          });
  }
  // A copy would leave the callback pointing at the other object, and the unique_ptr member rules
  // out copying anyway. Tests therefore construct a Planner in place.
  Planner(const Planner&) = delete;
  Planner& operator=(const Planner&) = delete;

  // Roots `first` as the driver does and returns the root.
  NodePtr start(const NodePtr& first, std::int32_t rootId = 1) {
    // The id has to be in the record before `mainNode` sees it, because the root takes its asmID
    // from there: `start(rate, 4)` yields a root with asmID 4. The record is a member, not a
    // local, so its address stays valid after this call.
    record.id = rootId;
    prefetch->mainNode(first, &record);
    return prefetch->root;
  }

  // `samples` counts per channel. The signal holds `samples * channels` zeros, so 1000 samples on
  // 2 channels make 2000 values, or 4000 bytes at 2 bytes per value. The content is silent since
  // the tests look at sizes and identity.
  WavePtr wave(const std::string& name, std::size_t samples, std::uint16_t channels = 1) const {
    auto w = std::make_shared<Waveform>(name, Waveform::GEN, constants);
    w->signal = Signal(samples * channels, 0.0, 0, channels);
    return w;
  }

  // Members are destroyed in reverse order, so `config` and `constants`, which the planner is
  // built from, outlive `prefetch`.
  AWGCompilerConfig config;
  DeviceConstants constants;
  std::unique_ptr<Prefetch> prefetch;
  std::vector<std::string> warnings;
  AsmList::Asm record;
};

NodePtr node(std::int32_t id, Node::NodeType type) { return std::make_shared<Node>(id, type); }

// A play as the play built-ins make it: its own channels, the rate in force.
NodePtr play(std::int32_t id, const WavePtr& wave) {
  NodePtr p = node(id, Node::PLAY);
  p->wave = wave;
  // One bit per channel from bit 0 up: 1 channel gives 1, 2 channels give 3. A null wave gives 0
  // and must not be dereferenced, hence the test in front.
  p->playConfig.channelMask = wave ? (1 << wave->signal.channels) - 1 : 0;
  // With -1 the play names no rate of its own, so the configuration pass can fill in the one in
  // force; a RATE node of 5 ahead of it turns this into 5.
  p->playConfig.rate = -1;
  p->playConfig.selectMask = 0x3ffe;
  // A play without a wave is marked as a zero play, which is what lets it go through allocation
  // without a load.
  p->playConfig.zero = !wave;
  return p;
}

// Builds a load the way a finished preparation would leave it, for tests that skip `preparePlays`.
// With `served`, the link goes both ways and both nodes carry the same cache register; without it,
// the load has no plays yet. The `next` link is left to the caller.
NodePtr load(std::int32_t id, const WavePtr& wave, const NodePtr& served = nullptr) {
  NodePtr l = node(id, Node::LOAD);
  l->wave = wave;
  l->cacheRegister = 3;
  if (served) {
    l->plays.push_back(served);
    // `loadNode` does not own the load, as its readers go through `lock()`. A test has to keep the
    // load alive through the chain or a local variable, or the play loses it.
    served->loadNode = l;
    served->cacheRegister = 3;
  }
  return l;
}

NodePtr setVar(std::int32_t id, std::int32_t reg) {
  NodePtr s = node(id, Node::SETVAR);
  s->offsetRegister = reg;
  return s;
}

// Links the nodes through `next` and returns the first.
NodePtr chain(const std::vector<NodePtr>& nodes) {
  // Written as `i + 1 < size` because `size() - 1` would wrap around for an empty list. The last
  // node's `next` is left untouched, and parent links are not set here.
  for (std::size_t i = 0; i + 1 < nodes.size(); ++i) {
    nodes[i]->next = nodes[i + 1];
  }
  return nodes.empty() ? nullptr : nodes.front();
}

// Follows `next` on one level, so a branch or loop counts as a single entry and its alternatives
// or body stay out of the list. `first` is a copy, which makes it free to advance.
std::vector<Node::NodeType> typesAlong(NodePtr first) {
  std::vector<Node::NodeType> types;
  for (; first; first = first->next) {
    types.push_back(first->type);
  }
  return types;
}

// Turns a planner failure into its message. An empty result means nothing was thrown; other
// exception types pass through and fail the test.
std::string failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const QVAWGCompilerException& e) {
    return e.what();
  }
  return "";
}

// ---- Preparation ----

TEST(MivoPlanner, a_program_without_plays_keeps_a_bare_root) {
  Planner p(AWG_DEVICE_MORSK_SG);
  NodePtr rate = node(5, Node::RATE);
  // The root id differs from the rate node's 5, so the asmID check below can tell which of the two
  // the root was given.
  const NodePtr root = p.start(rate, 4);
  p.prefetch->preparePlays();
  EXPECT_EQ(root->type, Node::LOAD);
  EXPECT_EQ(root->asmID, 4);
  EXPECT_FALSE(root->wave);
  EXPECT_EQ(root->cacheSize, 393216u);
  EXPECT_EQ(p.record.node, root);
  // Parent links are weak, so they are read through `lock()`; a strong link up and another down
  // would keep the tree alive forever.
  EXPECT_EQ(rate->parent.lock(), root);
  EXPECT_TRUE(p.prefetch->getUsedWavesForDevice(0).empty());
  // A straight program counts as one path, so the value bottoms out at 1 and not at 0.
  EXPECT_EQ(p.prefetch->maxBranchCount, 1);
  // Device 0 is the one device in this configuration. An index beyond it is reported by exception
  // and does not yield an empty list.
  EXPECT_THROW(p.prefetch->getUsedWavesForDevice(1), std::out_of_range);
}

TEST(MivoPlanner, every_play_gets_a_load_and_an_if_else_halves_the_cache_share) {
  Planner p(AWG_DEVICE_OSTREL);
  const WavePtr big = p.wave("big", 50000);  // 100000 bytes against a 131072-byte cache
  const WavePtr small = p.wave("small", 100);
  const NodePtr bigPlay = play(10, big);
  const NodePtr smallPlay = play(11, small);
  const NodePtr after = play(12, small);
  const NodePtr branch = node(9, Node::BRANCH);
  // The two alternatives are played one or the other, yet both need room at the same time in the
  // planning, which is why the cache share is divided by two here.
  branch->branches = {bigPlay, smallPlay};
  branch->next = after;
  p.start(branch);
  p.prefetch->preparePlays();

  for (const NodePtr& each : {bigPlay, smallPlay, after}) {
    const NodePtr l = each->loadNode.lock();
    ASSERT_TRUE(l);
    // The load is spliced in directly before its play, so both the forward and the parent link
    // have to be rewritten.
    EXPECT_EQ(l->next, each);
    EXPECT_EQ(each->parent.lock(), l);
    EXPECT_EQ(l->asmID, each->asmID);
    EXPECT_EQ(l->cacheRegister, each->cacheRegister);
    EXPECT_GT(l->cacheRegister, 0);
  }
  // A play that opens an alternative has no predecessor whose `next` could be redirected. The
  // branch's own entry must be replaced, or the load would be unreachable.
  EXPECT_EQ(branch->branches[0], bigPlay->loadNode.lock());
  // The walk takes the last alternative first.
  EXPECT_THAT(p.prefetch->getUsedWavesForDevice(0), ElementsAre(small, big));
  EXPECT_TRUE(big->loadAtFront);
  EXPECT_EQ(p.prefetch->maxBranchCount, 2);
  EXPECT_EQ(branch->branches[0]->branchCount, 2);
  // (100000 * 2) / 65536 + 1 parts, streamed through a half-buffer register.
  EXPECT_EQ(bigPlay->partCount, 4u);
  // In integers, 200000 / 65536 is 3, and 3 + 1 gives 4. Load and play must agree on the count and
  // on the address register, since one fills the parts that the other plays.
  EXPECT_EQ(bigPlay->loadNode.lock()->partCount, 4u);
  EXPECT_GT(bigPlay->addressRegister, 0);
  EXPECT_EQ(bigPlay->loadNode.lock()->addressRegister, bigPlay->addressRegister);
  // 100 samples are 200 bytes; doubled, they are still far below 65536, so the quotient is 0 and
  // one part remains.
  EXPECT_EQ(smallPlay->partCount, 1u);
}

TEST(MivoPlanner, an_if_without_else_adds_no_path_and_its_inside_is_not_counted) {
  Planner p(AWG_DEVICE_OSTREL);
  const NodePtr inner = node(21, Node::BRANCH);
  // On its own, this two-way branch would raise the count to 2. Placed inside an alternative of an
  // if without else, it leaves the count at 1.
  inner->branches = {play(22, p.wave("a", 64)), play(23, p.wave("b", 64))};
  const NodePtr outer = node(20, Node::BRANCH);
  outer->branches = {inner};
  outer->hasEmptyPath = true;
  p.start(outer);
  p.prefetch->preparePlays();
  EXPECT_EQ(p.prefetch->maxBranchCount, 1);
}

TEST(MivoPlanner, empty_alternatives_and_branches_leave_the_tree) {
  Planner p(AWG_DEVICE_OSTREL);
  const NodePtr before = setVar(30, 7);
  const NodePtr empty = node(31, Node::BRANCH);
  // With both alternatives null there is nothing left to choose, so the whole node is unlinked and
  // its neighbours are joined.
  empty->branches = {nullptr, nullptr};
  const NodePtr partly = node(32, Node::BRANCH);
  const NodePtr inside = node(33, Node::RATE);
  partly->branches = {nullptr, inside};
  const NodePtr last = node(34, Node::WTRIG);
  p.start(chain({before, empty, partly, last}));
  p.prefetch->preparePlays();
  // Removing `empty` must repair both directions, otherwise a later climb through the parents
  // would land on the removed node.
  EXPECT_EQ(before->next, partly);
  EXPECT_EQ(partly->parent.lock(), before);
  // The null entry is dropped from the list, so later passes need not test for it. That one way
  // through does nothing survives as `hasEmptyPath`.
  EXPECT_THAT(partly->branches, ElementsAre(inside));
  EXPECT_TRUE(partly->hasEmptyPath);
  EXPECT_EQ(partly->next, last);
}

TEST(MivoPlanner, a_setvar_in_nested_loops_is_set_again_at_the_start_of_each_body) {
  Planner p(AWG_DEVICE_OSTREL);
  const NodePtr outer = node(40, Node::LOOP);
  const NodePtr inner = node(41, Node::LOOP);
  const NodePtr innerPlay = play(42, p.wave("w", 64));
  const NodePtr set = setVar(43, 5);
  // The assignment sits two loops deep and after the play, so the second round of either loop
  // starts with a register that the first round has changed.
  outer->body = inner;
  inner->body = chain({innerPlay, set});
  p.start(outer);
  p.prefetch->preparePlays();
  for (const NodePtr& loop : {outer, inner}) {
    const NodePtr copy = loop->body;
    ASSERT_EQ(copy->type, Node::SETVAR);
    // The copy is a node of its own, since one node cannot have two places in the tree, but it
    // keeps the asmID and the register of the original.
    EXPECT_NE(copy, set);
    EXPECT_EQ(copy->asmID, 43);
    EXPECT_EQ(copy->offsetRegister, 5);
    EXPECT_EQ(copy->parent.lock(), loop);
  }
  // The original remains at the end of the inner body, so that body reads copy, load, play,
  // original.
  EXPECT_EQ(outer->body->next, inner);
  EXPECT_THAT(typesAlong(inner->body),
              ElementsAre(Node::SETVAR, Node::LOAD, Node::PLAY, Node::SETVAR));
}

TEST(MivoPlanner, a_long_program_with_setvars_prepares_in_linear_time) {
  // 200000 register assignments in a row: a climb to the root per assignment would take
  // minutes, a recursion along the chain would overflow the stack.
  Planner p(AWG_DEVICE_OSTREL);
  std::vector<NodePtr> nodes;
  for (int i = 0; i < 200000; ++i) {
    nodes.push_back(setVar(100 + i, 2));
  }
  p.start(chain(nodes));
  p.prefetch->preparePlays();
  // 200000 assignments plus the root; nothing was dropped or duplicated.
  EXPECT_EQ(typesAlong(p.prefetch->root).size(), 200001u);
}

TEST(MivoPlanner, a_locked_wave_is_loaded_right_before_the_lock) {
  for (const AwgDeviceType type : {AWG_DEVICE_OSTREL, AWG_DEVICE_MORSK_SG}) {
    Planner p(type);
    const WavePtr w = p.wave("w", 64);
    const NodePtr lock = node(71, Node::LOCK);
    lock->wave = w;
    const NodePtr first = play(72, w);
    const NodePtr second = play(73, w);
    const NodePtr unlock = node(74, Node::UNLOCK);
    unlock->wave = w;
    // The last play stands after the unlock, so it lies outside the locked stretch and needs a
    // load again.
    const NodePtr root = p.start(chain({lock, first, second, unlock, play(75, w)}));
    p.prefetch->preparePlays();
    if (type == AWG_DEVICE_OSTREL) {
      const NodePtr locked = root->next;
      ASSERT_EQ(locked->type, Node::LOAD);
      EXPECT_EQ(locked->next, lock);
      // The load takes the id of the lock it precedes, not that of the play it serves, which would
      // be 72.
      EXPECT_EQ(locked->asmID, 71);
      EXPECT_EQ(first->loadNode.lock(), locked);
      EXPECT_EQ(lock->next, first);
    } else {
      // Without lock handling every play simply gets its own load.
      EXPECT_EQ(root->next, lock);
      EXPECT_EQ(lock->next, first->loadNode.lock());
    }
    // The second play gets a load of its own when the walk reaches it.
    ASSERT_TRUE(second->loadNode.lock());
    EXPECT_NE(second->loadNode.lock(), first->loadNode.lock());
    EXPECT_EQ(second->parent.lock(), second->loadNode.lock());
    // Both devices end at nine nodes: the root, the lock, the unlock, three plays and three loads.
    // Just the place of the first load differs.
    EXPECT_EQ(typesAlong(root).size(), 9u);
  }
}

TEST(MivoPlanner, played_waves_grow_to_the_sample_granularity) {
  Planner p(AWG_DEVICE_MORSK_SG);
  const WavePtr w = p.wave("w", 1000);
  p.start(play(50, w));
  p.prefetch->preparePlays();
  // 1000 is not a multiple of the granularity, so 8 samples are added. Samples and markers have to
  // grow along with the length, or code indexing by length would run past their end.
  EXPECT_EQ(w->signal.length, 1008u);
  EXPECT_EQ(w->signal.samples.size(), 1008u);
  EXPECT_EQ(w->signal.markers.size(), 1008u);
}

TEST(MivoPlanner, fifo_play_keeps_first_small_and_repeated_waves_resident) {
  Planner p(AWG_DEVICE_PALLUN, [](AWGCompilerConfig& c) { c.fifoPlay = 1; });
  const auto resident = [&](const std::string& name, std::uint32_t allocation) {
    WavePtr w = p.wave(name, 64);
    // The size is set by hand because this test runs `determineFixedWaves` alone, without a pass
    // that would have computed it.
    w->allocationSize = allocation;
    return w;
  };
  const WavePtr first = resident("first", 100000);
  const WavePtr afterShort = resident("afterShort", 100000);
  const WavePtr afterLong = resident("afterLong", 100000);
  const WavePtr small = resident("small", 4096);
  const WavePtr inLoop = resident("inLoop", 100000);
  const NodePtr longPlay = play(61, afterShort);
  longPlay->length = 40000;  // 80000 bytes of 16-bit samples: time to stream the next wave
  const NodePtr loop = node(64, Node::LOOP);
  loop->body = play(65, inLoop);
  // The order matters, because a wave's treatment depends on what plays before it. `afterShort`
  // follows a 64-sample wave, while `afterLong` follows the 40000-sample play.
  p.start(chain({play(60, first), longPlay, play(62, afterLong), play(63, small), loop}));
  p.prefetch->determineFixedWaves();
  EXPECT_TRUE(first->fixed);
  EXPECT_FALSE(afterShort->fixed);
  EXPECT_FALSE(afterLong->fixed);
  EXPECT_TRUE(small->fixed);
  // This wave has the same 100000 bytes as the two that are not kept; what sets it apart is its
  // place in a loop body.
  EXPECT_TRUE(inLoop->fixed);
}

TEST(MivoPlanner, loads_of_the_same_wave_are_one_load) {
  Planner p(AWG_DEVICE_OSTREL);
  const WavePtr w = p.wave("w", 64);
  const NodePtr a = load(1, w);
  const NodePtr b = load(2, w);
  EXPECT_TRUE(p.prefetch->sameLoads(a, b));
  b->offsetRegister = 4;
  EXPECT_FALSE(p.prefetch->sameLoads(a, b));
  b->offsetRegister = -1;
  b->partCount = 2;
  EXPECT_FALSE(p.prefetch->sameLoads(a, b));
  // Waves are compared by identity: a second Waveform with the same name and length is still a
  // different wave.
  EXPECT_FALSE(p.prefetch->sameLoads(a, load(3, p.wave("w", 64))));
}

// ---- Cache use and the tree dump ----

TEST(MivoPlanner, used_cache_and_the_dump_follow_a_long_chain_without_recursing) {
  Planner p(AWG_DEVICE_MORSK_SG);
  const WavePtr w = p.wave("w", 32);  // 64 bytes
  std::vector<NodePtr> loads;
  for (int i = 0; i < 150000; ++i) {
    loads.push_back(load(10 + i, w));
  }
  const NodePtr root = p.start(chain(loads));
  // Each load adds 32 samples of 2 bytes, and the root, which has no wave, adds nothing.
  EXPECT_EQ(p.prefetch->getUsedCache(root), 150000u * 64u);
  // A play that releases its block gives the bytes back; a sum never drops below 0.
  const NodePtr released = play(9, w);
  EXPECT_EQ(p.prefetch->getUsedCache(released), 0u);
  released->next = load(8, w);
  // The play's minus 64 and the load's plus 64 cancel out. Clamping the play to 0 first and adding
  // the load afterwards would give 64.
  EXPECT_EQ(p.prefetch->getUsedCache(released), 0u);
  released->pointerState = CACHE_READY;
  // In this state the play keeps its block and subtracts nothing, so the load's 64 bytes remain.
  EXPECT_EQ(p.prefetch->getUsedCache(released), 64u);

  testing::internal::CaptureStdout();
  // A null node makes the dump start at the root.
  p.prefetch->print(nullptr, 0);
  const std::string dump = testing::internal::GetCapturedStdout();
  // One line per node: 150000 loads and the root.
  EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 150001);
}

TEST(MivoPlanner, the_dump_writes_every_number_in_hexadecimal) {
  Planner p(AWG_DEVICE_MORSK_SG);
  const NodePtr rate = node(31, Node::RATE);
  rate->rate = 2;
  const NodePtr wtrig = node(32, Node::WTRIG);
  // 17 shows up as 11 in the dump, a value that could not be mistaken for decimal output.
  wtrig->triggerArg = 17;
  const NodePtr branch = node(30, Node::BRANCH);
  branch->branches = {rate, wtrig};
  const NodePtr loop = node(35, Node::LOOP);
  loop->body = node(36, Node::DUMMYPLAY);
  const NodePtr played = play(38, p.wave("w", 32));
  played->addressRegister = 4;
  // With the block kept, the dump's load line shows 40 in the parentheses, which is 64 in
  // hexadecimal.
  played->pointerState = CACHE_READY;  // keeps its 64 bytes
  const NodePtr loaded = load(37, played->wave, played);
  loaded->addressRegister = 4;
  // The root id 26 is printed as 1a. Likewise 33, 36, 37 and 38 become 21, 24, 25 and 26, and a
  // rate of -1 appears as ffffffff.
  p.start(chain({branch, setVar(33, 5), loop, loaded, played}), 26);
  testing::internal::CaptureStdout();
  p.prefetch->print(nullptr, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[       0]load asmID 1a\n"
            "[       0]branch\n"
            "[       0]  rate 2\n"
            "          branch\n"
            "[       0]  wtrig 11\n"
            "[       0]setvar  R5 asmID 21\n"
            "[       0]loop\n"
            "[       0]  dummyPlay asmID 24\n"
            "[       0]load w (1) with R4 asmID 25 pointing to asmID 26 (40,0)\n"
            "[    3ffe]play w (1) (load-asmID 25) with R4 asmID 26 rate ffffffff globalRate "
            "ffffffff precompFlags 0\n");
}

// ---- Load placement ----

TEST(MivoPlanner, a_signal_generator_wave_beyond_the_wave_memory_stops_the_placement) {
  for (const AwgDeviceType type : {AWG_DEVICE_MORSK_QC_SG, AWG_DEVICE_PALLUN}) {
    Planner p(type);
    const WavePtr w = p.wave("w", 32);
    // The wave is 64 bytes long and starts 32 bytes before the limit of 393216, so it ends at
    // 393248.
    w->address = 393216 - 32;  // ends 32 bytes beyond the signal generator's wave memory
    p.start(play(70, w));
    p.prefetch->preparePlays();
    // The same address is accepted on the other device type, so the limit belongs to the type and
    // not to the placement in general.
    const std::string failure = failureOf([&] { p.prefetch->placeLoads(); });
    if (type == AWG_DEVICE_MORSK_QC_SG) {
      EXPECT_EQ(failure, "waveforms are not fitting into wave memory");
    } else {
      EXPECT_EQ(failure, "");
    }
  }
}

TEST(MivoPlanner, waves_that_fit_are_loaded_once_at_the_front) {
  Planner p(AWG_DEVICE_MORSK_SG);
  const WavePtr w = p.wave("w", 64);
  // Set on this wave and not on `kept`, which is reached through a plain load alone.
  w->cacheMapped = true;
  const WavePtr kept = p.wave("kept", 64);
  const NodePtr inLoop = play(81, w);
  const NodePtr loop = node(80, Node::LOOP);
  loop->body = inLoop;
  const NodePtr inBranch = play(83, w);
  const NodePtr branch = node(82, Node::BRANCH);
  branch->branches = {inBranch};
  branch->hasEmptyPath = true;
  const NodePtr explicitPrefetch = node(84, Node::PLAINLOAD);
  explicitPrefetch->wave = kept;
  const NodePtr root = p.start(chain({loop, branch, explicitPrefetch}), 7);
  p.prefetch->preparePlays();
  p.prefetch->placeLoads();

  EXPECT_TRUE(p.prefetch->loadsAtFront);
  EXPECT_TRUE(p.warnings.empty());
  const NodePtr front = root->next;
  ASSERT_EQ(front->type, Node::LOAD);
  EXPECT_EQ(front->wave, w);
  // Front loads belong to the program's start, so they carry the root's id 7 and not the id of a
  // play they serve.
  EXPECT_EQ(front->asmID, 7);
  EXPECT_TRUE(front->waveFlag);
  ASSERT_TRUE(front->cachePointer);
  // 64 samples of 2 bytes.
  EXPECT_EQ(front->cachePointer->size, 128u);
  // The ready marker follows the last front load; the plain load's wave is not loaded there.
  EXPECT_THAT(typesAlong(root), ElementsAre(Node::LOAD, Node::LOAD, Node::AWG_READY, Node::LOOP,
                                            Node::BRANCH, Node::PLAINLOAD));
  // Two plays in different parts of the tree now point at one load, so they must also read the
  // address register that this load fills.
  for (const NodePtr& each : {inLoop, inBranch}) {
    EXPECT_EQ(each->loadNode.lock(), front);
    EXPECT_EQ(each->addressRegister, front->addressRegister);
  }
  // `preparePlays` had put a load in front of each of these plays. The placement takes them out
  // again, so the body and the alternative begin with the play itself.
  EXPECT_EQ(loop->body, inLoop);
  EXPECT_EQ(branch->branches[0], inBranch);
}

TEST(MivoPlanner, a_core_group_syncs_after_the_front_loads) {
  // With grouped channels a sync node takes the position after the front load where the ungrouped
  // signal generator program has its ready marker.
  Planner p(AWG_DEVICE_PALLUN, [](AWGCompilerConfig& c) { c.channelGrouping = 2; });
  const NodePtr root = p.start(play(86, p.wave("w", 64)));
  p.prefetch->preparePlays();
  p.prefetch->placeLoads();
  EXPECT_TRUE(p.warnings.empty());
  EXPECT_THAT(typesAlong(root),
              ElementsAre(Node::LOAD, Node::LOAD, Node::SYNC_PALLUN, Node::PLAY));
}

TEST(MivoPlanner, waves_beyond_the_cache_keep_their_loads_and_warn) {
  {
    Planner p(AWG_DEVICE_TARVIK);
    // 50000 samples are 100000 bytes, so the two waves need 200000 bytes together.
    const NodePtr a = play(91, p.wave("a", 50000));
    const NodePtr b = play(92, p.wave("b", 50000));
    const NodePtr root = p.start(chain({a, b}), 90);
    p.prefetch->preparePlays();
    p.prefetch->placeLoads();
    // Not fitting is no error here: the placement falls back to one load before each play and
    // reports the loss of gapless playback as a warning.
    EXPECT_FALSE(p.prefetch->loadsAtFront);
    EXPECT_THAT(p.warnings, ElementsAre("waveforms are not fitting into cache memory, gapless "
                                        "playback is not guaranteed"));
    // No marker on this generation; the first load is emitted with the root.
    EXPECT_THAT(typesAlong(root),
                ElementsAre(Node::LOAD, Node::LOAD, Node::PLAY, Node::LOAD, Node::PLAY));
    EXPECT_EQ(root->next->asmID, 90);
    // The loads that stay in place still need a block each, as a play through a load without one
    // is refused by the allocation.
    EXPECT_TRUE(a->loadNode.lock()->cachePointer);
    EXPECT_TRUE(b->loadNode.lock()->cachePointer);
  }
  {
    Planner p(AWG_DEVICE_PALLUN, [](AWGCompilerConfig& c) {
      // Switches off the direct play that the constructor chose for this type, so the 1200000
      // bytes have to go through the cache.
      c.directMemoryPlay = 0;
      c.channelGrouping = 2;
    });
    const NodePtr root = p.start(play(95, p.wave("a", 600000)));
    p.prefetch->preparePlays();
    p.prefetch->placeLoads();
    EXPECT_THAT(p.warnings,
                ElementsAre("waveforms are not fitting into cache memory, load not aligned across "
                            "AWGs - every play will be prepended by sync"));
    // The sync comes before the load, so it is the root's direct successor.
    EXPECT_EQ(root->next->type, Node::SYNC_PALLUN);
  }
}

TEST(MivoPlanner, allocation_sizes_a_load_by_its_first_play) {
  for (const bool front : {false, true}) {
    Planner p(AWG_DEVICE_OSTREL);
    const WavePtr w = p.wave("w", 1000, 2);
    const NodePtr first = play(101, w);
    // Much shorter than the 1000 samples of the wave, so the two ways of sizing the load give
    // clearly different results.
    first->length = 100;
    const NodePtr l = load(100, w, first);
    p.start(chain({l, first}));
    // Set by hand, since `placeLoads`, which normally decides this, is not run.
    p.prefetch->loadsAtFront = front;
    p.prefetch->allocate(p.prefetch->root, p.prefetch->cache);
    ASSERT_TRUE(l->cachePointer);
    // 2 bytes per sample and channel for 100 samples, in whole 32-byte pages; at the front the
    // whole wave.
    EXPECT_EQ(l->cachePointer->size, front ? 4000u : 416u);
  }
}

TEST(MivoPlanner, a_play_needs_a_load_unless_it_plays_no_wave) {
  Planner p(AWG_DEVICE_OSTREL);
  const NodePtr zero = play(110, nullptr);
  p.start(zero);
  EXPECT_EQ(failureOf([&] { p.prefetch->allocate(p.prefetch->root, p.prefetch->cache); }), "");
  const NodePtr orphan = play(111, p.wave("w", 64));
  // Appended after the first run, so the earlier success covers the zero play alone.
  zero->next = orphan;
  EXPECT_EQ(failureOf([&] { p.prefetch->allocate(p.prefetch->root, p.prefetch->cache); }),
            "prefetch Error: play without load");
  // A load that never got a block cannot be played.
  const NodePtr blockless = load(112, orphan->wave, orphan);
  EXPECT_EQ(failureOf([&] { p.prefetch->allocate(orphan, p.prefetch->cache); }),
            "prefetch Error: tried to play a NULL pointer");
}

TEST(MivoPlanner, blocks_of_an_alternative_stay_in_the_alternative) {
  Planner p(AWG_DEVICE_OSTREL);
  const WavePtr a = p.wave("a", 1000);
  const WavePtr b = p.wave("b", 1000);
  const NodePtr playA = play(121, a);
  const NodePtr playB = play(123, b);
  const NodePtr branch = node(120, Node::BRANCH);
  branch->branches = {chain({load(122, b, playB), playB})};
  p.start(chain({load(124, a, playA), playA, branch}));
  p.prefetch->allocate(p.prefetch->root, p.prefetch->cache);
  // The alternative works on its own list of entries, so the block for `b` does not show up in the
  // outer cache.
  ASSERT_EQ(p.prefetch->cache->entries().size(), 1u);
  EXPECT_EQ(p.prefetch->cache->entries()[0]->waveform, a);
  // The block itself is shared: the play inside the alternative released the block that the
  // play before the branch had left as last played.
  EXPECT_EQ(p.prefetch->cache->entries()[0]->state, Cache::FREE);
}

// ---- Load hoisting ----

TEST(MivoPlanner, repeated_loads_merge_and_a_trigger_wait_lets_a_load_pass) {
  Planner p(AWG_DEVICE_OSTREL);
  const WavePtr w = p.wave("w", 64);
  const NodePtr first = load(131, w);
  const NodePtr playFirst = play(133, w);
  // `playFirst` is recorded with the load but is not part of the chain; it gives the load a play
  // before the merge adds another.
  first->plays.push_back(playFirst);
  const NodePtr repeatedPlay = play(134, w);
  const NodePtr repeated = load(132, w, repeatedPlay);
  // Differs from the 3 that `load` assigns, so the check after the merge proves that the play was
  // switched to the surviving load's register.
  repeated->cacheRegister = 6;
  repeatedPlay->cacheRegister = 6;
  const NodePtr wtrig = node(135, Node::WTRIG);
  const NodePtr v = play(137, p.wave("v", 64));
  const NodePtr waiting = load(136, v->wave, v);
  const NodePtr root =
      p.start(chain({setVar(130, 9), first, repeated, repeatedPlay, wtrig, waiting, v}));
  p.prefetch->optimize(root);
  EXPECT_THAT(typesAlong(root), ElementsAre(Node::LOAD, Node::SETVAR, Node::LOAD, Node::PLAY,
                                            Node::LOAD, Node::WTRIG, Node::PLAY));
  // The duplicate is gone from the chain, and its play is handed over completely: link, register
  // and position.
  EXPECT_EQ(first->next, repeatedPlay);
  EXPECT_EQ(repeatedPlay->loadNode.lock(), first);
  EXPECT_EQ(repeatedPlay->cacheRegister, first->cacheRegister);
  EXPECT_EQ(wtrig->parent.lock(), waiting);
  // Having moved up, the load takes the id of the node it now precedes, the trigger wait with 135,
  // so that it is emitted there.
  EXPECT_EQ(waiting->asmID, 135);
}

TEST(MivoPlanner, a_load_after_a_loop_without_body_stays_where_it_is) {
  Planner p(AWG_DEVICE_OSTREL);
  const NodePtr loop = node(141, Node::LOOP);
  // A wave of 0 samples, the same kind that does pass a loop in the next test, so here the missing
  // body is what holds the load back.
  const WavePtr empty = p.wave("empty", 0);
  const NodePtr emptyPlay = play(143, empty);
  const NodePtr l = load(142, empty, emptyPlay);
  const NodePtr root = p.start(chain({setVar(140, 7), loop, l, emptyPlay}));
  p.prefetch->optimize(root);
  EXPECT_EQ(loop->next, l);
  // The load was not rotated: without a body there is no end of the body to move to.
  EXPECT_EQ(l->rotationCount, 0);
}

TEST(MivoPlanner, an_empty_wave_load_passes_a_loop_through_its_body) {
  Planner p(AWG_DEVICE_OSTREL);
  const NodePtr loop = node(151, Node::LOOP);
  const NodePtr inBody = play(152, p.wave("v", 64));
  loop->body = inBody;
  const WavePtr empty = p.wave("empty", 0);
  const NodePtr emptyPlay = play(154, empty);
  const NodePtr l = load(153, empty, emptyPlay);
  const NodePtr root = p.start(chain({setVar(150, 7), loop, l, emptyPlay}));
  p.prefetch->optimize(root);
  // Rotated to the end of the body, up to its top, and out again without a copy.
  EXPECT_EQ(root->next, l);
  // Entering the loop and leaving it again must balance; a leftover count would mean the load
  // still belongs inside the loop.
  EXPECT_EQ(l->rotationCount, 0);
  EXPECT_EQ(loop->body, inBody);
  // The body is as it was before, with no load left at its end.
  EXPECT_EQ(inBody->next, nullptr);
  EXPECT_EQ(loop->next, emptyPlay);
}

TEST(MivoPlanner, a_load_leaving_a_loop_leaves_a_reloading_copy_at_the_end_of_the_body) {
  Planner p(AWG_DEVICE_OSTREL);
  const WavePtr empty = p.wave("empty", 0);
  const NodePtr bodyPlay = play(162, empty);
  bodyPlay->offsetRegister = 8;
  const NodePtr l = load(161, empty, bodyPlay);
  l->offsetRegister = 8;
  // The body itself changes register 8, from which the load takes its offset. A load moved out of
  // the loop would be right for the first round alone.
  const NodePtr offset = setVar(163, 8);
  const NodePtr loop = node(160, Node::LOOP);
  loop->body = chain({l, bodyPlay, offset});
  const NodePtr root = p.start(chain({setVar(159, 7), loop}));
  p.prefetch->optimize(root);
  // The load does not stop in front of the loop but also ends up ahead of the assignment to
  // register 7.
  EXPECT_EQ(root->next, l);
  ASSERT_EQ(loop->body, bodyPlay);
  // The copy has to follow the assignment, so that the next round loads with the new value of
  // register 8. It refers to the original load and fills the same cache register, so `bodyPlay`
  // needs no change.
  const NodePtr copy = offset->next;
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->type, Node::LOAD);
  EXPECT_EQ(copy->wave, empty);
  EXPECT_EQ(copy->loadNode.lock(), l);
  EXPECT_EQ(copy->cacheRegister, l->cacheRegister);
  // It takes the id of the assignment it follows, 163.
  EXPECT_EQ(copy->asmID, 163);
}

TEST(MivoPlanner, loads_after_an_ostrel_sync_move_in_front_of_it) {
  Planner p(AWG_DEVICE_OSTREL);
  const WavePtr w = p.wave("w", 64);
  const NodePtr sync = node(171, Node::SYNC_OSTREL);
  const NodePtr a = load(172, w);
  const NodePtr b = load(173, p.wave("v", 64));
  const NodePtr after = play(174, w);
  const NodePtr root = p.start(chain({sync, a, b, after}));
  p.prefetch->optimizeSync(root);
  // The two loads keep their order while both pass the sync.
  EXPECT_EQ(root->next, a);
  EXPECT_EQ(a->next, b);
  EXPECT_EQ(b->next, sync);
  EXPECT_EQ(sync->next, after);

  // A sync that ends one alternative does not pull the load that opens another.
  const NodePtr opening = load(182, w);
  const NodePtr branch = node(180, Node::BRANCH);
  const NodePtr endSync = node(184, Node::SYNC_OSTREL);
  // The sync is the last node of its alternative, so nothing follows it there. The load at the
  // head of the other alternative must not be mistaken for its successor.
  branch->branches = {chain({opening, play(183, w)}), chain({play(185, w), endSync})};
  Planner q(AWG_DEVICE_OSTREL);
  q.start(branch);
  EXPECT_EQ(failureOf([&] { q.prefetch->optimizeSync(q.prefetch->root); }), "");
  EXPECT_EQ(branch->branches[0], opening);

  // A sync deep inside a loop body is found as well as one at the top.
  const NodePtr innerSync = node(191, Node::SYNC_OSTREL);
  const NodePtr innerLoad = load(192, w);
  const NodePtr outer = node(190, Node::LOOP);
  outer->body = chain({play(193, w), innerSync, innerLoad});
  Planner r(AWG_DEVICE_OSTREL);
  r.start(chain({node(189, Node::SETVAR), outer}));
  r.prefetch->optimizeSync(r.prefetch->root);
  // The load now stands between the play and the sync.
  EXPECT_EQ(innerSync->parent.lock(), innerLoad);
}

// ---- Play configuration propagation ----

TEST(MivoPlanner, configurations_compare_without_now_and_hold_only_at_a_set_rate) {
  PlayConfig reference;
  reference.channelMask = 1;
  reference.rate = 0;
  PlayConfig other = reference;
  // `now` is left out of the comparison, so two plays that differ in it alone can share one
  // configuration.
  other.now = true;
  EXPECT_TRUE(Prefetch::equalConfigs(reference, other));
  // At rate 0 the hold flag makes no difference; once both rates are 2, the same difference
  // counts.
  other.hold = true;
  EXPECT_TRUE(Prefetch::equalConfigs(reference, other));
  reference.rate = 2;
  other.rate = 2;
  EXPECT_FALSE(Prefetch::equalConfigs(reference, other));
  other.hold = false;
  other.markerBits = 3;
  EXPECT_FALSE(Prefetch::equalConfigs(reference, other));
  // A default-constructed configuration stands for "not known", which is how the passes express
  // that paths disagree.
  EXPECT_TRUE(Prefetch::isIndeterminate(PlayConfig{}));
  EXPECT_FALSE(Prefetch::isIndeterminate(reference));
}

// Runs the configuration pass the way the load placement does.
void propagate(Planner& p) {
  // The pass hands the active configuration on from node to node, so the root needs a starting
  // value before it runs.
  p.prefetch->root->activeConfig = p.prefetch->root->playConfig;
  p.prefetch->optimizeCwvf(p.prefetch->root);
}

TEST(MivoPlanner, precompensation_flags_after_a_branch_must_agree) {
  struct Case {
    bool setAfter;
    bool playAfter;
    std::string failure;
  };
  // The disagreement by itself is no error. It becomes one when a play would depend on it, and a
  // flag setting between the branch and the play resolves it.
  for (const Case& c : {Case{false, true,
                             "final value of precompensation flags must be consistent in all "
                             "branches"},
                        Case{true, true, ""}, Case{false, false, ""}}) {
    Planner p(AWG_DEVICE_PALLUN);
    const NodePtr flags = node(191, Node::SETPRECOMP);
    flags->precompFlags = 1;
    const NodePtr branch = node(190, Node::BRANCH);
    branch->branches = {flags};
    // The path without flags is what creates the disagreement: one way sets 1, the other leaves
    // the flags as they were.
    branch->hasEmptyPath = true;
    std::vector<NodePtr> program{branch};
    if (c.setAfter) {
      program.push_back(node(192, Node::SETPRECOMP));
    }
    const NodePtr after = play(193, p.wave("w", 64));
    if (c.playAfter) {
      program.push_back(after);
    }
    p.start(chain(program));
    EXPECT_EQ(failureOf([&] { propagate(p); }), c.failure);
  }
}

TEST(MivoPlanner, precompensation_flags_changed_in_a_loop_must_be_set_again) {
  for (const bool settled : {false, true}) {
    Planner p(AWG_DEVICE_PALLUN);
    const NodePtr flags = node(201, Node::SETPRECOMP);
    flags->precompFlags = 2;
    const NodePtr loop = node(200, Node::LOOP);
    const NodePtr inside = play(202, p.wave("w", 64));
    // When the flags come first, each round plays with 2. When they come last, the first round
    // plays with the earlier value and later rounds with 2, so no single configuration fits the
    // play.
    loop->body = settled ? chain({flags, inside}) : chain({inside, flags});
    // Present in both variants, so a setting after the loop does not make up for the disagreement
    // inside it.
    const NodePtr reset = node(203, Node::SETPRECOMP);
    p.start(chain({loop, reset, play(204, inside->wave)}));
    EXPECT_EQ(failureOf([&] { propagate(p); }),
              settled ? "" : "precompensation flags are indeterminate after loop execution");
    if (settled) {
      // The flags reach the configuration word's top bits.
      EXPECT_EQ(inside->playConfig.precompFlags, 2);
      // The flags take bits 30 and 31, so shifting right by 30 leaves exactly their value.
      EXPECT_EQ(playConfigWord(inside->playConfig, inside->rate) >> 30, 2u);
    }
  }
}

TEST(MivoPlanner, rates_set_in_a_branch_end_with_it_and_rates_set_in_a_loop_do_not) {
  Planner p(AWG_DEVICE_OSTREL);
  const WavePtr w = p.wave("w", 64);
  const NodePtr inBranch = node(211, Node::RATE);
  inBranch->rate = 3;
  const NodePtr branch = node(210, Node::BRANCH);
  branch->branches = {inBranch};
  const NodePtr afterBranch = play(212, w);
  const NodePtr inLoop = node(214, Node::RATE);
  inLoop->rate = 5;
  const NodePtr loop = node(213, Node::LOOP);
  loop->body = inLoop;
  const NodePtr afterLoop = play(215, w);
  p.start(chain({branch, afterBranch, loop, afterLoop}));
  propagate(p);
  // The play keeps the -1 it was built with: the 3 from the branch may not have been executed and
  // must not leak out.
  EXPECT_EQ(afterBranch->playConfig.rate, -1);
  // The loop body counts as executed, so its rate stays in force after it.
  EXPECT_EQ(afterLoop->playConfig.rate, 5);
  EXPECT_EQ(afterLoop->rate, 5);
  // The two plays differ in their rate.
  EXPECT_FALSE(p.prefetch->globalConfigValid);
  // The first play stays the reference for the comparison, even after a later one has differed
  // from it.
  EXPECT_EQ(p.prefetch->globalConfigPlay, afterBranch);
}

TEST(MivoPlanner, zero_and_hold_plays_keep_the_configuration_where_plays_count_samples) {
  for (const AwgDeviceType type : {AWG_DEVICE_PALLUN, AWG_DEVICE_TARVIK}) {
    Planner p(type);
    const WavePtr w = p.wave("w", 64);
    const NodePtr first = play(221, w);
    const NodePtr hold = play(222, nullptr);
    hold->playConfig.hold = true;
    // Differs from the 0x3ffe of `play` in the lowest bit, so the hold's own configuration cannot
    // compare equal to that of `first`.
    hold->playConfig.selectMask = 0x3fff;
    const NodePtr second = play(223, w);
    p.start(chain({first, hold, second}));
    propagate(p);
    if (type == AWG_DEVICE_PALLUN) {
      // The hold takes over what was active before it. The plays around it then agree, and one
      // configuration serves the whole program.
      EXPECT_TRUE(Prefetch::equalConfigs(hold->activeConfig, first->playConfig));
      EXPECT_TRUE(p.prefetch->globalConfigValid);
    } else {
      // Here the hold's own configuration becomes active, which breaks the agreement between the
      // plays.
      EXPECT_TRUE(Prefetch::equalConfigs(hold->activeConfig, hold->playConfig));
      EXPECT_FALSE(p.prefetch->globalConfigValid);
    }
    EXPECT_EQ(p.prefetch->globalConfigPlay, first);
  }
}

TEST(MivoPlanner, alternatives_that_end_alike_leave_their_configuration) {
  for (const bool withElse : {false, true}) {
    Planner p(AWG_DEVICE_OSTREL);
    const WavePtr w = p.wave("w", 64);
    const NodePtr branch = node(230, Node::BRANCH);
    branch->branches = {play(231, w)};
    if (withElse) {
      // The same wave gives both plays the same configuration, although they are different nodes.
      branch->branches.push_back(play(232, w));
    } else {
      branch->hasEmptyPath = true;
    }
    const NodePtr after = node(233, Node::WTRIG);
    p.start(chain({branch, after}));
    propagate(p);
    if (withElse) {
      EXPECT_TRUE(Prefetch::equalConfigs(after->activeConfig, branch->branches[0]->playConfig));
    } else {
      // The empty path ends without the configuration that the play leaves on the other path, so
      // nothing can be assumed afterwards.
      EXPECT_TRUE(Prefetch::isIndeterminate(after->activeConfig));
    }
  }
}

// ---- Through the compiler ----

TEST(MivoPlanner, a_precompensation_change_in_one_branch_fails_the_compilation) {
  AWGCompilerConfig config;
  config.deviceType = AWG_DEVICE_PALLUN;
  config.fifoPlay = 1;
  config.waveMemoryOffset = 0x80000000;
  config.sampleFormat = SAMPLE_FORMAT_PALLUN16;
  // The `if` has no else, so the flag change happens on one of two paths, as in the hand-built
  // tree of the planner test.
  const std::string program =
      "wave w = sine(1024, 1, 0, 1);\nvar x = 0;\nif (x) {\n  setPrecompClear(1);\n}\n";
  const auto failure = [&](const std::string& text) {
    // A new compiler per text, so that the failed first compilation cannot influence the second.
    AWGCompiler compiler(config);
    try {
      compiler.compileString(text);
      return std::string();
    } catch (const QVAWGCompilerException& e) {
      return std::string(e.what());
    }
  };
  EXPECT_EQ(failure(program + "playWave(w);"),
            "final value of precompensation flags must be consistent in all branches");
  // The extra statement lies after the `if` and runs on both paths, so the play sees one value
  // whatever `x` is.
  EXPECT_EQ(failure(program + "setPrecompClear(0);\nplayWave(w);"), "");
}

}  // namespace
}  // namespace vornak::test
