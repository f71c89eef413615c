/*
 * Checks the records that AsmCommands builds for two devices, mainly the Node attached to each and
 * the configuration word that playConfigWord packs from its PlayConfig. A play or table call
 * returns one record whose node carries the configuration, registers and wave. It also changes the
 * wave passed in by marking it for loading, so tests look at both the node and the wave
 * afterwards. The line stamped on a record comes from currentLine, which a test sets before it
 * creates records.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qvAWG/qvAWGCompilerLib/asm/AsmCommands.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Node.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Waveform.hpp"
#include "qvAWG/qvAWGUtils/CompilerStageExceptions.hpp"

namespace vornak {
namespace {

class PlayRecords : public ::testing::Test {
protected:
  const DeviceConstants pallunConstants = getDeviceConstants(AWG_DEVICE_PALLUN);
  AsmCommands ostrel{AWG_DEVICE_OSTREL, [](const std::string&) {}};
  AsmCommands pallun{AWG_DEVICE_PALLUN, [](const std::string&) {}};

  // The number of entries in markers is the number of channels, so {1, 2} makes a two-channel wave
  // of 32 samples. Each call returns a new object, so marks left by one play do not reach another
  // test's wave.
  std::shared_ptr<Waveform> wave(const MarkerBitsPerChannel& markers) {
    auto w = std::make_shared<Waveform>("w", Waveform::GEN, pallunConstants);
    w->signal = Signal(32, markers);
    return w;
  }
};

TEST_F(PlayRecords, configuration_words_pack_channels_rate_markers_and_flags) {
  const AsmList::Asm onPallun =
      pallun.asmPlay(wave({1, 2}), false, false, false, -1, 0x3FFF, false, 0, 0, -1, 0);
  EXPECT_EQ(onPallun.node->playConfig.channelMask, 3);
  // Each channel takes two bits, where 1 becomes binary 01 and 2 becomes 11. With the second
  // channel shifted up by two this gives 1 + 12 = 13.
  EXPECT_EQ(onPallun.node->playConfig.markerBits, 13);
  // The channel mask 3 sits in the lowest bits, 0x3FFF shifted by 6 gives 0xFFFC0, and the marker
  // bits 13 start at bit 24. Bit 22 is set because the rate is -1.
  EXPECT_EQ(playConfigWord(onPallun.node->playConfig), 0x0D4FFFC3u);
  EXPECT_EQ(onPallun.node->wave->playConfig, 0x0D4FFFC3u);

  const AsmList::Asm onOstrel =
      ostrel.asmPlay(wave({1, 2}), false, false, false, -1, 0x3FFF, false, 0, 0, -1, 0);
  // The same play on this device gives a word without the marker bits; the rest is equal.
  EXPECT_EQ(playConfigWord(onOstrel.node->playConfig), 0x004FFFC3u);

  const AsmList::Asm hold = pallun.asmPlay(nullptr, false, false, true, 2, 0, false, 0, 0, -1, 0);
  EXPECT_EQ(playConfigWord(hold.node->playConfig), 0x00809F09u);
  EXPECT_TRUE(hold.node->playConfig.zero);
  EXPECT_EQ(hold.node->playConfig.channelMask, 0);
  EXPECT_EQ(hold.node->wave, nullptr);

  const AsmList::Asm second =
      pallun.asmPlay(wave({1}), true, false, false, 1, 0, false, 0, 0, -1, 0);
  // The first flag moves a one-channel wave to the second channel, so the mask is 2 and the marker
  // bits 01 move up by two to 4.
  EXPECT_EQ(second.node->playConfig.channelMask, 2);
  EXPECT_EQ(second.node->playConfig.markerBits, 4);
}

TEST_F(PlayRecords, configuration_word_takes_the_fallback_rate_and_precompensation_bits) {
  PlayConfig config;
  // A node's fresh configuration has -1 here, so the mask is set to 0 to keep its bits out of the
  // expected words.
  config.channelMask = 0;
  config.selectMask = 0x3FFF;
  config.rate = -1;
  EXPECT_EQ(playConfigWord(config), 0x4FFFC0u);
  // The second argument stands in for a rate of -1: 3 shifted by 2 adds 0xC, and bit 22 is no
  // longer set.
  EXPECT_EQ(playConfigWord(config, 3), 0x000FFFCCu);
  config.rate = 0;
  // Rate 0 counts as a given rate, so neither the fallback nor bit 22 comes into play.
  EXPECT_EQ(playConfigWord(config, -1), 0x000FFFC0u);
  config.precompFlags = 7;
  config.triggerIndex = 2;
  config.aux = true;
  config.channelMask = 3;
  // The flags value 7 fills the top three bits, giving 0xE0000000. Trigger index 2 and aux
  // together account for bits 20 and 21.
  EXPECT_EQ(playConfigWord(config), 0xE03FFFC3u);
  config.now = true;
  // The now flag lives in the configuration but has no bit in the word, so the result stays the
  // same.
  EXPECT_EQ(playConfigWord(config), 0xE03FFFC3u);
}

TEST_F(PlayRecords, placeholders_carry_a_node_with_the_records_id) {
  pallun.currentLine = 9;
  const auto w = wave({0});
  const std::vector<std::pair<AsmList::Asm, Node::NodeType>> records = {
      {pallun.asmLoadPlaceholder(), Node::LOAD},
      {pallun.asmBranchNode(), Node::BRANCH},
      {pallun.asmLoopNode(), Node::LOOP},
      {pallun.asmSetVarPlaceholder(4), Node::SETVAR},
      {pallun.asmRate(3), Node::RATE},
      {pallun.asmLockPlaceholder(w), Node::LOCK},
      {pallun.asmUnlockPlaceholder(w), Node::UNLOCK},
      {pallun.asmSyncPlaceholderOstrel(), Node::SYNC_OSTREL},
      {pallun.asmWtrigPlaceholder(5), Node::WTRIG},
      {pallun.asmDummyPlay(), Node::DUMMYPLAY},
      {pallun.asmSetPrecompFlags(2), Node::SETPRECOMP},
      {pallun.asmPrefetch(nullptr, 6, 64), Node::PLAINLOAD},
      {pallun.asmTable(1, nullptr, false, false, 0, 0, false, 0, 0), Node::TABLE},
  };
  for (const auto& [entry, type] : records) {
    EXPECT_EQ(entry.assembler.command, Assembler::NONE);
    EXPECT_EQ(entry.line, 9);
    ASSERT_TRUE(entry.node);
    // The node takes the id of its own record, which is what ties an entry in the tree back to its
    // place in the list.
    EXPECT_EQ(entry.node->asmID, entry.id);
    EXPECT_EQ(entry.node->type, type);
  }
  // The indices below follow the order of the table above, so a new entry belongs at its end.
  EXPECT_EQ(records[3].first.node->offsetRegister, 4);
  EXPECT_EQ(records[4].first.node->rate, 3);
  EXPECT_EQ(records[5].first.node->wave, w);
  EXPECT_EQ(records[8].first.node->triggerArg, 5);
  EXPECT_EQ(records[10].first.node->precompFlags, 2);
  EXPECT_EQ(records[11].first.node->offsetRegister, 6);
  EXPECT_EQ(records[11].first.node->length, 64u);
  EXPECT_EQ(records[11].first.node->wave, nullptr);
  const Node& table = *records[12].first.node;
  EXPECT_EQ(table.tableIndex, 1);
  EXPECT_FALSE(table.playConfig.zero);
  EXPECT_EQ(table.playConfig.channelMask, 0);
}

TEST_F(PlayRecords, plays_mark_their_wave_for_load_and_keep_an_assigned_word) {
  const auto indexed = wave({0, 0});
  indexed->index = 3;
  indexed->playConfig = 77;
  const AsmList::Asm play = pallun.asmPlay(indexed, false, true, false, -1, 0, false, 5, 128, 7, 1);
  EXPECT_TRUE(indexed->markedForLoad);
  // The wave came with an index and a word of its own, and the play leaves that word alone. A wave
  // without one gets it from the play, as the first test shows.
  EXPECT_EQ(indexed->playConfig, 77u);
  EXPECT_EQ(play.node->offsetRegister, 5);
  EXPECT_EQ(play.node->length, 128u);
  EXPECT_EQ(play.node->lengthRegister, 7);
  EXPECT_TRUE(play.node->playConfig.now);
  EXPECT_EQ(play.node->playConfig.triggerIndex, 1);
  EXPECT_EQ(play.node->playConfig.precompFlags, 0);

  const auto tabled = wave({0});
  pallun.asmTable(2, tabled, false, false, 0, 0, false, 0, 0);
  EXPECT_TRUE(tabled->markedForLoad);
  // A table entry marks its wave for loading but assigns no configuration word.
  EXPECT_EQ(tabled->playConfig, 0u);

  const auto prefetched = wave({0});
  const AsmList::Asm prefetch = pallun.asmPrefetch(prefetched, 1, 32);
  EXPECT_TRUE(prefetched->markedForLoad);
  EXPECT_EQ(prefetch.node->wave, prefetched);
}

TEST_F(PlayRecords, genPlayConfig_sets_zero_only_without_a_wave) {
  // The third argument asks for zero, and it takes effect when there is no wave; the other two
  // calls each drop one of these conditions.
  EXPECT_TRUE(pallun.genPlayConfig(nullptr, false, true, false, false, 0, 0, false, 0).zero);
  EXPECT_FALSE(pallun.genPlayConfig(nullptr, false, false, false, false, 0, 0, false, 0).zero);
  EXPECT_FALSE(pallun.genPlayConfig(wave({0}), false, true, false, false, 0, 0, false, 0).zero);
}

TEST_F(PlayRecords, labels_and_messages_carry_line_zero) {
  pallun.currentLine = 30;
  const AsmList::Asm label = pallun.asmLabel("L");
  EXPECT_EQ(label.assembler.command, Assembler::LABEL);
  // currentLine is 30 here, but labels and messages ignore it.
  EXPECT_EQ(label.line, 0);
  // The leading letter tells errors from infos, the same e and i that the post stage of the
  // optimizer reads.
  EXPECT_EQ(pallun.asmMessage("x", true).assembler.label, "ex");
  EXPECT_EQ(pallun.asmMessage("x", false).assembler.label, "ix");
  EXPECT_EQ(pallun.asmMessage("x", false).line, 0);
}

TEST_F(PlayRecords, synchronisation_sequences) {
  const AsmList first = ostrel.syncOstrel(1, 2, true);
  ASSERT_EQ(first.size(), 10u);
  EXPECT_EQ(first[0].assembler.str(false), "\taddi R2, R0, 0");
  EXPECT_EQ(first[1].assembler.str(false), "\taddiu R2, R2, 1024");
  EXPECT_EQ(first[3].assembler.str(false), "\tst R1, 68");
  EXPECT_EQ(first[9].assembler.str(false), "\tst R0, 68");
  const AsmList later = ostrel.syncOstrel(1, 2, false);
  ASSERT_EQ(later.size(), 9u);
  // The shorter sequence ends with a store to 69 instead of 68, the same store that ends
  // unsyncOstrel.
  EXPECT_EQ(later[8].assembler.str(false), "\tst R0, 69");
  const AsmList unsync = ostrel.unsyncOstrel();
  ASSERT_EQ(unsync.size(), 2u);
  EXPECT_EQ(unsync[1].assembler.str(false), "\tst R0, 69");
  EXPECT_EQ(pallun.asmSyncPallun().assembler.str(false), "\tst R0, 110");
  EXPECT_EQ(pallun.asmWtrigLSPlaceholder(3).assembler.str(false), "\tst R0, 67");
  try {
    // A register of -1 is refused while the sequence is being built, so the caller gets an
    // exception and no partial list.
    ostrel.syncOstrel(-1, 2, true);
    ADD_FAILURE();
  } catch (const ResourcesException& e) {
    EXPECT_STREQ(e.what(), "addi command without valid register");
  }
}

}  // namespace
}  // namespace vornak
