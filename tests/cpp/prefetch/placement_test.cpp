// The command placement of the prefetch planner on hand-built trees: load, play, streaming,
// dummy-play and table instructions, run through the instruction-list interpreter where they
// loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "foundation/Exception.hpp"
#include "qvAWG/qvAWGCompilerLib/asm/AsmCommands.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Node.hpp"
#include "qvAWG/qvAWGCompilerLib/prefetch/Prefetch.hpp"
#include "qvAWG/qvAWGCompilerLib/scope/Resources.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Waveform.hpp"
#include "qvAWG/qvAWGDevice/DeviceConstants.hpp"
#include "support/asm_interpreter.hpp"

namespace vornak::test {
namespace {

// One planner over a program of placeholder records: a start label, the root's load
// placeholder, the records added with `add`, then "end".
class Placement {
public:
  // Mirrors by hand the play-mode settings of a device type: direct memory play for three types,
  // fifo play for one. `cores` becomes the channel grouping. The planner is built last because it
  // is handed the config, constants and commands set just before it. Messages of both callbacks
  // are dropped.
  explicit Placement(AwgDeviceType type, std::uint64_t cores = 1) {
    config.deviceType = type;
    const bool direct = type == AWG_DEVICE_PALLUN || type == AWG_DEVICE_MORSK_SG ||
                        type == AWG_DEVICE_MORSK_QC_SG;
    config.directMemoryPlay = direct ? 1 : 0;
    config.fifoPlay = type == AWG_DEVICE_PALLUN ? 1 : 0;
    config.channelGrouping = cores;
    constants = getDeviceConstants(type);
    commands = std::make_shared<AsmCommands>(type, [](const std::string&) {});
    planner = std::make_unique<Prefetch>(config, constants, commands, nullptr,
                                         [](const std::string&) {});
  }

  // `samples` counts per channel, so the signal holds `samples * channels` values, all 0.5. The
  // name comes from the address in decimal: `wave(64, 0x100)` is "w256", and two waves at one
  // address would share a name.
  std::shared_ptr<Waveform> wave(std::size_t samples, std::uint32_t address,
                                 std::uint16_t channels = 1) const {
    auto w = std::make_shared<Waveform>("w" + std::to_string(address), Waveform::GEN, constants);
    w->signal = Signal(std::vector<double>(samples * channels, 0.5), channels);
    w->address = address;
    return w;
  }

  // A play of `wave` fed by a load of its own that holds `block`.
  std::shared_ptr<Node> loadedPlay(const std::shared_ptr<Waveform>& w, Cache::PointerPtr block,
                                   std::int32_t samples = 0) {
    AsmList::Asm record =
        commands->asmPlay(w, false, false, false, -1, 0, false, -1, samples, -1, 0);
    auto play = record.node;
    // The load has no record of its own. It takes the id of the play's record, so the commands of
    // both nodes belong to that one placeholder in the list.
    auto load = std::make_shared<Node>(record.id, Node::LOAD);
    load->wave = w;
    load->cachePointer = std::move(block);
    // Only one kind of register is drawn: an address register with direct memory play, otherwise a
    // cache register. The play then copies both fields, so it reads the very register its load
    // fills.
    if (config.directMemoryPlay != 0) {
      load->addressRegister = Resources::getRegister();
    } else {
      load->cacheRegister = Resources::getRegister();
    }
    load->plays.push_back(play);
    play->loadNode = load;
    play->addressRegister = load->addressRegister;
    play->cacheRegister = load->cacheRegister;
    // The load is returned as the head of a two-node chain. Callers that need the play itself
    // reach it through `load->next`.
    load->next = play;
    records.append(record);
    return load;
  }

  // Queues a record and hands back its node for linking. The caller still has to link the node
  // into the tree, through `place`, a body or a branch list.
  std::shared_ptr<Node> add(const AsmList::Asm& record) {
    records.append(record);
    return record.node;
  }

