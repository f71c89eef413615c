/*
 * Follows raw demodulator vectors through WqtEventProcessor until they come out as ordinary
 * demodulator sample events. process() collects the transfer blocks of a vector, and readNext()
 * hands out the finished events one at a time. The raw integers are multiplied by the scaling in
 * the header, and the time stamps advance by the header's dt times the ticks per sample, which
 * come from the session's time base and highest demodulator rate. The helpers build matching byte
 * streams, so a change to the header layout has to be made here too.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Exception.hpp"
#include "modules/daq/wqt_event_processor.hpp"
#include "waves/vector_blocks.hpp"
#include "poll/fake_poll_session.hpp"
#include "qvInterface/qvCore/nodes/CoreEvent.hpp"

namespace vornak::detail {
namespace {

const std::string path = "/dev8/demods/0/sample";

// The header has 52 bytes: time stamp at offset 0, dt at 8 and scaling at 32. The bytes in between
// stay zero.
std::vector<std::uint8_t> demodHeader(std::uint64_t timestamp, std::uint32_t dt, double scaling) {
  std::vector<std::uint8_t> header(52);
  test::put<std::uint64_t>(header, 0, timestamp);
  test::put<std::uint32_t>(header, 8, dt);
  test::put<double>(header, 32, scaling);
  return header;
}

// The raw pairs (i, -2 i) for i below `count`.
std::vector<std::int64_t> rawPairs(std::size_t count) {
  std::vector<std::int64_t> xy;
  for (std::size_t i = 0; i < count; ++i) {
    // The two components differ in sign and size for i above 0 and change with i, so swapped, lost
    // or repeated pairs show up in the comparison.
    xy.push_back(static_cast<std::int64_t>(i));
    xy.push_back(-2 * static_cast<std::int64_t>(i));
  }
  return xy;
}

// The events of one demodulator vector, cut into `blocks` transfer blocks.
std::vector<std::unique_ptr<QVEvent>> vectorEvents(const std::string& eventPath, std::uint64_t t0, std::uint32_t dt,
                                                   double scaling, std::size_t pairs, std::size_t blocks = 1,
                                                   std::uint32_t sequence = 1) {
  const auto payload = test::bytesOf(rawPairs(pairs));
  // Sizes are counted in elements of 4 bytes, header included. Ten pairs give (52 + 160) / 4 = 53
  // elements; cut into 3 blocks, the division rounds up to 18, since 17 would leave a remainder
  // for a fourth block.
  const std::size_t elements = (52 + payload.size()) / 4;
  const std::size_t perBlock = (elements + blocks - 1) / blocks;
  std::vector<std::unique_ptr<QVEvent>> events;
  for (const auto& block :
       test::transfer(QV_VECTOR_ELEMENT_TYPE_UINT32, 4, demodHeader(t0, dt, scaling), payload, perBlock, t0, sequence,
                      0x02)) {
    events.push_back(test::vectorEvent(block, QV_VALUE_TYPE_WQT_DEMODULATOR_VECTOR_DATA, eventPath));
  }
  return events;
}

class WqtEvents : public ::testing::Test {
protected:
  WqtEvents() {
    // 8 ticks per step of the highest demodulator rate.
    session.timeBase = 1.0 / (1 << 20);
    // 2^20 ticks per second over 2^17 samples per second is 8. Powers of two keep the quotient
    // exact in floating point.
    session.maxDemodRate = 1 << 17;
  }
  test::FakePollSession session;
  // Constructed from the session, so it is declared after it. Tests change the session's rate
  // later and the processor sees the new value.
  WqtEventProcessor processor{session};
  std::unique_ptr<QVEvent> out = std::make_unique<QVEvent>();
};

TEST_F(WqtEvents, a_long_burst_becomes_demodulator_events_of_at_most_65536_samples) {
  const double scale = 0.5;
  for (const auto& event : vectorEvents(path, 5000, 3, scale, 150000)) {
    processor.process(*event);
  }
  std::vector<std::uint32_t> counts;
  std::uint64_t i = 0;
  bool continuous = true;
  // The index i runs on across the events, so the check also covers the seams between them. With
  // dt = 3 the samples are 3 * 8 = 24 ticks apart.
  while (processor.readNext(*out)) {
    EXPECT_EQ(out->valueType, QV_VALUE_TYPE_DEMOD_SAMPLE);
    EXPECT_EQ(getPath(*out), "/DEV8/DEMODS/0/SAMPLE");
    counts.push_back(out->count);
    for (std::uint32_t k = 0; k < out->count; ++k, ++i) {
      const QVDemodSample& sample = out->records.demodSample[k];
      continuous = continuous && sample.timestamp == 5000 + i * 24 &&
                   sample.x == static_cast<double>(i) * scale && sample.y == -2.0 * static_cast<double>(i) * scale;
    }
  }
  // 150000 samples fill two events of 65536 and leave 18928 for the third.
  EXPECT_EQ(counts, (std::vector<std::uint32_t>{65536, 65536, 18928}));
  EXPECT_TRUE(continuous);
  EXPECT_EQ(session.timeBaseRequests, std::vector<std::string>{path});
  // The last call of readNext() returned false and left the event as it was, so this still reads
  // the third event.
  EXPECT_TRUE(std::isnan(out->records.demodSample[0].frequency));
}

TEST_F(WqtEvents, a_vector_in_several_blocks_comes_out_after_its_last_block) {
  const auto events = vectorEvents("/DEV8/DEMODS/0/SAMPLE", 100, 1, 1.0, 10, 3);
  ASSERT_EQ(events.size(), 3u);
  processor.process(*events[0]);
  processor.process(*events[1]);
  // A value that readNext() would not leave behind by itself: if it survives, a failed read did
  // not touch the event.
  out->valueType = 99;
  EXPECT_FALSE(processor.readNext(*out));
  EXPECT_EQ(out->valueType, 99u);
  processor.process(*events[2]);
  ASSERT_TRUE(processor.readNext(*out));
  EXPECT_EQ(out->count, 10u);
  EXPECT_EQ(out->records.demodSample[9].timestamp, 100u + 9 * 8);
  EXPECT_FALSE(processor.readNext(*out));
  // The session is asked with the path in lower case.
  EXPECT_EQ(session.maxDemodRateRequests, std::vector<std::string>{path});
}

TEST_F(WqtEvents, a_device_clock_without_whole_ticks_per_sample_is_refused) {
  session.maxDemodRate = 1 << 21;  // half a tick per sample
  const auto events = vectorEvents(path, 100, 1, 1.0, 4);
  try {
    processor.process(*events[0]);
    ADD_FAILURE() << "no exception";
  } catch (const QVAPIException& error) {
    EXPECT_STREQ(error.what(), "Cannot convert the sample spacing of /dev8/demods/0/sample to ticks.");
  }
  // The refused vector leaves nothing behind to be read.
  EXPECT_FALSE(processor.readNext(*out));

  // A rate of zero gives no finite spacing and is refused in the same way.
  session.maxDemodRate = 0.0;
  EXPECT_THROW(processor.process(*vectorEvents(path, 100, 1, 1.0, 4, 1, 2)[0]), QVAPIException);

  // The next vector is assembled afresh once the clock makes sense.
  session.maxDemodRate = 1 << 17;
  // The vectors carry the sequence numbers 1, 2 and 3, so this one is a transfer of its own and
  // does not continue a refused one.
  processor.process(*vectorEvents(path, 200, 1, 1.0, 4, 1, 3)[0]);
  ASSERT_TRUE(processor.readNext(*out));
  EXPECT_EQ(out->count, 4u);
  EXPECT_EQ(out->records.demodSample[0].timestamp, 200u);
}

TEST_F(WqtEvents, erase_ignores_letter_case_and_other_events_stay_untouched) {
  processor.process(*vectorEvents(path, 100, 1, 1.0, 4)[0]);
  // The vector is complete and waiting at this point, so erase() has to drop finished events too,
  // not just partly assembled ones.
  processor.erase("/DEV8/DEMODS/0/SAMPLE");
  EXPECT_FALSE(processor.readNext(*out));

  // An event that already holds demodulator samples is not taken over by process(), and
  // eraseWqtData() returns false and keeps its count.
  auto demod = test::makeEvent(QV_VALUE_TYPE_DEMOD_SAMPLE, path);
  demod->count = 1;
  processor.process(*demod);
  EXPECT_FALSE(processor.readNext(*out));
  EXPECT_FALSE(WqtEventProcessor::eraseWqtData(*demod));
  EXPECT_EQ(demod->count, 1u);
  auto vector = vectorEvents(path, 100, 1, 1.0, 4);
  // For a raw vector the event itself is invalidated, so later consumers can tell that it has been
  // used up.
  EXPECT_TRUE(WqtEventProcessor::eraseWqtData(*vector[0]));
  EXPECT_FALSE(isValid(*vector[0]));

  // A different path, to show that clear() needs no path to discard what is waiting.
  processor.process(*vectorEvents("/dev8/demods/1/sample", 100, 1, 1.0, 4)[0]);
  processor.clear();
  EXPECT_FALSE(processor.readNext(*out));
}

}  // namespace
}  // namespace vornak::detail
