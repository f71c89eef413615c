/*
 * Covers the queues that carry trigger records from one stage to the next, and the per-trigger and
 * per-chunk records themselves. The processing queue blocks its consumer, is bounded by a limit
 * given with the push and can be closed; the ready queue answers at once, with null when it has
 * nothing. The record tests pin down that the first request for a key fixes the shape and settings
 * of its entry, whatever later requests ask for.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "logging/throttled_log_record.hpp"
#include "modules/daq/trigger_meta_data.hpp"
#include "support/console_log_capture.hpp"

namespace vornak::detail {
namespace {

using threading::ChannelStatus;
using namespace std::chrono_literals;

// The number becomes the time stamp, by which the tests recognise a record after it has passed
// through a queue.
TriggerMetaDataPtr record(std::uint64_t number) {
  return std::make_shared<TriggerMetaData>(TriggerTime{number, 0}, 1, 0.0);
}

// Empties the queue without blocking: the zero wait ends the loop at the first answer other than
// taken.
std::vector<std::uint64_t> drain(MetaDataProcessingQueue& queue) {
  std::vector<std::uint64_t> numbers;
  TriggerMetaDataPtr taken;
  while (queue.tryPopFor(taken, 0us) == ChannelStatus::taken) {
    numbers.push_back(taken->triggerTime().timestamp);
  }
  return numbers;
}

TEST(MetaDataProcessingQueue, a_full_queue_drops_its_oldest_records_with_a_throttled_warning) {
  // The throttle is state shared beyond this test; a warning logged earlier could otherwise
  // suppress the one counted below.
  logging::detail::LoggerThrottle::clear();
  test::LogCapture log;
  MetaDataProcessingQueue queue;
  for (std::uint64_t i = 1; i <= 5; ++i) {
    queue.push(record(i), 5);
  }
  EXPECT_EQ(log.count("Too many triggers"), 0u);
  // Five records fit exactly. The sixth pushes out 1 and the seventh pushes out 2, but the
  // throttle lets a single warning through for both.
  queue.push(record(6), 5);
  queue.push(record(7), 5);
  EXPECT_EQ(drain(queue), (std::vector<std::uint64_t>{3, 4, 5, 6, 7}));
  EXPECT_EQ(log.count("Too many triggers accumulated on processing queue. Excessive triggers dropped."), 1u);

  queue.push(record(1), 5);
  queue.push(record(2), 5);
  // Two records are below the limit of 3, so nothing is dropped and the result is false.
  EXPECT_FALSE(queue.dropOldTriggers(3));
  EXPECT_EQ(queue.size(), 2u);
}

TEST(MetaDataProcessingQueue, close_wakes_a_waiting_consumer_and_refuses_later_records) {
  MetaDataProcessingQueue queue;
  TriggerMetaDataPtr taken;
  EXPECT_EQ(queue.tryPopFor(taken, 0us), ChannelStatus::timedOut);

  auto waiter = std::async(std::launch::async, [&queue] {
    TriggerMetaDataPtr item;
    return queue.pop(item);
  });
  // The timeout shows that pop() really blocks on an empty queue. The later wait of 10 s is a
  // generous ceiling for slow machines, not an expected duration.
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
  queue.close();
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiter.get(), ChannelStatus::closed);

  // A push after close is discarded without an error, and an empty closed queue reports closed
  // even where a timed pop would otherwise time out.
  queue.push(record(1), 5);
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_EQ(queue.pop(taken), ChannelStatus::closed);
  EXPECT_EQ(queue.tryPopFor(taken, 0us), ChannelStatus::closed);
}

TEST(MetaDataReadyQueue, hands_out_in_order_and_null_when_empty) {
  MetaDataQueuePair queues;
  // Copying the pair shares both queues: records pushed through the copy come out of the original,
  // and clearing the copy empties both.
  MetaDataQueuePair copy = queues;
  EXPECT_EQ(queues.ready->pop(), nullptr);
  copy.ready->push(record(1));
  copy.ready->push(record(2));
  EXPECT_EQ(queues.ready->pop()->triggerTime().timestamp, 1u);
  queues.processing->push(record(3), 5);
  clear(copy);
  EXPECT_EQ(queues.ready->pop(), nullptr);
  EXPECT_EQ(queues.processing->size(), 0u);
}

TEST(TriggerMetaData, entries_keep_what_came_first) {
  TriggerMetaData trigger(TriggerTime{10, 4}, 8, 1.5);
  NodeTrigMetaData& node = trigger.getByPath("/dev1/demods/0/sample", 2, 16);
  // The second call asks for 5 signals and 3 columns but gets the existing entry, still 2 by 16.
  // Its cells start as NaN, so a column that was never written can be recognised.
  EXPECT_EQ(&trigger.getByPath("/dev1/demods/0/sample", 5, 3), &node);
  EXPECT_EQ(node.getResampledBuffer().size(), 2u);
  EXPECT_EQ(node.getResampledTS().size(), 16u);
  EXPECT_TRUE(std::isnan(node.getResampledBuffer()[1][15]));

  node.addFFTReq("x", 1e-8, 8, 0, 0, SOURCE_SEL_REAL, FftWindowType::Hann, 1e-3, 4, 0.0);
  // The key "x" is taken, so this request with another window and buffer index changes nothing.
  node.addFFTReq("x", 1e-8, 8, 1, 0, SOURCE_SEL_REAL, FftWindowType::FlatTop, 1e-3, 4, 0.0);
  const FFTMetaData& request = node.getFFTReqs().at("x");
  EXPECT_EQ(request.getFFTWindow(), FftWindowType::Hann);
  EXPECT_EQ(request.getXBufferIndex(), 0u);
  EXPECT_EQ(request.getSubSampling(), 1u);
  EXPECT_EQ(request.getFFTFactor(), 1.0);

  node.setExactSampling(false);
  // Once false, the flag stays false: a later exact part cannot hide that some data were
  // resampled.
  node.setExactSampling(true);
  EXPECT_FALSE(node.isExactSampling());
}

TEST(TargetChunkMetaDataMap, a_reset_renews_the_cells_at_the_entry_own_size) {
  TargetChunkMetaDataMap map;
  auto& entry = map.getByPathSignal("/dev1/demods/0/sample.x", 2, 3, false);
  entry.statistics()[5].push(1.0);
  entry.timestamps()[5] = 7;
  // The reset empties the cells but ignores the requested 4 by 8. The entry keeps its address and
  // its 2 by 3 shape, so index 5 is still the last cell.
  auto& again = map.getByPathSignal("/dev1/demods/0/sample.x", 4, 8, true);
  EXPECT_EQ(&again, &entry);
  EXPECT_EQ(again.getRows(), 2u);
  EXPECT_EQ(again.getCols(), 3u);
  EXPECT_EQ(again.statistics().size(), 6u);
  EXPECT_EQ(again.statistics()[5].size(), 0u);
  EXPECT_EQ(again.timestamps()[5], 0u);
}

}  // namespace
}  // namespace vornak::detail
