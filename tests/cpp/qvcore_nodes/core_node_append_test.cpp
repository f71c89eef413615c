/*
 * Feeds raw events to qvData nodes and compares what the newest chunk then holds with what was
 * sent. Events come from makeEvent, pass through appendData, and leave traces in three places: the
 * chunk's data, its continuousTime and the node's own last value. Loss checks span several
 * appends, so the order matters: the chunk must exist before the loss switches are set, a first
 * event then teaches the sample spacing, and later events are judged against it. The remaining
 * tests cover node types that skip those checks, records that do not fit the event, and how the
 * storage grows.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "foundation/api_error.hpp"
#include "qvcore_nodes/event_builder.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeFactory.hpp"
#include "support/sanitizers.hpp"

namespace vornak {
namespace {

using test::demods;
using test::makeEvent;
using test::timestampsOf;
using test::messageOf;
using Stamps = std::vector<std::uint64_t>;

// Written in capitals on purpose: nodes report their name in lower case, while the sample loss
// message repeats the path as the event spelled it.
const std::string kPath = "/DEV1/DEMODS/0/SAMPLE";

// Gives the node a chunk by default, because appending a value to a node without one throws. Pass
// false for timestamped when the values carry no time stamp of their own.
template <class T>
std::unique_ptr<qvData<T>> nodeWithChunks(std::size_t chunks = 1, bool timestamped = true) {
  auto node = std::make_unique<qvData<T>>(timestamped);
  node->resize(chunks);
  return node;
}

// Compares exactly, since the values are copied and not computed. A NaN in a compared field would
// fail here even if both sides hold it, so callers pass samples with real numbers.
void expectSameSample(const CoreDemodSample& actual, const QVDemodSample& expected) {
  EXPECT_EQ(actual.timestamp, expected.timestamp);
  EXPECT_EQ(actual.x, expected.x);
  EXPECT_EQ(actual.y, expected.y);
  EXPECT_EQ(actual.frequency, expected.frequency);
  EXPECT_EQ(actual.phase, expected.phase);
  EXPECT_EQ(actual.dio, expected.dio);
  EXPECT_EQ(actual.trigger, expected.trigger);
  EXPECT_EQ(actual.auxin0, expected.auxin0);
  EXPECT_EQ(actual.auxin1, expected.auxin1);
}

TEST(CoreNodeAppend, demodulator_event_becomes_a_named_node_with_its_samples) {
  const std::vector<QVDemodSample> samples = {test::demod(1000, 0.5), test::demod(1100, 0.25),
                                              test::demod(1200, 0.125)};
  auto event = makeEvent(QV_VALUE_TYPE_DEMOD_SAMPLE, kPath, samples);
  // The factory picks the node class from the event's value type. It stores none of the samples
  // itself: the chunk holds three after the single append below, not six.
  std::unique_ptr<QvNode> node = CoreNodeFactory::makeNode(*event, QV_API_LEVEL6);
  auto* demod = dynamic_cast<qvData<CoreDemodSample>*>(node.get());
  ASSERT_NE(demod, nullptr);
  // size() counts chunks, not samples, so it is already 1 before anything was appended.
  EXPECT_EQ(node->size(), 1u);

  node->appendData(*event);

  EXPECT_EQ(node->getName(), "/dev1/demods/0/sample");
  const auto& chunk = demod->getLastDataChunk();
  ASSERT_EQ(chunk.data.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    expectSameSample(chunk.data[i], samples[i]);
  }
  EXPECT_EQ(node->getLatestTimeStamp(), 1200u);
  expectSameSample(demod->lastValue(), samples[2]);
}

TEST(CoreNodeAppend, events_of_another_path_are_refused_and_change_nothing) {
  auto node = nodeWithChunks<CoreDemodSample>();
  node->appendData(*makeEvent(QV_VALUE_TYPE_DEMOD_SAMPLE, "/dev1/demods/0/sample", demods({10, 20})));

  // Differs from the node's path only in the demodulator number. The refusal comes before any
  // change, so name, samples and last value must all still be those of the first event.
  auto other = makeEvent(QV_VALUE_TYPE_DEMOD_SAMPLE, "/dev1/demods/1/sample", demods({30}));
  EXPECT_EQ(messageOf<Exception>([&] { node->appendData(*other); }),
            "Attempting to append data from node `/dev1/demods/1/sample' to node "
            "'/dev1/demods/0/sample'.");
  EXPECT_EQ(node->getName(), "/dev1/demods/0/sample");
  EXPECT_EQ(timestampsOf(node->getLastDataChunk()), (Stamps{10, 20}));
  EXPECT_EQ(node->lastValue().timestamp, 20u);

  // The same path in capitals is accepted by the node named in lower case, so letter case does not
  // make it another node.
  node->appendData(*makeEvent(QV_VALUE_TYPE_DEMOD_SAMPLE, kPath, demods({30})));
  EXPECT_EQ(timestampsOf(node->getLastDataChunk()), (Stamps{10, 20, 30}));
}

TEST(CoreNodeAppend, empty_event_names_the_node_without_needing_a_chunk) {
  qvData<CoreDemodSample> node(true);
  auto event = makeEvent(QV_VALUE_TYPE_DEMOD_SAMPLE, kPath);
  // With no samples to store the chunk is never asked for, so the node takes its name although it
  // has none. The same node throws as soon as one sample arrives.
  EXPECT_NO_THROW(node.appendData(*event));
  EXPECT_EQ(node.getName(), "/dev1/demods/0/sample");
  EXPECT_EQ(node.size(), 0u);

  auto withData = makeEvent(QV_VALUE_TYPE_DEMOD_SAMPLE, kPath, demods({1}));
  EXPECT_EQ(messageOf<QVAPIException>([&] { node.appendData(*withData); }),
            "Accessing last data chunk on empty data.");
}

TEST(CoreNodeAppend, bare_values_have_no_time_stamp_and_leave_the_chunk_time_alone) {
  auto node = nodeWithChunks<CoreDouble>(1, false);
  // A recognisable value, so that a change would show. Bare doubles are stored with time stamp 0,
  // and if that 0 were taken as the chunk's time, the 55 expected below would be lost.
  node->setNodeLastTimeStamp(55);
  auto event = makeEvent(QV_VALUE_TYPE_DOUBLE_DATA, "/dev1/x", std::vector<double>{1.5, 2.5});
  node->appendData(*event);
  const auto& chunk = node->getLastDataChunk();
  ASSERT_EQ(chunk.data.size(), 2u);
  EXPECT_TRUE(chunk.data[1] == CoreDouble(0, 2.5));
  EXPECT_EQ(node->getLatestTimeStamp(), 55u);
  EXPECT_EQ(node->toDouble(), 2.5);

  auto integers = nodeWithChunks<CoreInteger>(1, false);
  integers->appendData(*makeEvent(QV_VALUE_TYPE_INTEGER_DATA, "/dev1/i", std::vector<std::int64_t>{-7}));
  EXPECT_EQ(integers->getLast().value, -7);
  EXPECT_EQ(integers->toDouble(), -7.0);
}

TEST(CoreNodeAppend, double_and_complex_nodes_watch_for_loss_only_when_equisampled) {
  // The spacing is 10, the step from 20 to 50 is 30, and the step from 50 to 60 is 10 again. That
  // return to the old spacing is what makes the long step a loss and not a change of rate.
  const std::vector<QVDoubleDataTS> records = {{0, 1}, {10, 1}, {20, 1}, {50, 1}, {60, 1}};
  for (bool equiSampled : {false, true}) {
    auto node = nodeWithChunks<CoreDouble>();
    node->setEquiSampled(equiSampled);
    node->detectHoles(true);
    node->appendData(*makeEvent(QV_VALUE_TYPE_DOUBLE_DATA_TS, "/dev1/pids/0/stream/value", records));
    EXPECT_EQ(node->dataLoss(), equiSampled);
    EXPECT_EQ(node->getLatestTimeStamp(), 60u);
  }
  // Equal sampling is never switched on here, so the step from 10 to 40 goes unmarked although
  // detection is on.
  auto complex = nodeWithChunks<CoreComplex>();
  complex->detectHoles(true);
  complex->appendData(*makeEvent(QV_VALUE_TYPE_COMPLEX_DATA, "/dev1/z",
                                 std::vector<QVComplexData>{{0, 1, 2}, {10, 3, 4}, {40, 5, 6}, {50, 7, 8}}));
  EXPECT_FALSE(complex->dataLoss());
  EXPECT_TRUE(complex->getLast() == std::complex<double>(7, 8));
}

TEST(CoreNodeAppend, device_samples_are_always_watched_for_loss) {
  auto node = nodeWithChunks<CoreDemodSample>();
  // Guards the premise: the loss below must be found without the equal sampling switch that double
  // nodes need.
  ASSERT_FALSE(node->isEquiSampled());
  node->detectHoles(true);
  node->appendData(*makeEvent(QV_VALUE_TYPE_DEMOD_SAMPLE, kPath, demods({0, 10, 20, 50, 60})));
  EXPECT_TRUE(node->dataLoss());
  EXPECT_TRUE(node->getLastDataChunk().continuousTime.blockloss);
  EXPECT_EQ(node->getLastDataChunk().data.size(), 5u);  // detection alone fills nothing
}

TEST(CoreNodeAppend, without_detection_gaps_pass_unmarked_and_nothing_is_thrown) {
  auto node = nodeWithChunks<CoreDemodSample>();
  ContinuousTime time;
  // Both flags that lead to a throw are set by hand, but detection stays off. The append must then
  // neither throw nor feed the detector, which is why it has no previous stamp at the end.
  time.throwOnLoss = true;
  time.dataloss = true;
  node->setLastContinuousTime(time);
  EXPECT_NO_THROW(node->appendData(*makeEvent(QV_VALUE_TYPE_DEMOD_SAMPLE, kPath, demods({0, 10, 90}))));
  EXPECT_EQ(timestampsOf(node->getLastDataChunk()), (Stamps{0, 10, 90}));
  EXPECT_FALSE(node->sampleLossDetector().hasPrevious());
}

// Previous event 20, 30, 90: spacing 10 learned, the 60 step awaits judgement. The next event
// starts regularly at 100, which confirms the loss.
std::unique_ptr<qvData<CoreDemodSample>> nodeAfterAGap(bool throwOnLoss) {
  // The chunk has to be there before the three switches are set, because they act on the chunks
  // present. The event appended last throws nothing even with throwOnLoss, as a long step alone is
  // not yet a loss.
  auto node = nodeWithChunks<CoreDemodSample>();
  node->fillHoles(true);
  node->detectHoles(true);
  node->throwIfSampleLoss(throwOnLoss);
  node->appendData(*makeEvent(QV_VALUE_TYPE_DEMOD_SAMPLE, kPath, demods({20, 30, 90})));
  return node;
}

TEST(CoreNodeAppend, confirmed_loss_is_filled_with_hole_samples_on_the_grid) {
  auto node = nodeAfterAGap(false);
  // The step from 90 to 100 confirms the loss. From then on gaps are filled: 110 to 140 at spacing
  // 10 lacks 140 - 110 = 30, or two samples, 120 and 130. The older gap between 30 and 90 was
  // stored before the confirmation and stays open.
  node->appendData(*makeEvent(QV_VALUE_TYPE_DEMOD_SAMPLE, kPath, demods({100, 110, 140})));
  const auto& chunk = node->getLastDataChunk();
  ASSERT_EQ(timestampsOf(chunk), (Stamps{20, 30, 90, 100, 110, 120, 130, 140}));
  // Three samples from the previous event plus 100 and 110 take places 0 to 4, so the holes sit at
  // 5 and 6. Their measured values are NaN while trigger is 0, which tells them from real samples.
  for (std::size_t hole : {5u, 6u}) {
    EXPECT_TRUE(std::isnan(chunk.data[hole].x));
    EXPECT_TRUE(std::isnan(chunk.data[hole].auxin1));
    EXPECT_EQ(chunk.data[hole].trigger, 0u);
  }
  EXPECT_EQ(chunk.data[7].x, 1.0);
  EXPECT_EQ(node->getLatestTimeStamp(), 140u);
  EXPECT_EQ(node->getTimeStampDelta(), 10u);
  EXPECT_TRUE(chunk.continuousTime.dataloss);
}

TEST(CoreNodeAppend, loss_is_thrown_after_appending_and_again_for_every_later_event) {
  // The first event has been appended without a throw; only the event built next confirms the
  // loss.
  auto node = nodeAfterAGap(true);
  auto event = makeEvent(QV_VALUE_TYPE_DEMOD_SAMPLE, kPath, demods({100, 110, 140}));
  try {
    node->appendData(*event);
    // FAIL records the failure and returns from the test, so the checks after the handler run only
    // if the expected exception was caught.
    FAIL() << "nothing thrown";
  } catch (const ApiSampleLossException& e) {
    EXPECT_EQ(e.code(), QV_ERROR_SAMPLE_LOSS);
    const std::string message = e.what();
    // The message names the path as the event spelled it, in capitals, and not the node's lower
    // case name. Only the end of the text is compared, so whatever precedes it may vary.
    const std::string detail = "Sample loss in '" + kPath + "' detected.";
    EXPECT_EQ(message.substr(message.size() - detail.size()), detail);
  }
  // Three earlier samples, three from this event and the holes at 120 and 130 make 8: the
  // exception leaves the whole event stored and does not undo it.
  EXPECT_EQ(timestampsOf(node->getLastDataChunk()).size(), 8u);
  EXPECT_EQ(node->lastValue().timestamp, 140u);

  // Continues at 150 with the learned spacing, so it brings no new loss. It throws all the same
  // because the loss stays recorded in the chunk, and its samples are stored first.
  auto perfect = makeEvent(QV_VALUE_TYPE_DEMOD_SAMPLE, kPath, demods({150, 160}));
  EXPECT_THROW(node->appendData(*perfect), ApiSampleLossException);
  EXPECT_EQ(node->getLatestTimeStamp(), 160u);
}

TEST(CoreNodeAppend, throw_on_loss_alone_never_throws) {
  auto node = nodeWithChunks<CoreDemodSample>();
  node->throwIfSampleLoss(true);
  node->appendData(*makeEvent(QV_VALUE_TYPE_DEMOD_SAMPLE, kPath, demods({0, 10, 20})));
  // The step from 20 to 50 followed by one of 10 would count as a loss if detection were on.
  // Without it nothing is recorded and so nothing can be thrown.
  EXPECT_NO_THROW(node->appendData(*makeEvent(QV_VALUE_TYPE_DEMOD_SAMPLE, kPath, demods({50, 60}))));
}

TEST(CoreNodeAppend, gap_off_the_grid_keeps_the_rest_of_the_event_without_holes) {
  auto node = nodeAfterAGap(false);
  // From 110 to 125 is 15, no multiple of the spacing 10, so there is no grid to place holes on.
  // The chunk is marked with invalidtimestamp, and 125 and 135 are still stored and followed by
  // the detector.
  node->appendData(*makeEvent(QV_VALUE_TYPE_DEMOD_SAMPLE, kPath, demods({100, 110, 125, 135})));
  const auto& chunk = node->getLastDataChunk();
  EXPECT_EQ(timestampsOf(chunk), (Stamps{20, 30, 90, 100, 110, 125, 135}));
  EXPECT_TRUE(chunk.continuousTime.invalidtimestamp);
  EXPECT_EQ(node->getLatestTimeStamp(), 135u);
  EXPECT_EQ(node->lastValue().timestamp, 135u);
  EXPECT_EQ(node->sampleLossDetector().last(), 135u);
}

TEST(CoreNodeAppend, holes_before_the_first_sample_come_first) {
  auto node = nodeWithChunks<CoreDemodSample>();
  node->fillHoles(true);
  // Teaches the spacing 10 and leaves the stream at 90.
  node->appendData(*makeEvent(QV_VALUE_TYPE_DEMOD_SAMPLE, kPath, demods({70, 80, 90})));
  auto& time = node->getLastDataChunk().continuousTime;
  // Detection is off in this test, so the loss is set by hand through a reference into the chunk
  // itself. The next event starts at 120, and the holes 100 and 110 must go in front of it.
  time.dataloss = true;
  node->appendData(*makeEvent(QV_VALUE_TYPE_DEMOD_SAMPLE, kPath, demods({120, 130})));
  EXPECT_EQ(timestampsOf(node->getLastDataChunk()), (Stamps{70, 80, 90, 100, 110, 120, 130}));
}

TEST(CoreNodeAppend, a_wild_time_stamp_cannot_ask_for_unbounded_holes) {
  auto node = nodeAfterAGap(false);
  // At spacing 10 the jump from 100 to 1'000'000'000'000 would need about 100 billion holes.
  node->appendData(*makeEvent(QV_VALUE_TYPE_DEMOD_SAMPLE, kPath, demods({100, 1'000'000'000'000})));
  const auto& chunk = node->getLastDataChunk();
  // The three earlier samples, the two of this event and at most 9999 holes. The far time stamp
  // still becomes the chunk's latest time.
  EXPECT_LE(chunk.data.size(), 3u + 2u + 9999u);
  EXPECT_TRUE(chunk.continuousTime.invalidtimestamp);
  EXPECT_EQ(node->getLatestTimeStamp(), 1'000'000'000'000u);
}

TEST(CoreNodeAppend, fresh_chunk_continues_the_time_line_of_its_predecessor) {
  auto node = nodeWithChunks<CoreDemodSample>();
  node->detectHoles(true);
  node->appendData(*makeEvent(QV_VALUE_TYPE_DEMOD_SAMPLE, kPath, demods({80, 90, 100})));
  // The next event lands in this new chunk. Its first step, 100 to 110, reaches back into the old
  // chunk and must count as regular, leaving nothing pending and no loss.
  node->growBy(1);
  node->appendData(*makeEvent(QV_VALUE_TYPE_DEMOD_SAMPLE, kPath, demods({110, 120})));
  const auto& time = node->getLastDataChunk().continuousTime;
  EXPECT_EQ(time.mindelta, 10u);
  EXPECT_FALSE(time.pending);
  EXPECT_FALSE(time.dataloss);
  EXPECT_EQ(time.lastTimestamp, 120u);
}

// A poll's tree holds new nodes; the node of the next poll takes over where the stream stood.
TEST(CoreNodeAppend, a_node_that_continues_a_stream_judges_its_first_sample_against_the_last_one_before) {
  struct Case {
    const char* what;
    Stamps before, after;
    bool dataloss;
  };
  // With spacing 10 before the boundary: 100 to 140 is too long and 140 to 150 is regular again,
  // so samples are lost. In the third case 90 to 130 is left open by the first node and settled by
  // 130 to 140 in the second. In the last, 30 follows 30, which is a new rate and no loss.
  const Case cases[] = {
      {"regular across the boundary", {80, 90, 100}, {110, 120}, false},
      {"a gap exactly at the boundary", {80, 90, 100}, {140, 150}, true},
      {"a deviation at the end before, confirmed after", {80, 90, 130}, {140, 150}, true},
      {"a new rate from the boundary on", {80, 90, 100}, {130, 160, 190}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto earlier = nodeWithChunks<CoreDemodSample>();
    earlier->detectHoles(true);
    earlier->appendData(*makeEvent(QV_VALUE_TYPE_DEMOD_SAMPLE, kPath, demods(c.before)));
    // Holds for the third case too: its step from 90 to 130 is only awaiting judgement.
    EXPECT_FALSE(earlier->dataLoss());
    const std::optional<StreamEnd> end = earlier->streamEnd();
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->last, c.before.back());

    auto later = nodeWithChunks<CoreDemodSample>();
    later->detectHoles(true);
    // Must come before the first append, since that append judges its first sample against the
    // stream end handed over here.
    later->continueStream(*end);
    later->appendData(*makeEvent(QV_VALUE_TYPE_DEMOD_SAMPLE, kPath, demods(c.after)));
    EXPECT_EQ(later->dataLoss(), c.dataloss);
    EXPECT_EQ(later->getLastDataChunk().continuousTime.blockloss, c.dataloss);
  }
  // A node that judged nothing has no place in a stream to hand on.
  EXPECT_FALSE(nodeWithChunks<CoreDemodSample>()->streamEnd().has_value());
}

TEST(CoreNodeAppend, plain_append_stores_time_running_backwards) {
  auto node = nodeWithChunks<CoreTriggerSample>();
  // All three loss switches are on, yet trigger samples are stored as they come: 10 after 50
  // neither throws nor adds holes.
  node->detectHoles(true);
  node->fillHoles(true);
  node->throwIfSampleLoss(true);
  std::vector<QVTrigSample> records(2);
  records[0].timestamp = 50;
  records[1].timestamp = 10;
  node->appendData(*makeEvent(QV_VALUE_TYPE_TRIG_SAMPLE, "/dev1/t", records));
  EXPECT_EQ(timestampsOf(node->getLastDataChunk()), (Stamps{50, 10}));
  EXPECT_EQ(node->getLatestTimeStamp(), 10u);

  auto replies = nodeWithChunks<CoreAsyncReply>();
  // Starts above the stamp of the reply, so the 40 expected below shows that the latest time is
  // the last one written and not the highest.
  replies->setNodeLastTimeStamp(100);
  replies->appendData(*makeEvent(QV_VALUE_TYPE_ASYNC_REPLY, "/dev1/r",
                                 std::vector<QVAsyncReply>{{40, 1, 2, 3, 4}}));
  EXPECT_EQ(replies->getLatestTimeStamp(), 40u);
  EXPECT_EQ(replies->getLast().tag, 4u);
}

// Writes one byte array record by hand: an 8 byte time stamp for the stamped type only, a 4 byte
// length, then the text without a terminator. The text must fit in the event's data area.
std::unique_ptr<QVEvent> byteArrayEvent(std::uint32_t type, std::uint64_t timestamp,
                                         const std::string& text, std::uint32_t count = 1) {
  auto event = makeEvent(type, "/dev1/features/devtype");
  std::size_t offset = 0;
  if (type == QV_VALUE_TYPE_BYTE_ARRAY_TS) {
    std::memcpy(event->data, &timestamp, sizeof(timestamp));
    offset = sizeof(timestamp);
  }
  const auto length = static_cast<std::uint32_t>(text.size());
  std::memcpy(event->data + offset, &length, sizeof(length));
  std::memcpy(event->data + offset + sizeof(length), text.data(), text.size());
  // Set apart from what was written, so a test can claim three records over a single one, or claim
  // none although the bytes are there.
  event->count = count;
  return event;
}

TEST(CoreNodeAppend, string_nodes_take_one_value_from_the_first_record) {
  auto plain = nodeWithChunks<std::string>(1, false);
  plain->setNodeLastTimeStamp(5);
  // The explicit length keeps the zero byte and the b after it; a plain literal would end at the
  // a. The count of 3 must still give a single value.
  plain->appendData(*byteArrayEvent(QV_VALUE_TYPE_BYTE_ARRAY, 0, std::string("a\0b", 3), 3));
  EXPECT_EQ(plain->getLastDataChunk().data, (std::vector<std::string>{std::string("a\0b", 3)}));
  EXPECT_EQ(plain->getLatestTimeStamp(), 5u);
  // A node built without time stamps also takes the stamped type, and its chunk time then moves
  // from 5 to 77.
  plain->appendData(*byteArrayEvent(QV_VALUE_TYPE_BYTE_ARRAY_TS, 77, "KT5LI"));
  EXPECT_EQ(plain->getLast(), "KT5LI");
  EXPECT_EQ(plain->getLatestTimeStamp(), 77u);

  auto text = nodeWithChunks<CoreString>();
  text->appendData(*byteArrayEvent(QV_VALUE_TYPE_BYTE_ARRAY_TS, 88, "MULTIF"));
  EXPECT_EQ(text->lastValue().value, "MULTIF");
  EXPECT_EQ(text->lastValue().timestamp, 88u);
  EXPECT_EQ(text->getLatestTimeStamp(), 88u);
}

TEST(CoreNodeAppend, string_nodes_append_nothing_for_an_empty_event) {
  auto text = nodeWithChunks<CoreString>();
  text->appendData(*byteArrayEvent(QV_VALUE_TYPE_BYTE_ARRAY_TS, 88, "MULTIF", 0));
  EXPECT_TRUE(text->emptyChunks());

  // Unlike the demodulator node above, this one asks for its chunk even when the event is empty,
  // and so it throws.
  qvData<CoreString> withoutChunk(true);
  EXPECT_EQ(messageOf<QVAPIException>([&] {
              withoutChunk.appendData(*byteArrayEvent(QV_VALUE_TYPE_BYTE_ARRAY_TS, 1, "x", 0));
            }),
            "Accessing last data chunk on empty data.");
}

TEST(CoreNodeAppend, tree_changes_of_the_oldest_form_advance_time_by_one_per_event) {
  auto node = nodeWithChunks<CoreTreeChange>(1, false);
  // Time counts events here, not records: this empty event moves it from 0 to 1, and the next one,
  // with two records, moves it to 2.
  node->appendData(*makeEvent(QV_VALUE_TYPE_TREE_CHANGE_DATA_OLD, "/zi/devices"));
  EXPECT_EQ(node->getLatestTimeStamp(), 1u);
  EXPECT_TRUE(node->emptyChunks());

  TreeChange change{};
  change.action = 1;
  std::strcpy(change.name, "dev123");
  node->appendData(*makeEvent(QV_VALUE_TYPE_TREE_CHANGE_DATA_OLD, "/zi/devices",
                              std::vector<TreeChange>{change, change}));
  EXPECT_EQ(node->getLastDataChunk().data.size(), 2u);
  EXPECT_EQ(node->getLatestTimeStamp(), 2u);
  EXPECT_EQ(node->lastValue().name, "dev123");

  auto stamped = nodeWithChunks<CoreTreeChange>();
  QVTreeChangeData record{};
  record.timestamp = 500;
  record.action = 2;
  std::strcpy(record.name, "dev7");
  stamped->appendData(*makeEvent(QV_VALUE_TYPE_TREE_CHANGE_DATA, "/zi/devices",
                                 std::vector<QVTreeChangeData>{record}));
  EXPECT_EQ(stamped->getLatestTimeStamp(), 500u);
  EXPECT_EQ(stamped->lastValue().action, 2u);
}

TEST(CoreNodeAppend, records_beyond_the_data_area_are_refused) {
  auto node = nodeWithChunks<CoreDemodSample>();
  auto event = makeEvent(QV_VALUE_TYPE_DEMOD_SAMPLE, kPath, demods({1, 2}));
  // Far more records than the data area can hold. The event is dropped whole and without an
  // exception, including the two samples that are really there.
  event->count = 0xFFFFFFFF;
  EXPECT_NO_THROW(node->appendData(*event));
  EXPECT_TRUE(node->emptyChunks());

  event->count = 2;
  // Leaves room for exactly one sample at the end of the data area while the count says 2. Even
  // the one that fits is not taken.
  event->records.untyped = event->data + sizeof(event->data) - sizeof(QVDemodSample);
  node->appendData(*event);
  EXPECT_TRUE(node->emptyChunks());

  auto text = nodeWithChunks<std::string>(1, false);
  auto bytes = byteArrayEvent(QV_VALUE_TYPE_BYTE_ARRAY, 0, "abc");
  // The length field takes 4 bytes of the area, so the longest text is its size minus 4. Minus 3
  // is one byte too many and is refused, while minus 4 fills the area to its end and is accepted.
  const std::uint32_t tooLong = sizeof(bytes->data) - 3;
  std::memcpy(bytes->data, &tooLong, sizeof(tooLong));
  text->appendData(*bytes);
  EXPECT_TRUE(text->emptyChunks());
  const std::uint32_t fits = sizeof(bytes->data) - 4;
  std::memcpy(bytes->data, &fits, sizeof(fits));
  text->appendData(*bytes);
  EXPECT_EQ(text->getLast().size(), fits);
}

TEST(CoreNodeAppend, decoded_values_are_moved_into_the_newest_chunk) {
  auto node = nodeWithChunks<CoreDemodSample>(2);
  std::vector<CoreDemodSample> values(2);
  values[0].timestamp = 5;
  values[1].timestamp = 9;
  node->appendNodeData(values);
  // The vector keeps its size, but its elements have been moved from, so only the count is
  // checked.
  EXPECT_EQ(values.size(), 2u);
  EXPECT_EQ(timestampsOf(node->getLastDataChunk()), (Stamps{5, 9}));
  EXPECT_EQ(node->getLatestTimeStamp(), 9u);
  EXPECT_EQ(node->lastValue().timestamp, 9u);

  std::vector<CoreDemodSample> none;
  node->appendNodeData(none);
  EXPECT_EQ(node->getLastDataChunk().data.size(), 2u);

  qvData<CoreDemodSample> withoutChunk(true);
  EXPECT_THROW(withoutChunk.appendNodeData(values), QVAPIException);
}

TEST(CoreNodeAppend, a_stream_moves_to_storage_provided_whole_and_keeps_every_value) {
  auto node = nodeWithChunks<CoreDemodSample>();
  const auto& values = node->getLastDataChunk().data;
  constexpr std::size_t perBlock = 1000;
  std::vector<QVDemodSample> block(perBlock);
  std::size_t appended = 0;
  // Until the storage has moved past a MiB more than once.
  while (values.capacity() * sizeof(CoreDemodSample) < (std::size_t{4} << 20)) {
    for (std::size_t i = 0; i < perBlock; ++i) {
      // Time stamp and x both follow from the running index, so after the storage has moved
      // several times each value can be checked by its place alone.
      block[i] = test::demod(16 * (appended + i), static_cast<double>(appended + i));
    }
    node->appendData(*makeEvent(QV_VALUE_TYPE_DEMOD_SAMPLE, kPath, block));
    appended += perBlock;
  }
  ASSERT_EQ(values.size(), appended);
  for (std::size_t i = 0; i < appended; ++i) {
    ASSERT_EQ(values[i].timestamp, 16 * i) << i;
    ASSERT_EQ(values[i].x, static_cast<double>(i)) << i;
  }
#if !VORNAK_TEST_ASAN
  // The rest of the storage is in memory already: filling it faults in no page, where storage
  // provided page by page would fault one in for every 4 KiB. (The sanitizer's shadow memory
  // faults pages of its own.)
  const auto minorFaults = [] {
    // Counts the page faults of the calling thread only, so other threads cannot disturb the
    // figure.
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
  };
  auto& filled = node->getLastDataChunk().data;
  const std::size_t spare = filled.capacity() - filled.size();
  const long before = minorFaults();
  // Growing to the existing capacity does not reallocate; it only writes the unused rest. A spare
  // MiB would cost 256 faults at 4 KiB a page, against the fewer than 8 allowed below.
  filled.resize(filled.capacity());
  const long faults = minorFaults() - before;
  EXPECT_LT(faults, 8) << spare * sizeof(CoreDemodSample) / 4096 << " pages filled";
#endif
}

TEST(UnsignedNode, appends_plain_words_without_time_stamps_or_loss_checks) {
  auto node = nodeWithChunks<std::uint64_t>(1, false);
  node->detectHoles(true);
  node->throwIfSampleLoss(true);
  // Kept to show that appending leaves the chunk its header object and does not swap in a new one.
  auto header = node->getLastChunkHeader();
  node->appendData(*makeEvent(QV_VALUE_TYPE_NONE, "/dev1/words", std::vector<std::uint64_t>{5, 6, 7}));
  EXPECT_EQ(node->getLastDataChunk().data, (std::vector<std::uint64_t>{5, 6, 7}));
  EXPECT_EQ(node->lastValue(), 7u);
  EXPECT_EQ(node->getLatestTimeStamp(), 0u);
  EXPECT_EQ(node->getLastChunkHeader(), header);
  EXPECT_TRUE(std::isnan(node->toDouble()));

  std::vector<std::uint64_t> more{1, 2, 3};
  node->appendNodeData(more);
  EXPECT_EQ(more, (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(node->lastValue(), 3u);
  EXPECT_EQ(node->getLatestTimeStamp(), 0u);

  // Moves the chunk's time only; the header's changed stamp stays 0.
  node->updateTimeStamp(50);
  EXPECT_EQ(node->getLatestTimeStamp(), 50u);
  EXPECT_EQ(node->getLastChunkHeader()->changedtimestamp, 0u);
}

TEST(UnsignedNode, empty_event_takes_the_newest_value_and_needs_a_chunk) {
  auto node = nodeWithChunks<std::uint64_t>(1, false);
  // Given a value and not a chunk, pushBackChunk adds it to the newest chunk. The empty event that
  // follows stores nothing and makes the newest value, 9, the node's last value.
  node->pushBackChunk(std::uint64_t{4});
  node->pushBackChunk(std::uint64_t{9});
  node->appendData(*makeEvent(QV_VALUE_TYPE_NONE, "/dev1/words"));
  EXPECT_EQ(node->lastValue(), 9u);

  qvData<std::uint64_t> withoutChunk(false);
  // Throws for lack of a chunk, but the name has been taken before that, in lower case.
  EXPECT_THROW(withoutChunk.appendData(*makeEvent(QV_VALUE_TYPE_NONE, "/dev1/Words")), QVAPIException);
  EXPECT_EQ(withoutChunk.getName(), "/dev1/words");
}

TEST(UnsignedNode, refuses_every_plain_push_back) {
  qvData<std::uint64_t> node(false);
  // Even the node's own value type is refused, not only the foreign ones.
  for (auto push : std::vector<std::function<void()>>{
           [&] { node.push_back(std::uint64_t{1}); }, [&] { node.push_back(std::int64_t{1}); },
           [&] { node.push_back(1.0); }, [&] { node.push_back(std::uint8_t{1}); }}) {
    EXPECT_EQ(messageOf<Exception>(push), "Illegal mixing of types.");
  }
}

}  // namespace
}  // namespace vornak
