#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/api_error.hpp"
#include "poll/sample_path.hpp"
#include "support/log_records.hpp"
#include "qvInterface/qvCore/nodes/CoreTypes.hpp"
#include "qvInterface/qvCore/poll/IdlePaths.hpp"
#include "qvInterface/qvCore/poll/MissingSampleHandler.hpp"
#include "qvInterface/qvCore/poll/NodeData.hpp"
#include "qvInterface/qvCore/nodes/SampleLossDetector.hpp"

namespace vornak::detail {
namespace {

using logging::Severity;
using Stamps = std::vector<std::uint64_t>;

using test::samplePath;

std::unique_ptr<NodeData> samples(const Stamps& timestamps, const std::string& path = samplePath) {
  std::vector<CoreDemodSample> values(timestamps.size());
  for (std::size_t i = 0; i < timestamps.size(); ++i) {
    values[i].timestamp = timestamps[i];
    values[i].x = static_cast<double>(i);
  }
  return std::make_unique<NodeDataHolder<CoreDemodSample>>(path, std::move(values));
}

const PollFlags detect = PollFlags::DETECT;
const PollFlags detectAndThrow = PollFlags::DETECT | PollFlags::THROW;

TEST(MissingSampleHandler, detect_alone_marks_a_skipped_block_and_raises_nothing) {
  MissingSampleHandler handler;
  handler.process(*samples({0, 1000, 2000}), detect);
  const ContinuousTime& time = handler.process(*samples({4000, 5000}), detect);
  EXPECT_TRUE(time.dataloss);
  EXPECT_TRUE(time.blockloss);
  EXPECT_EQ(time.mindelta, 1000u);
  EXPECT_EQ(time.lastTimestamp, 5000u) << "the newest time stamp moves on while detecting";
}

TEST(MissingSampleHandler, detect_and_throw_raises_once_per_gap_and_later_data_passes) {
  MissingSampleHandler handler;
  handler.process(*samples({0, 1000, 2000}), detectAndThrow);
  try {
    handler.process(*samples({4000, 5000}), detectAndThrow);
    FAIL() << "nothing thrown";
  } catch (const ApiSampleLossException& e) {
    EXPECT_EQ(e.code(), QV_ERROR_SAMPLE_LOSS);
    const std::string message = e.what();
    EXPECT_NE(message.find("32801"), std::string::npos) << message;
    EXPECT_NE(message.find("Sample loss in '/dev1/demods/0/sample' detected."), std::string::npos)
        << message;
  }
  // The mark stays, but data without a loss of its own is let through...
  const ContinuousTime& time = handler.process(*samples({6000, 7000}), detectAndThrow);
  EXPECT_TRUE(time.dataloss);
  // ...and the next gap raises again.
  EXPECT_THROW(handler.process(*samples({9000, 10000}), detectAndThrow), ApiSampleLossException);
  EXPECT_NO_THROW(handler.process(*samples({11000}), detectAndThrow));
}

TEST(MissingSampleHandler, throw_without_detect_raises_nothing) {
  MissingSampleHandler handler;
  handler.process(*samples({0, 1000, 2000}), PollFlags::THROW);
  EXPECT_FALSE(handler.process(*samples({4000, 5000, 6000}), PollFlags::THROW).dataloss);
}

TEST(MissingSampleHandler, flags_of_each_poll_apply_and_fill_is_refused_with_a_warning) {
  test::LogRecords log;
  MissingSampleHandler handler;
  const std::string warning =
      "'fill' poll flag for potentially missing sample data ignored: the feature is not "
      "supported for this device";
  ContinuousTime& time = handler.process(*samples({0, 1000}), PollFlags::FILL | PollFlags::DETECT);
  EXPECT_FALSE(time.fill);
  EXPECT_TRUE(time.detect);
  handler.process(*samples({2000}), PollFlags::FILL);
  EXPECT_FALSE(time.detect);
  EXPECT_EQ(log.count(Severity::warning, warning), 2u) << "repeated for every item";
}

TEST(MissingSampleHandler, paths_are_watched_apart_and_forgotten_on_erase) {
  MissingSampleHandler handler;
  const std::string other = "/dev1/demods/1/sample";
  handler.process(*samples({0, 1000, 2000}), detect);
  handler.process(*samples({0, 10, 20}, other), detect);
  EXPECT_TRUE(handler.process(*samples({4000, 5000}), detect).dataloss);
  EXPECT_FALSE(handler.process(*samples({30, 40}, other), detect).dataloss);

  handler.erase({samplePath});
  const ContinuousTime& fresh = handler.process(*samples({9000, 10000}), detect);
  EXPECT_FALSE(fresh.dataloss);
  EXPECT_EQ(fresh.mindelta, 1000u);
  handler.clear();
  EXPECT_EQ(handler.process(*samples({50}, other), detect).mindelta, 0u);
}

// A path that brought nothing in `idlePolls` polls is forgotten; one that streams is watched on.
TEST(MissingSampleHandler, paths_idle_for_a_number_of_polls_are_forgotten) {
  MissingSampleHandler handler;
  const std::string other = "/dev1/demods/1/sample";
  handler.process(*samples({0, 1000, 2000}), detect);
  handler.process(*samples({0, 10, 20}, other), detect);
  std::uint64_t poll = 1;
  handler.endPoll(poll);
  for (std::uint64_t i = 0; i + 1 < idlePolls; ++i) {
    handler.process(*samples({30 + 10 * i}, other), detect);
    handler.endPoll(++poll);
  }
  EXPECT_EQ(handler.paths(), 2u);
  handler.process(*samples({200}, other), detect);
  handler.endPoll(++poll);
  EXPECT_EQ(handler.paths(), 1u);
  EXPECT_EQ(handler.process(*samples({210}, other), detect).mindelta, 10u);
  EXPECT_FALSE(handler.process(*samples({9000, 10000}), detect).dataloss)
      << "watched afresh: the gap since its last block counts for nothing";
}

TEST(MissingSampleHandler, raw_events_are_left_to_the_node_containers) {
  MissingSampleHandler handler;
  struct EventData final : NodeData {
    EventData() : NodeData("/dev1/demods/0/sample") {}
    void accept(NodeDataVisitor& visitor) override { visitor.visit(event); }
    QVEvent event{};
  };
  EventData data;
  const ContinuousTime& time = handler.process(data, detectAndThrow | PollFlags::FILL);
  EXPECT_TRUE(time.detect && time.throwOnLoss && time.fill);
  EXPECT_EQ(time.lastTimestamp, 0u);
}

// ---- rules of the detector that the handler relies on ----

TEST(SampleLossDetector, backwards_time_inside_a_block_is_logged_and_judged_no_loss) {
  test::LogRecords log;
  SampleLossDetector detector;
  ContinuousTime record;
  record.detect = true;
  detector.missingTimestamps({0, 1000, 2000, 1500, 2500, 3500}, record);
  EXPECT_FALSE(record.dataloss);
  EXPECT_FALSE(record.pending);
  EXPECT_EQ(record.mindelta, 1000u);
  EXPECT_EQ(log.count(Severity::warning,
                      "Illegal timestamp 0x00000000000005dc < 0x00000000000007d0 (last) detected."),
            1u);

  // A first step backwards teaches no wrapped spacing.
  SampleLossDetector second;
  ContinuousTime fresh;
  fresh.detect = true;
  second.missingTimestamps({5000, 4000, 5000}, fresh);
  EXPECT_EQ(fresh.mindelta, 0u);
  EXPECT_FALSE(fresh.pending || fresh.dataloss);
}

TEST(SampleLossDetector, gapless_vector_transfers_are_no_loss) {
  SampleLossDetector detector;
  ContinuousTime record;
  record.detect = true;
  for (std::uint64_t start = 0; start < 10 * 640; start += 640) {
    detector.detectVectorTransferGap(start, 8, 80, record);
  }
  EXPECT_FALSE(record.dataloss);
  EXPECT_FALSE(record.ratechange);
  detector.detectVectorTransferGap(10 * 640 + 8, 8, 80, record);
  EXPECT_TRUE(record.dataloss) << "one sample missing";
}

TEST(ContinuousTime, update_last_time_stamp_warns_when_time_runs_backwards) {
  test::LogRecords log;
  ContinuousTime record;
  updateLastTimestamp(record, 9);
  updateLastTimestamp(record, 5);
  EXPECT_EQ(record.lastTimestamp, 5u);
  const auto records = log.all();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].severity, Severity::warning);
  EXPECT_EQ(records[0].message,
            "Illegal timestamp 0x0000000000000005 < 0x0000000000000009 (last) detected.");
}

}  // namespace
}  // namespace vornak::detail