  // Links `nodes` in order, makes them the program and places it.
  AsmList place(const std::vector<std::shared_ptr<Node>>& nodes) {
    // An element may already be a chain, such as a load followed by its play, so the next element
    // is hung on the chain's end. For {load, branch} the result is load, play, branch; linking at
    // the load itself would drop the play.
    for (std::size_t i = 0; i + 1 < nodes.size(); ++i) {
      Node* last = nodes[i].get();
      while (last->next) {
        last = last->next.get();
      }
      last->next = nodes[i + 1];
    }
    AsmList list;
    list.append(commands->asmLabel("start"));
    AsmList::Asm root = commands->asmLoadPlaceholder();
    // The root record is passed by pointer before it is appended, so the list receives it as
    // `mainNode` leaves it. An empty program passes a null first node.
    planner->mainNode(nodes.empty() ? nullptr : nodes.front(), &root);
    list.append(root);
    list.append(records);
    list.append(commands->END());
    return planner->fillInPlaceholders(list);
  }

  AWGCompilerConfig config;
  DeviceConstants constants;
  std::shared_ptr<AsmCommands> commands;
  std::unique_ptr<Prefetch> planner;
  // Kept in the order they were made, and `place` copies them in that order. The links between
  // nodes do not sort the list, so nodes have to be created in program order.
  AsmList records;
};

// Makes a cache block that counts as already placed and ready, so no cache allocation is needed in
// these tests. `start` and `size` are in bytes.
Cache::PointerPtr placedBlock(std::uint32_t start, std::uint32_t size, std::uint32_t chunks) {
  auto pointer = std::make_shared<Cache::Pointer>();
  pointer->start = start;
  pointer->size = size;
  pointer->chunkCount = chunks;
  // The mask clears the address bits in which the two halves differ. A block at 0 of 4096 bytes
  // has halves at 0 and 2048, so only bit 0x800 is cleared; one at 512 of 1024 bytes has halves at
  // 512 and 1024, so 0x600 is cleared. A block of one chunk keeps the default mask.
  if (chunks >= 2) {
    pointer->mask = ~(start ^ (start + size / 2));
  }
  pointer->state = Cache::READY;
  return pointer;
}

// Keeps the order of the run even when several names are asked for, so a sequence mixing
// instructions can be compared directly.
std::vector<AsmEvent> eventsNamed(const AsmRun& run, const std::vector<std::string>& names) {
  std::vector<AsmEvent> found;
  for (const auto& event : run.events) {
    for (const auto& name : names) {
      if (event.mnemonic == name) {
        found.push_back(event);
      }
    }
  }
  return found;
}

// The play lengths and the prefetched wave addresses of a streamed play.
struct Streamed {
  std::vector<std::int64_t> plays;
  // The cache address each play starts from, entry by entry alongside `plays`, whose lengths are
  // in bytes.
  std::vector<std::int64_t> cacheHalves;
  std::vector<std::int64_t> fetched;
};

Streamed stream(std::int32_t samples) {
  Placement p(AWG_DEVICE_MORSK_QA);
  // The wave has 5008 samples, 10016 bytes, so it outgrows the 4096-byte block whatever `samples`
  // asks for. Only the requested play length changes between calls.
  auto load = p.loadedPlay(p.wave(5008, 0x1000), placedBlock(0, 4096, 5), samples);
  const AsmRun run = AsmInterpreter().run(p.place({load}));
  EXPECT_TRUE(run.finished);
  Streamed result;
  for (const auto& e : eventsNamed(run, {"wvfe"})) {
    result.cacheHalves.push_back(e.operands.at(0));
    result.plays.push_back(e.operands.at(1));
  }
  for (const auto& e : eventsNamed(run, {"prf"})) {
    result.fetched.push_back(e.operands.at(0));
  }
  return result;
}

TEST(MivoPlacement, a_wave_larger_than_its_block_streams_through_alternating_halves) {
  // 10000 bytes through a 4096-byte block: four halves, then the rest; every half played is
  // fetched once, from consecutive wave-memory addresses.
  const Streamed full = stream(5000);
  // 5000 samples are 10000 bytes: four halves of 2048 make 8192, and 1808 remain. The fetch
  // addresses advance by 0x800, one half at a time.
  EXPECT_EQ(full.plays, (std::vector<std::int64_t>{2048, 2048, 2048, 2048, 1808}));
  EXPECT_EQ(full.cacheHalves, (std::vector<std::int64_t>{0, 2048, 0, 2048, 0}));
  EXPECT_EQ(full.fetched, (std::vector<std::int64_t>{0x1000, 0x1800, 0x2000, 0x2800, 0x3000}));

  // Exactly four halves: the loop leaves before fetching a fifth.
  const Streamed even = stream(4096);
  EXPECT_EQ(even.plays, (std::vector<std::int64_t>{2048, 2048, 2048, 2048}));
  EXPECT_EQ(even.fetched.size(), 4u);
}

TEST(MivoPlacement, a_short_streamed_play_keeps_whole_halves_and_a_rest_of_at_most_one_half) {
  struct Case {
    std::int32_t samples;
    std::vector<std::int64_t> plays;
  };
  // Each expected list sums to twice the sample count. 1500 samples are 3000 bytes, 2048 + 952;
  // 2048 samples are exactly two halves with no empty rest; 500 samples stay below one half, so
  // the rest of 1000 bytes is played alone.
  const std::vector<Case> cases{
      {1500, {2048, 952}},
      {3000, {2048, 2048, 1904}},
      {2048, {2048, 2048}},
      {1024, {2048}},
      {500, {1000}},
      {1, {2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.samples);
    EXPECT_EQ(stream(c.samples).plays, c.plays);
  }
}

TEST(MivoPlacement, dummy_plays_are_padded_like_waves_where_no_sample_count_play_exists) {
  Placement p(AWG_DEVICE_MORSK_QA);
  // playZero(100) at rate 0.
  auto zero = p.add(p.commands->asmPlay(nullptr, false, false, false, 0, 0, false, -1, 100, -1, 0));
  const AsmRun run = AsmInterpreter().run(p.place({zero}));
  // 100 samples padded to 112 of 16 bits.
  EXPECT_EQ(eventsNamed(run, {"wvfe"}), (std::vector<AsmEvent>{{"wvfe", {0, 224}}}));
}

// The dummy play of playZero(100) at rate 0, its record given `id` when one is set.
std::vector<AsmEvent> zeroPlayWithId(std::optional<std::int32_t> id) {
  Placement p(AWG_DEVICE_MORSK_QA);
  AsmList::Asm record =
      p.commands->asmPlay(nullptr, false, false, false, 0, 0, false, -1, 100, -1, 0);
  // Record and node are renumbered together because the id is what ties a node to its placeholder;
  // a node whose id no record carries is refused. This has to happen before `add` puts the record
  // in the list.
  if (id) {
    record.id = *id;
    record.node->asmID = *id;
  }
  auto zero = p.add(record);
  const AsmRun run = AsmInterpreter().run(p.place({zero}));
  EXPECT_TRUE(run.finished);
  return eventsNamed(run, {"wvfe"});
}

TEST(MivoPlacement, a_placeholder_is_found_whatever_its_record_id) {
  // Ids of a compilation count up from 0; a record made apart from one may carry any id, far
  // beyond the list's length or negative, and its commands are placed all the same.
  const std::vector<AsmEvent> expected{{"wvfe", {0, 224}}};
  // The untouched id is checked first and ends the test on failure, so a mismatch in the loop can
  // be put down to the id alone.
  ASSERT_EQ(zeroPlayWithId(std::nullopt), expected);
  for (const std::int32_t id : {1 << 30, -5}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(zeroPlayWithId(id), expected);
  }
}

// Plays with hand-set configurations in force, for the decision whether a play sets its own.
struct ConfigTree {
  ConfigTree() : p(AWG_DEVICE_MORSK_QA) {}

  // The play's wanted configuration is also made the one in force after it. Only the channel mask
  // varies, so 1 against 3 is the whole difference between two plays in these trees.
  std::shared_ptr<Node> play(std::int32_t channels) {
    auto node = p.add(p.commands->asmPlay(p.wave(64, 0x100), false, false, false, -1, 0, false,
                                          -1, 0, -1, 0));
    node->playConfig.channelMask = channels;
    node->activeConfig = node->playConfig;
    return node;
  }
  // A node that is no play, with a play's configuration in force after it.
  std::shared_ptr<Node> other(const AsmList::Asm& record, std::int32_t channels) {
    auto node = p.add(record);
    // The extra play is made only for its configuration. Its record joins the list but its node is
    // never linked, which has no effect here because these trees are queried and not placed.
    node->activeConfig = play(channels)->activeConfig;
    return node;
  }
  // Hands the finished tree to the planner. The tests call it after the next, body and branch
  // links are set, and afterwards change only configurations and the loop's `unconditionalBody`.
  void root(const std::shared_ptr<Node>& first) {
    AsmList::Asm record = p.commands->asmLoadPlaceholder();
    p.planner->mainNode(first, &record);
  }

  Placement p;
};

TEST(MivoPlacement, a_play_sets_its_configuration_only_where_the_one_in_force_differs) {
  {
    ConfigTree t;
    auto first = t.play(1);
    auto same = t.play(1);
    auto differing = t.play(3);
    first->next = same;
    same->next = differing;
    t.root(first);
    EXPECT_FALSE(t.p.planner->needsNewCwvf(same));
    EXPECT_TRUE(t.p.planner->needsNewCwvf(differing));
  }
  {
    // A play opening a loop body is compared with the loop, then with what precedes it.
    ConfigTree t;
    auto before = t.play(1);
    auto loop = t.other(t.p.commands->asmLoopNode(), 1);
    auto body = t.play(1);
    before->next = loop;
    loop->body = body;
    t.root(before);
    EXPECT_FALSE(t.p.planner->needsNewCwvf(body));
    // One mismatch is enough. First the play before the loop differs while the loop agrees, then
    // that play is restored and the loop differs instead.
    before->activeConfig.channelMask = 3;
    EXPECT_TRUE(t.p.planner->needsNewCwvf(body));
    before->activeConfig.channelMask = 1;
    loop->activeConfig.channelMask = 3;
    EXPECT_TRUE(t.p.planner->needsNewCwvf(body));
  }
  {
    // A play opening a branch alternative is compared with the node before the branch.
    ConfigTree t;
    auto before = t.play(1);
    // The branch's own mask, -1, matches neither alternative. If the branch took part in the
    // comparison, the first alternative would have to set its configuration too.
    auto branch = t.other(t.p.commands->asmBranchNode(), -1);
    auto then = t.play(1);
    auto otherwise = t.play(3);
    before->next = branch;
    branch->branches = {then, otherwise};
    t.root(before);
    EXPECT_FALSE(t.p.planner->needsNewCwvf(then));
    EXPECT_TRUE(t.p.planner->needsNewCwvf(otherwise));
  }
  {
    // After a loop that may not run, the configuration of the play before it must still hold.
    ConfigTree t;
    auto before = t.play(3);
    auto loop = t.other(t.p.commands->asmLoopNode(), 1);
    auto body = t.play(1);
    auto after = t.play(1);
    before->next = loop;
    loop->body = body;
    loop->next = after;
    t.root(before);
    // The loop leaves mask 1, but if it runs zero times mask 3 of the play before it is still in
    // force. Once the body is unconditional, mask 1 is certain and the play after the loop needs
    // nothing.
    EXPECT_TRUE(t.p.planner->needsNewCwvf(after));
    loop->unconditionalBody = true;
    EXPECT_FALSE(t.p.planner->needsNewCwvf(after));
  }
}

// The decision walked out step by step from each play, back past every node before it: what
// the planner answers from the walks it keeps per node must be the same.
bool configWalkedBack(const Prefetch& planner, const std::shared_ptr<Node>& node) {
  const auto differs = [](const std::shared_ptr<Node>& earlier, const std::shared_ptr<Node>& play) {
    return !Prefetch::equalConfigs(earlier->activeConfig, play->activeConfig);
  };
  // A play that keeps whatever is in force never sets a configuration, so its surroundings do not
  // matter.
  if (planner.isKeepingPlay(*node, node->rate)) {
    return false;
  }
  bool passedLoop = false;
  std::shared_ptr<Node> child = node;
  std::shared_ptr<Node> stop;
  bool passedLoopBeforeStop = false;
  // A parent is either the node in front or the node enclosing this one. `child` tells the two
  // apart: for a loop, `body == child` means the walk came from inside, anything else that it came
  // from behind the loop.
  for (std::shared_ptr<Node> n = node->parent.lock(); n; child = n, n = n->parent.lock()) {
    if (n->type == Node::LOOP) {
      if (differs(n, node)) {
        return true;
      }
      if (n->body != child) {
        // An unconditional body has surely run, so nothing before the loop can still be in force
        // and the walk stops. Otherwise the loop may have been skipped, and the walk goes on to
        // the configuration that would then hold.
        if (n->unconditionalBody) {
          passedLoopBeforeStop = passedLoop;
          stop = n;
          break;
        }
        passedLoop = true;
      }
    } else if (n->type == Node::PLAY) {
      passedLoopBeforeStop = passedLoop;
      stop = n;
      break;
    }
  }
  // The stopping node matters here only when a loop that may be skipped lies in between. With
  // masks 3, loop 1, play 1, the loop agrees but the stop has 3, so the play sets its own.
  if (stop && passedLoopBeforeStop && differs(stop, node)) {
    return true;
  }
  const std::shared_ptr<Node> before = node->parent.lock();
  // Nothing at all comes before the node, so no configuration can be relied on.
  if (!before) {
    return true;
  }
  if (before->next == node) {
    return differs(before, node);
  }
  if (before->body == node) {
    if (differs(before, node)) {
      return true;
    }
    const std::shared_ptr<Node> outer = before->parent.lock();
    if (outer && outer->next == before) {
      return differs(outer, node);
    }
    // The loop is itself first in a body or an alternative, so the question moves up to the loop.
    // Its configuration was just found equal to the play's, so the answer for the loop serves for
    // the play.
    return configWalkedBack(planner, before);
  }
  if (std::find(before->branches.begin(), before->branches.end(), node) !=
      before->branches.end()) {
    const std::shared_ptr<Node> outer = before->parent.lock();
    if (outer && outer->next == before) {
      return differs(outer, node);
    }
    // The branch is first in whatever encloses it, so the climb passes through further branches
    // until a link by `next` or `body` appears. Reaching the top without one answers false, unlike
    // a play that has no parent at all.
    for (std::shared_ptr<Node> x = before;;) {
      const std::shared_ptr<Node> y = x->parent.lock();
      if (!y) {
        return false;
      }
      if (y->next == x) {
        return differs(y, node);
      }
      if (y->body == x) {
        if (differs(y, node)) {
          return true;
        }
        const std::shared_ptr<Node> above = y->parent.lock();
        // Inside a loop body the configuration must agree with the loop and with the node above
        // it, since the first pass arrives from above and later ones from the loop's end. No node
        // above counts as a difference.
        return !above || differs(above, node);
      }
      x = y;
    }
  }
  return true;
}

TEST(MivoPlacement, the_configuration_in_force_is_found_as_a_walk_back_past_every_node_finds_it) {
  // Random trees of plays, loops (unconditional or not) and branches in sequence and nested,
  // with two configurations: every play's answer matches the walk back.
  std::mt19937 random(7);
  // The fixed seed yields the same 200 trees on every run, so a failing round can be repeated by
  // its number.
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    ConfigTree t;
    std::vector<std::shared_ptr<Node>> plays;
    const auto mask = [&] { return random() % 2 == 0 ? 1 : 3; };
    std::function<std::shared_ptr<Node>(int)> chain = [&](int depth) {
      std::shared_ptr<Node> first;
      std::shared_ptr<Node> last;
      const int length = 1 + static_cast<int>(random() % 6);
      for (int i = 0; i < length; ++i) {
        std::shared_ptr<Node> node;
        // Above depth 3 half of the nodes are plays and a quarter each are loops and branches. At
        // depth 3 only plays are made, which ends the recursion. A chain has one to six nodes, so
        // no body or alternative is empty.
        const unsigned kind = depth < 3 ? random() % 4 : 0;
        if (kind <= 1) {
          node = t.play(mask());
          // Only linked plays are asked about. The spare ones made inside `other` have no place in
          // the tree.
          plays.push_back(node);
        } else if (kind == 2) {
          node = t.other(t.p.commands->asmLoopNode(), mask());
          node->unconditionalBody = random() % 2 == 0;
          node->body = chain(depth + 1);
        } else {
          node = t.other(t.p.commands->asmBranchNode(), mask());
          node->branches = {chain(depth + 1), chain(depth + 1)};
        }
        (last ? last->next : first) = node;
        last = node;
      }
      return first;
    };
    t.root(chain(0));
    // Asked twice, in an order of its own: no answer depends on the questions before it.
    std::vector<std::shared_ptr<Node>> asked = plays;
    asked.insert(asked.end(), plays.rbegin(), plays.rend());
    for (const auto& play : asked) {
      EXPECT_EQ(t.p.planner->needsNewCwvf(play), configWalkedBack(*t.p.planner, play));
    }
  }
}

TEST(MivoPlacement, dummy_plays_count_samples_where_the_device_can) {
  Placement p(AWG_DEVICE_MORSK_SG);
  auto zero = p.add(p.commands->asmPlay(nullptr, false, false, false, 0, 0, false, -1, 100, -1, 0));
  const AsmList placed = p.place({zero});
  std::vector<std::string> names;
  for (const auto& record : placed) {
    // Records without an instruction and labels are skipped, so the comparison sees only what the
    // device would execute.
    if (record.assembler.command != Assembler::NONE && record.assembler.command != Assembler::LABEL) {
      names.push_back(record.assembler.str(false));
    }
  }
  // Only the start configuration: the dummy play keeps whatever is in force.
  EXPECT_EQ(names, (std::vector<std::string>{"\tcwvf 5242816", "\twvfs 0, R0, 100", "\tend"}));
}

TEST(MivoPlacement, a_table_entry_writes_configuration_address_and_length_to_the_map) {
  Placement p(AWG_DEVICE_MORSK_QA);
  auto w = p.wave(64, 0x2000);
  AsmList::Asm record = p.commands->asmTable(3, w, false, false, -1, 0x3ffc, false, -1, 0);
  auto table = record.node;
  // As with a loaded play, the load shares the id of the record it serves, here the table entry,
  // and comes before it in the tree.
  auto load = std::make_shared<Node>(record.id, Node::LOAD);
  load->wave = w;
  load->cacheRegister = Resources::getRegister();
  load->cachePointer = placedBlock(512, 128, 1);
  table->loadNode = load;
  table->cacheRegister = load->cacheRegister;
  load->next = table;
  p.records.append(record);
  const AsmRun run = AsmInterpreter().run(p.place({load}));
  const std::vector<AsmEvent> stores = eventsNamed(run, {"st"});
  ASSERT_EQ(stores.size(), 6u);
  const std::int64_t word = playConfigWord(table->playConfig, table->rate);
  // The stores come in pairs: a selector to 98, then the value to 99. The selector is the entry
  // number plus a multiple of 1024, so entry 3 gives 1027 for the configuration, 3 for the address
  // and 2051 for the length. The address is the cache block's start, 512, and the length is 64
  // samples of 2 bytes.
  EXPECT_EQ(stores[0], (AsmEvent{"st", {1027, 98}}));
  EXPECT_EQ(stores[1], (AsmEvent{"st", {word, 99}}));
  EXPECT_EQ(stores[2], (AsmEvent{"st", {3, 98}}));
  EXPECT_EQ(stores[3], (AsmEvent{"st", {512, 99}}));
  EXPECT_EQ(stores[4], (AsmEvent{"st", {2051, 98}}));
  EXPECT_EQ(stores[5], (AsmEvent{"st", {128, 99}}));
  // The entry's configuration counts for the channel report.
  EXPECT_EQ(p.planner->getUsedChannels(), ~std::uint32_t{0x3ffc});
  EXPECT_FALSE(p.planner->getUsedFourChannelMode());
}

TEST(MivoPlacement, long_plays_and_dummy_plays_take_their_length_from_a_register) {
  Placement single(AWG_DEVICE_MORSK_SG);
  Placement pair(AWG_DEVICE_MORSK_SG, 2);
  // Shows each instruction with its first immediate value, or -1 when it has none. Registers are
  // left out.
  const auto shape = [](const AsmList& list) {
    std::vector<std::string> out;
    for (const auto& record : list) {
      out.push_back(Assembler::commandToString(record.assembler.command) + " " +
                    std::to_string(record.assembler.values.empty() ? -1
                                                                   : record.assembler.values[0]));
    }
    return out;
  };
  using Lines = std::vector<std::string>;
  EXPECT_EQ(shape(pair.planner->WVFS(Assembler::PLAY_DUMMY_0, -1, 1000000)), (Lines{"wvfs 1000000"}));
  // Both cores run equally long programs whatever their counts.
  EXPECT_EQ(shape(pair.planner->WVFS(Assembler::PLAY_DUMMY_1, -1, 1100000)),
            (Lines{"addi 51425", "addiu 0", "wvfs 1048575"}));
  // A play instruction holds at most 1048575 samples, and the excess goes into a register: 1100000
  // - 1048575 = 51425. With two cores an `addiu 0` is added, so the instruction count does not
  // depend on the value.
  EXPECT_EQ(shape(single.planner->WVFS(Assembler::PLAY_DUMMY_1, -1, 1100000)),
            (Lines{"addi 51425", "wvfs 1048575"}));
  // 951425 needs two instructions already.
  EXPECT_EQ(shape(pair.planner->WVFS(Assembler::PLAY_DUMMY_0, -1, 2000000)),
            (Lines{"addi 1153", "addiu 232", "wvfs 1048575"}));

  Placement ostrel(AWG_DEVICE_OSTREL);
  EXPECT_EQ(shape(ostrel.planner->WVFImpl(1, 0xfffff, false)), (Lines{"wvf 1048575"}));
  // One past the limit, the whole length moves into the register and the immediate becomes 0,
  // whereas `WVFS` keeps the maximum as its immediate. 0x100000 is 256 * 4096, hence `addi 0` and
  // `addiu 256`.
  EXPECT_EQ(shape(ostrel.planner->WVFImpl(1, 0x100000, false)), (Lines{"addi 0", "addiu 256", "wvf 0"}));
}

TEST(MivoPlacement, a_program_starts_with_the_empty_configuration_unless_all_plays_share_one) {
  {
    Placement p(AWG_DEVICE_MORSK_QA);
    auto load = p.loadedPlay(p.wave(64, 0x100), placedBlock(0, 128, 1));
    const AsmList placed = p.place({load});
    EXPECT_EQ(placed[0].assembler.command, Assembler::CWVF);
    // 0x4fffc0 is 5242816 in decimal, the start configuration other tests see in the listing. It
    // stands even before the start label.
    EXPECT_EQ(placed[0].assembler.values.at(0), 0x4fffc0);
  }
  Placement p(AWG_DEVICE_MORSK_QA);
  auto load = p.loadedPlay(p.wave(64, 0x100), placedBlock(0, 128, 1));
  auto play = load->next;
  play->playConfig.selectMask = 0x3ffc;
  // Both fields are set by hand to declare that all plays share this play's configuration. They
  // must be in place before `place` runs, because the start of the program depends on them.
  p.planner->globalConfigValid = true;
  p.planner->globalConfigPlay = play;
  const AsmList placed = p.place({load});
  EXPECT_EQ(placed[0].assembler.command, Assembler::LABEL);
  // Set once, in front of the root's placeholder, and by no play.
  std::vector<std::size_t> configs;
  for (std::size_t i = 0; i < placed.size(); ++i) {
    if (placed[i].assembler.command == Assembler::CWVF) {
      configs.push_back(i);
    }
  }
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(placed[configs[0]].assembler.values.at(0),
            static_cast<std::int32_t>(playConfigWord(play->playConfig, -1)));
  EXPECT_EQ(placed[configs[0] + 1].node, p.planner->root);
  EXPECT_EQ(p.planner->getUsedChannels(), ~std::uint32_t{0x3ffc});
}

TEST(MivoPlacement, a_whole_cache_is_fetched_and_played_in_two_halves) {
  Placement p(AWG_DEVICE_MORSK_QA);
  const std::uint32_t size = p.constants.waveMemorySize;
  auto load = p.loadedPlay(p.wave(size / 2, 0x10000), placedBlock(0, size, 1));
  const AsmRun run = AsmInterpreter().run(p.place({load}));
  const std::int64_t half = size / 2;
  // The operands are wave address, cache address and length in bytes. The wave of `size / 2`
  // samples fills the cache exactly, and the second fetch advances both addresses by the same
  // half.
  EXPECT_EQ(eventsNamed(run, {"prf"}),
            (std::vector<AsmEvent>{{"prf", {0x10000, 0, half}}, {"prf", {0x10000 + half, half, half}}}));
  EXPECT_EQ(eventsNamed(run, {"wvfe", "wvf"}),
            (std::vector<AsmEvent>{{"wvfe", {0, half}}, {"wvfe", {half, half}}}));
}

TEST(MivoPlacement, an_offset_play_on_a_single_slot_cache_fetches_to_cache_address_zero) {
  Placement p(AWG_DEVICE_MORSK_SG);
  auto w = p.wave(8192, 0x4000);
  auto load = p.loadedPlay(w, placedBlock(0, 16384, 1), 64);
  // A single-slot cache always loads its waves at the program's front.
  p.planner->loadsAtFront = true;
  // Load and play must name the same register, as the offset applies to one wave position.
  const std::int32_t offset = Resources::getRegister();
  load->offsetRegister = offset;
  load->next->offsetRegister = offset;
  // Declared apart from the call because the macro wraps its statement in a block of its own, and
  // the list is needed after it.
  AsmList placed;
  ASSERT_NO_THROW(placed = p.place({load}));
  AsmList withOffset;
  // The placed program only reads the offset register, so it is given the value 100 in front of
  // everything else.
  withOffset.append(p.commands->ADDI(offset, 0, 100));
  withOffset.append(placed);
  const AsmRun run = AsmInterpreter().run(withOffset);
  // 100 samples of one channel, in bytes, past the wave's address.
  EXPECT_EQ(eventsNamed(run, {"prf"}), (std::vector<AsmEvent>{{"prf", {0x4000 + 200, 0, 8192}}}));
}

TEST(MivoPlacement, a_node_without_its_placeholder_is_refused) {
  Placement p(AWG_DEVICE_MORSK_QA);
  // No record was added for this id, so the list holds just the label, the root's placeholder and
  // the end.
  auto stray = std::make_shared<Node>(987654, Node::AWG_READY);
  try {
    p.place({stray});
    FAIL();
  } catch (const QVAWGCompilerException& e) {
    EXPECT_STREQ(e.what(), "invalid identifier while placing the fetch and play commands");
  }
}

// A program with branches and loops around loaded plays, for both placement paths.
AsmList branchyProgram(bool fast) {
  Placement p(AWG_DEVICE_MORSK_QA);
  auto first = p.loadedPlay(p.wave(64, 0x100), placedBlock(0, 128, 1));
  auto branch = p.add(p.commands->asmBranchNode());
  auto inThen = p.loadedPlay(p.wave(128, 0x400), placedBlock(128, 256, 1));
  auto inElse = p.add(p.commands->asmPlay(nullptr, false, false, false, 0, 0, false, -1, 64, -1, 0));
  // The middle alternative is empty, so both placement paths have to cope with a null branch
  // between two filled ones.
  branch->branches = {inThen, nullptr, inElse};
  auto loop = p.add(p.commands->asmLoopNode());
  // 4096 bytes of wave go through a 1024-byte block, so the loop's body contains a streaming play
  // with a loop of its own.
  auto body = p.loadedPlay(p.wave(2048, 0x800), placedBlock(512, 1024, 4), 2000);
  loop->body = body;
  auto tail = p.loadedPlay(p.wave(32, 0x2000), placedBlock(0, 64, 1));
  if (fast) {
    return p.place({first, branch, loop, tail});
  }
  // The same tree, placed node by node into the list.
  AsmList list;
  list.append(p.commands->asmLabel("start"));
  AsmList::Asm root = p.commands->asmLoadPlaceholder();
  // `first` is the load and its `next` the play, so the branch goes behind the play. These are the
  // links `place` would make from the same four elements.
  first->next->next = branch;
  branch->next = loop;
  loop->next = tail;
  p.planner->mainNode(first, &root);
  list.append(root);
  list.append(p.records);
  list.append(p.commands->END());
  p.planner->placeCommands(&list, p.planner->root);
  return list;
}

TEST(MivoPlacement, the_one_pass_placement_matches_placing_node_by_node) {
  const auto shape = [](const AsmList& list) {
    std::vector<std::string> out;
    for (const auto& record : list) {
      std::string line = Assembler::commandToString(record.assembler.command);
      for (const std::int32_t v : record.assembler.values) {
        line += " " + std::to_string(v);
      }
      // The mark shows which records still carry a node, so placeholders must end up in the same
      // positions as well as the instructions.
      out.push_back(line + (record.node ? " node" : ""));
    }
    return out;
  };
  // Each call builds its own planner and tree, so neither path sees anything the other has placed.
  const auto fast = shape(branchyProgram(true));
  const auto literal = shape(branchyProgram(false));
  EXPECT_EQ(fast, literal);
  // Guards against a match of two nearly empty lists, which would prove nothing.
  EXPECT_GT(fast.size(), 30u);
}

}  // namespace
}  // namespace vornak::test
