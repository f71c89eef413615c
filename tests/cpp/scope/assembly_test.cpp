/*
 * Scope blocks are fed one at a time to a ScopeAssembler, and the tests check which records reach
 * the history node. appendScopeBlock returns true when a block ends its shot, even if the shot is
 * then dropped, so the tests look at the return value and the history separately. Blocks come from
 * makeBlock and a BlockPlan, and ScopeBench owns the settings and the target node that the
 * processor shares. Faults inside a shot are followed through log messages, record flags and the
 * finished state of the chunk header.
 */
#include <gtest/gtest.h>

#include "modules/scope/moving_average_scope_processor.hpp"
#include "scope/scope_test_support.hpp"
#include "support/log_records.hpp"

namespace vornak::test {
namespace {

using detail::MovingAverageScopeProcessor;
using detail::PassThroughScopeProcessor;

// Widening int16, int32 or float to double is exact, so the results can be compared with ==
// whatever the sample format.
template <class T>
std::vector<double> asDoubles(const CoreScopeWave::AlignedVector<T>& values) {
  return {values.begin(), values.end()};
}

// Reads the one array that matches the record's format. This works on finished records, whose
// format no longer carries the layout bit; an interleaved format such as 4 would fall through to
// the float array.
std::vector<double> samplesOf(const CoreScopeWave& wave) {
  switch (wave.sampleformat) {
    case 0: return asDoubles(wave.int16Data);
    case 1: return asDoubles(wave.int32Data);
    default: return asDoubles(wave.floatData);
  }
}

// The parameter is the block's format byte: the low two bits choose int16, int32 or float, and the
// bit of value 4 says that the channels are interleaved.
class BlockFormats : public ::testing::TestWithParam<std::uint8_t> {};

TEST_P(BlockFormats, a_shot_of_two_blocks_becomes_one_channel_major_record) {
  ScopeBench bench;
  auto assembler = bench.assembler<PassThroughScopeProcessor>();
  const std::uint8_t format = GetParam();
  // The total counts samples per channel over the whole shot, so two blocks of three samples reach
  // 6 although two channels are carried.
  BlockPlan first{.format = format, .channels = {iota(3, 1), iota(3, 11)}, .total = 6, .last = false};
  BlockPlan second = first;
  second.channels = {iota(3, 4), iota(3, 14)};
  second.blockNumber = 1;
  second.last = true;

  EXPECT_FALSE(assembler.appendScopeBlock(makeBlock(first)));
  EXPECT_TRUE(assembler.appendScopeBlock(makeBlock(second)));

  ASSERT_EQ(bench.target->size(), 1u);
  const CoreScopeWave& record = bench.newestRecord();
  EXPECT_EQ(record.sampleformat, format & 3);
  EXPECT_EQ(record.samplecount, 6u);
  // All six samples of channel 0 come before those of channel 1, also when the input was
  // interleaved. With format 4 the first block arrives as 1, 11, 2, 12, 3, 13 and has to be sorted
  // apart.
  EXPECT_EQ(samplesOf(record), (std::vector<double>{1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16}));
  EXPECT_TRUE(isFinished(bench.newestHeader()));
  EXPECT_EQ(assembler.numRecords(), 1u);
}

// Three element types, each in both layouts.
INSTANTIATE_TEST_SUITE_P(Formats, BlockFormats, ::testing::Values(0, 1, 2, 4, 5, 6));

TEST(ScopeAssembly, a_shot_of_one_block_is_finished_like_one_of_many) {
  ScopeBench bench;
  auto assembler = bench.assembler<PassThroughScopeProcessor>();
  BlockPlan plan{.format = 0, .channels = {iota(4, 1)}, .total = 4};
  // With a NaN scaling on int16 data the record is expected to carry 1/32768, the step that maps
  // the full int16 range to -1..1.
  plan.scaling = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(assembler.appendScopeBlock(makeBlock(plan)));
  const CoreScopeWave& record = bench.newestRecord();
  EXPECT_FLOAT_EQ(record.channelscaling[0], 1.0f / 32768.0f);
  EXPECT_GT(bench.newestHeader().chunksizebytes, 0u);
  EXPECT_EQ(bench.target->getLatestTimeStamp(), record.timestamp);
  EXPECT_DOUBLE_EQ(assembler.progress(), 1.0);
}

TEST(ScopeAssembly, a_continuation_without_a_shot_in_progress_is_ignored) {
  ScopeBench bench;
  auto assembler = bench.assembler<PassThroughScopeProcessor>();
  // The block is marked as the last of its shot, yet the call returns false, because without block
  // 0 there is no shot to end.
  BlockPlan plan{.channels = {iota(3, 1)}, .total = 6, .blockNumber = 1};
  EXPECT_FALSE(assembler.appendScopeBlock(makeBlock(plan)));
  EXPECT_TRUE(bench.target->empty());
}

struct BrokenShot {
  const char* name;
  std::vector<BlockPlan> blocks;
  const char* error;  // logged at error severity, or null
};

// Each shot starts with a sound first block and ends with a second block that breaks one rule. The
// second is marked as last so that the shot ends and the report is due.
std::vector<BrokenShot> brokenShots() {
  const BlockPlan first{.channels = {iota(3, 1)}, .total = 6, .last = false};
  BlockPlan gap = first;
  gap.blockNumber = 2;
  gap.last = true;
  BlockPlan tooLongFirst = first;
  // Four samples still fit the total of 6. The second block of four brings the count to 8 and goes
  // past it.
  tooLongFirst.channels = {iota(4, 1)};
  BlockPlan tooLong = tooLongFirst;
  tooLong.blockNumber = 1;
  tooLong.last = true;
  BlockPlan wider = first;
  wider.channels = {iota(3, 4), iota(3, 14)};
  wider.blockNumber = 1;
  wider.last = true;
  BlockPlan otherTotal = first;
  otherTotal.total = 7;
  otherTotal.blockNumber = 1;
  otherTotal.last = true;
  BlockPlan otherFormat = first;
  otherFormat.format = 1;
  otherFormat.blockNumber = 1;
  otherFormat.last = true;
  return {
      {"block gap", {first, gap}, nullptr},
      {"block beyond the total", {tooLongFirst, tooLong},
       "Actual number of samples in scope blocks exceeds 'totalSamples'. Invalidating scope shot."},
      {"continuation with more channels", {first, wider}, nullptr},
      {"continuation of another total", {first, otherTotal}, nullptr},
      {"continuation of another format", {first, otherFormat}, nullptr},
  };
}

TEST(ScopeAssembly, a_broken_shot_is_reported_at_its_end_and_records_nothing) {
  for (const BrokenShot& shot : brokenShots()) {
    SCOPED_TRACE(shot.name);
    // A new log and bench for each shot keep the expected count of one warning from adding up over
    // the cases.
    LogRecords log;
    ScopeBench bench;
    auto assembler = bench.assembler<MovingAverageScopeProcessor>();
    // Keeps the result of the last block only: it must be true although the history stays empty.
    bool ended = false;
    for (const BlockPlan& plan : shot.blocks) {
      ended = assembler.appendScopeBlock(makeBlock(plan));
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(bench.target->empty());
    EXPECT_EQ(log.count(logging::Severity::warning, "Inconsistent segment assembly detected, ignoring segment."), 1u);
    if (shot.error != nullptr) {
      EXPECT_EQ(log.count(logging::Severity::error, shot.error), 1u);
    }
  }
}

TEST(ScopeAssembly, a_block_claiming_more_samples_than_it_carries_invalidates_its_shot) {
  ScopeBench bench;
  auto assembler = bench.assembler<PassThroughScopeProcessor>();
  CoreScopeWave block = makeBlock({.channels = {iota(4, 1)}, .total = 4});
  block.int16Data.resize(2);  // the event holds half of what the header claims
  EXPECT_TRUE(assembler.appendScopeBlock(block));
  ASSERT_EQ(bench.target->size(), 1u);
  // Unlike the broken shots above, this one does leave a record. It is marked by the flag bit of
  // value 4 and its header stays unfinished, so a reader can tell it from good data.
  EXPECT_EQ(bench.newestRecord().flags & 4, 4);
  EXPECT_FALSE(isFinished(bench.newestHeader()));
}

TEST(ScopeAssembly, a_change_of_dt_starts_the_records_over) {
  ScopeBench bench;
  auto assembler = bench.assembler<MovingAverageScopeProcessor>();
  BlockPlan plan{.channels = {iota(4, 1)}, .total = 4};
  assembler.appendScopeBlock(makeBlock(plan));
  assembler.appendScopeBlock(makeBlock(plan));
  EXPECT_EQ(assembler.numRecords(), 2u);
  plan.dt = 2.0;
  assembler.appendScopeBlock(makeBlock(plan));
  // numRecords counts from the change of dt, while the history keeps the two older records and
  // grows to three.
  EXPECT_EQ(assembler.numRecords(), 1u);
  EXPECT_EQ(bench.target->size(), 3u);
}

TEST(ScopeAssembly, a_lost_segment_is_reported_and_flags_its_record) {
  LogRecords log;
  ScopeBench bench;
  auto assembler = bench.assembler<MovingAverageScopeProcessor>();
  // Segment 2 is left out. The grid still has four rows of four samples, so segment 3 starts at
  // index 3 * 4 = 12.
  for (std::uint32_t segment : {0u, 1u, 3u}) {
    BlockPlan plan{.channels = {iota(4, 10.0 * segment)}, .total = 4, .segment = segment, .segments = 4};
    assembler.appendScopeBlock(makeBlock(plan));
  }
  EXPECT_EQ(log.count(logging::Severity::warning, "Segments lost: received segment 3, expected 2"), 1u);
  ASSERT_EQ(bench.target->size(), 1u);
  const CoreScopeWave& record = bench.newestRecord();
  EXPECT_EQ(record.flags & 1, 1);
  // Reaching the last segment finishes the record even with a gap in it; the flag bit of value 1
  // tells of the loss.
  EXPECT_TRUE(isFinished(bench.newestHeader()));
  EXPECT_EQ(bench.newestHeader().gridrows, 4u);
  EXPECT_EQ(bench.newestHeader().gridcols, 4u);
  // Segment 3 is written in its place; the lost segment 2 stays zero.
  EXPECT_FLOAT_EQ(record.floatData[12], 30.0f);
  EXPECT_FLOAT_EQ(record.floatData[8], 0.0f);
}

TEST(ScopeAssembly, the_history_keeps_at_most_its_length) {
  ScopeBench bench;
  bench.settings.historyLength = 3;
  auto assembler = bench.assembler<PassThroughScopeProcessor>();
  for (int i = 0; i < 5; ++i) {
    BlockPlan plan{.channels = {iota(2, i)}, .total = 2, .firstTimestamp = 1000u + 100u * i};
    assembler.appendScopeBlock(makeBlock(plan));
  }
  ASSERT_EQ(bench.target->size(), 3u);
  // The shots start with the values 0 to 4. With room for three, the shots of 0 and 1 are dropped
  // and the oldest one left starts with 2.
  EXPECT_EQ(bench.target->begin()->get()->data.back().int16Data[0], 2);
}

TEST(ScopeAssembly, last_replace_keeps_overwriting_the_newest_record) {
  ScopeBench bench;
  bench.settings.lastReplace = true;
  auto assembler = bench.assembler<MovingAverageScopeProcessor>();
  for (std::uint32_t shot = 0; shot < 3; ++shot) {
    for (std::uint32_t segment = 0; segment < 2; ++segment) {
      BlockPlan plan{.channels = {iota(2, 1)}, .total = 2, .segment = segment, .segments = 2};
      assembler.appendScopeBlock(makeBlock(plan));
      // The finished mark has to go away when segment 0 of the next shot reopens the same record,
      // and come back with segment 1.
      EXPECT_EQ(isFinished(bench.newestHeader()), segment == 1);
    }
  }
  EXPECT_EQ(bench.target->size(), 1u);
}

}  // namespace
}  // namespace vornak::test
