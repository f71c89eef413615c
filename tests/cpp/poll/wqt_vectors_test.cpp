/*
 * Follows vector data from queued frames to delivered nodes. A fake session hands out the frames,
 * SessionPollNodeData assembles and converts them for each path, and a visitor takes the finished
 * values out for comparison. Further tests enter later in that path with values built directly
 * from one block: the conversion to samples, the check for gaps between transfers, the making of a
 * node and its postprocessing. The fixture and the postprocessor test choose the same time base
 * and rate, so one step of a demodulator vector is 64 ticks in both.
 */
#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/api_error.hpp"
#include "waves/vector_blocks.hpp"
#include "poll/fake_poll_session.hpp"
#include "qvInterface/qvCore/poll/ConverterToQvNode.hpp"
#include "qvInterface/qvCore/poll/CoreVectorDeserializer.hpp"
#include "qvInterface/qvCore/poll/MissingSampleHandler.hpp"
#include "qvInterface/qvCore/poll/QvNodePostprocessor.hpp"
#include "qvInterface/qvCore/poll/SessionPollNodeData.hpp"
#include "qvInterface/qvCore/poll/wqt/WqtDeserializer.hpp"
#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"

namespace vornak::detail {
namespace {

using test::bytesOf;
using test::FakePollSession;
using test::put;

constexpr std::uint8_t version01 = 0x01;
constexpr std::uint8_t version02 = 0x02;

// Whatever node data a visit presented.
struct Contents final : NodeDataVisitor {
  // Each visit moves the values out of the visited data, so an item can be read once; a second
  // visit would not find them again.
  void visit(std::vector<CoreDemodSample>& v) override { samples = std::move(v); }
  void visit(std::vector<CoreVectorData>& v) override { vectors = std::move(v); }
  void visit(std::vector<WqtWaveformVectorData>& v) override { waves = std::move(v); }
  void visit(std::vector<WqtScopeVectorData>& v) override { scopes = std::move(v); }
  void visit(std::vector<WqtDemodulatorVectorData>& v) override { demods = std::move(v); }
  std::vector<CoreDemodSample> samples;
  std::vector<CoreVectorData> vectors;
  std::vector<WqtWaveformVectorData> waves;
  std::vector<WqtScopeVectorData> scopes;
  std::vector<WqtDemodulatorVectorData> demods;
};

Contents contentsOf(NodeData& data) {
  Contents contents;
  data.accept(contents);
  return contents;
}

std::vector<std::uint8_t> demodHeader(std::uint64_t timestamp, std::uint32_t dt, double scaling) {
  // The vector starts zeroed, so fields not written here read as 0. The offsets and the length
  // have to agree with the layout that the demodulator deserializer reads, or the expected times
  // and scales no longer hold.
  std::vector<std::uint8_t> h(52);
  put<std::uint64_t>(h, 0, timestamp);
  put<std::uint32_t>(h, 8, dt);
  put<double>(h, 32, scaling);
  return h;
}

std::vector<std::uint8_t> scopeHeader(double scaling, double centerfreq, std::uint32_t format) {
  // The timestamp bytes stay zero here; the tests of scope vectors depend on format, scaling and
  // centre frequency alone.
  std::vector<std::uint8_t> h(64);
  put<std::uint32_t>(h, 12, format);
  put<double>(h, 16, scaling);
  put<double>(h, 24, centerfreq);
  return h;
}

// Demodulator vector events of `pairs` (x, y) pairs each, in one block.
test::QueuedEvent demodVectorEvent(const std::string& path, std::uint64_t timestamp,
                                   std::uint32_t dt, double scaling,
                                   const std::vector<std::int64_t>& xy) {
  // The block limit of 100000 is far above the payload, so the transfer fits one block and at(0)
  // is the whole of it. Each 64-bit number of the payload spans two of the 32-bit elements.
  const auto blocks =
      test::transfer(QV_VECTOR_ELEMENT_TYPE_UINT32, 4, demodHeader(timestamp, dt, scaling),
                     bytesOf(xy), 100000, timestamp, 1, version02);
  return test::vectorQueued(blocks.at(0), QV_VALUE_TYPE_WQT_DEMODULATOR_VECTOR_DATA, path);
}

class VectorPoll : public ::testing::Test {
protected:
  VectorPoll() {
    // 64 ticks per step of the highest demodulator rate, exactly.
    session.timeBase = 1.0 / 1024;
    // A tick is 1/1024 s and a step at rate 16 is 1/16 s, which makes 1024 / 16 = 64 ticks. Powers
    // of two keep the division free of rounding, so the tests can compare for equality.
    session.maxDemodRate = 16;
  }
  // With no time to wait, one call handles one queued frame. A frame that leaves its vector
  // incomplete thus shows up as null.
  std::unique_ptr<NodeData> poll() { return pollNodeData.execute(std::chrono::milliseconds(0)); }

  FakePollSession session;
  std::unique_ptr<QVEvent> event = std::make_unique<QVEvent>();
  // Built from session and *event, so both must be declared above it: members are initialized in
  // the order of declaration and destroyed in reverse.
  SessionPollNodeData pollNodeData{session, *event};
};

TEST_F(VectorPoll, a_vector_in_three_frames_is_delivered_with_the_third) {
  // Six elements at two to a block make the three frames.
  const auto payload = bytesOf(std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6});
  for (const auto& block : test::transfer(QV_VECTOR_ELEMENT_TYPE_UINT32, 4, {}, payload, 2)) {
    session.queue.push_back(test::vectorQueued(block, QV_VALUE_TYPE_VECTOR_DATA, "/dev1/vec"));
  }
  // A frame that completes nothing does not end the wait: with time left, one call polls on.
  std::unique_ptr<NodeData> data = pollNodeData.execute(std::chrono::milliseconds(10000));
  ASSERT_NE(data, nullptr);
  // Three polls within a single execute, one for each frame.
  EXPECT_EQ(session.timeouts.size(), 3u);
  Contents contents = contentsOf(*data);
  ASSERT_EQ(contents.vectors.size(), 1u);
  EXPECT_EQ(contents.vectors[0].getVectorData<std::uint32_t>(),
            (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6}));

  // The next frame starts a new vector; the delivered one keeps its values.
  const auto next = test::transfer(QV_VECTOR_ELEMENT_TYPE_UINT32, 4, {},
                                   bytesOf(std::vector<std::uint32_t>{7, 8, 9}), 2, 2000, 8);
  session.queue.push_back(test::vectorQueued(next[0], QV_VALUE_TYPE_VECTOR_DATA, "/dev1/vec"));
  session.queue.push_back(test::vectorQueued(next[1], QV_VALUE_TYPE_VECTOR_DATA, "/dev1/vec"));
  // Three elements at two to a block give two frames: the first yields null, the second the
  // vector.
  EXPECT_EQ(poll(), nullptr);
  data = poll();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(contentsOf(*data).vectors.at(0).getVectorData<std::uint32_t>(),
            (std::vector<std::uint32_t>{7, 8, 9}));
  EXPECT_EQ(contents.vectors[0].getVectorData<std::uint32_t>().size(), 6u);
}

TEST_F(VectorPoll, paths_that_differ_in_case_share_one_assembly) {
  const auto blocks = test::transfer(QV_VECTOR_ELEMENT_TYPE_UINT32, 4, {},
                                     bytesOf(std::vector<std::uint32_t>{1, 2}), 1);
  session.queue.push_back(test::vectorQueued(blocks[0], QV_VALUE_TYPE_VECTOR_DATA, "/DEV1/Vec"));
  session.queue.push_back(test::vectorQueued(blocks[1], QV_VALUE_TYPE_VECTOR_DATA, "/dev1/vec"));
  // The first frame, under the upper-case path, has to be remembered under the same key as the
  // second, or the second would complete nothing.
  EXPECT_EQ(poll(), nullptr);
  const std::unique_ptr<NodeData> data = poll();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->path(), "/dev1/vec");
}

TEST_F(VectorPoll, configuring_or_releasing_drops_partly_assembled_vectors) {
  const auto blocks = test::transfer(QV_VECTOR_ELEMENT_TYPE_UINT32, 4, {},
                                     bytesOf(std::vector<std::uint32_t>{1, 2}), 1);
  // Queues and polls the first frame, then queues the second without polling it. Whatever the test
  // does next happens while the vector is half assembled, and the following poll tells whether the
  // first frame survived.
  auto frames = [&] {
    session.queue.push_back(test::vectorQueued(blocks[0], QV_VALUE_TYPE_VECTOR_DATA, "/dev1/vec"));
    EXPECT_EQ(poll(), nullptr);
    session.queue.push_back(test::vectorQueued(blocks[1], QV_VALUE_TYPE_VECTOR_DATA, "/dev1/vec"));
  };
  frames();
  pollNodeData.configure(true);
  EXPECT_EQ(poll(), nullptr) << "a second frame without its first completes nothing";
  frames();
  pollNodeData.releaseProcessors(std::vector<std::string>{"/dev1/vec"});
  EXPECT_EQ(poll(), nullptr);
  frames();
  // Releasing another path leaves this assembly alone, so the second frame completes it.
  pollNodeData.releaseProcessors(std::vector<std::string>{"/dev1/other"});
  EXPECT_NE(poll(), nullptr);
}

TEST_F(VectorPoll, demodulator_vectors_get_dt_in_ticks_or_become_samples) {
  for (const bool toSamples : {false, true}) {
    // The flag selects the form of the result: false keeps a vector whose dt is turned into ticks,
    // true unpacks it into single samples.
    pollNodeData.configure(toSamples);
    session.queue.push_back(
        demodVectorEvent("/dev2/qachannels/0/demod", 1000, 3, 0.5, {4, -2, 6, 8, 10, 12}));
    const std::unique_ptr<NodeData> data = poll();
    ASSERT_NE(data, nullptr);
    Contents contents = contentsOf(*data);
    if (toSamples) {
      ASSERT_EQ(contents.samples.size(), 3u);
      // Raw values times the scaling 0.5: the pair (4, -2) becomes (2, -1), and the third pair's x
      // of 10 becomes 5.
      EXPECT_EQ(contents.samples[0].x, 2.0);
      EXPECT_EQ(contents.samples[0].y, -1.0);
      EXPECT_EQ(contents.samples[2].x, 5.0);
      EXPECT_EQ(contents.samples[1].timestamp, 1000u + 3 * 64);
      // The vector carries no frequency, which the samples show as NaN and not as a plausible 0.
      EXPECT_TRUE(std::isnan(contents.samples[1].frequency));
      EXPECT_EQ(contents.samples[1].dio, 0u);
    } else {
      ASSERT_EQ(contents.demods.size(), 1u);
      EXPECT_EQ(contents.demods[0].extraHeader().dt, 3u * 64);
      EXPECT_TRUE(contents.demods[0].converted());
    }
  }
  EXPECT_EQ(session.maxDemodRateRequests.front(), "/dev2/qachannels/0/demod");
}

TEST_F(VectorPoll, scope_vectors_are_scaled_and_the_device_type_read_once_when_needed) {
  session.devices.nodes["/dev3/features/devtype"] = "WQTLI";
  const auto raw = bytesOf(std::vector<std::uint32_t>{2, 4, 6, 8});
  auto queueScope = [&](std::uint32_t format, double centerfreq) {
    const auto blocks =
        test::transfer(QV_VECTOR_ELEMENT_TYPE_UINT32, 4, scopeHeader(0.5, centerfreq, format), raw,
                       10, 1000, 1, version01);
    for (const auto& block : blocks) {
      session.queue.push_back(
          test::vectorQueued(block, QV_VALUE_TYPE_WQT_SCOPE_VECTOR_DATA, "/dev3/scopes/0/wave"));
    }
  };
  // The plain vector goes first so that the list of device reads can be checked while it must
  // still be empty. The other two set the format bit of interleaved samples and a centre frequency
  // of 0, which is the case that depends on the device type.
  queueScope(0, 1e6);
  queueScope(1u << 16, 0.0);
  queueScope(1u << 16, 0.0);
  std::unique_ptr<NodeData> data;
  // A poll returns null until a vector is complete, so the loop does not depend on the number of
  // blocks in a transfer.
  while (!(data = poll())) {
  }
  EXPECT_EQ(contentsOf(*data).scopes.at(0).getVectorData<double>(),
            (std::vector<double>{1, 2, 3, 4}));
  EXPECT_TRUE(session.devices.reads.empty()) << "plain samples need no device type";
  // Two interleaved vectors follow one another to show that the device is asked for the first and
  // not again for the second. Of the raw 2, 4, 6, 8 the real parts are 2 and 6, scaled to 1 and 3.
  for (int i = 0; i < 2; ++i) {
    while (!(data = poll())) {
    }
    // A WQTLI sends only the real parts of interleaved samples at centre frequency 0.
    EXPECT_EQ(contentsOf(*data).scopes.at(0).getVectorData<double>(), (std::vector<double>{1, 3}));
  }
  EXPECT_EQ(session.devices.reads,
            (std::vector<std::string>{"/dev3/features/devtype", "/dev3/features/options"}));
}

TEST_F(VectorPoll, waveform_vectors_become_complex_values) {
  // Two 32-bit words form one complex value, each read as signed and divided by 131071. The first
  // gives 1.0; 0xFFFF0000 is -65536 as a signed number and gives the imaginary part.
  const auto blocks = test::transfer(QV_VECTOR_ELEMENT_TYPE_UINT32, 4, {},
                                     bytesOf(std::vector<std::uint32_t>{131071, 0xFFFF0000u}), 10);
  session.queue.push_back(
      test::vectorQueued(blocks[0], QV_VALUE_TYPE_WQT_WAVEFORM_VECTOR_DATA, "/dev3/w"));
  const std::unique_ptr<NodeData> data = poll();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(contentsOf(*data).waves.at(0).getVectorData<std::complex<double>>(),
            (std::vector<std::complex<double>>{{1.0, -65536.0 / 131071}}));
}

TEST(QvEventProcessor, each_vector_type_gets_its_deserializer) {
  FakePollSession session;
  auto make = [&](std::uint32_t valueType, bool convert) {
    return makeQvEventProcessor("/dev1/x", valueType, convert, session);
  };
  // The temporary returned by make lives until the end of the statement, so the raw pointer is
  // valid for the cast and no longer.
  EXPECT_NE(dynamic_cast<CoreVectorDeserializer*>(make(67, false).get()), nullptr);
  EXPECT_NE(dynamic_cast<WqtDeserializer<WqtWaveformVectorData>*>(make(69, true).get()), nullptr);
  EXPECT_NE(dynamic_cast<WqtDeserializer<WqtResultLoggerVectorData>*>(make(70, true).get()),
            nullptr);
  EXPECT_NE(dynamic_cast<WqtDeserializer<WqtScopeVectorData>*>(make(71, true).get()), nullptr);
  // For type 72 the flag decides: without conversion the vector deserializer is made, with it the
  // one that gives samples.
  EXPECT_NE(dynamic_cast<WqtDeserializer<WqtDemodulatorVectorData>*>(make(72, false).get()),
            nullptr);
  EXPECT_NE(dynamic_cast<WqtDemodSampleDeserializer*>(make(72, true).get()), nullptr);
  EXPECT_NE(dynamic_cast<QvEventIdentityProcessor*>(make(68, true).get()), nullptr);
}

// A demodulator value with this header and these (x, y) pairs, as the deserializer gives it.
WqtDemodulatorVectorData demodValue(std::uint64_t timestamp, std::uint32_t dt, double scaling,
                                    const std::vector<std::int64_t>& xy) {
  const auto blocks =
      test::transfer(QV_VECTOR_ELEMENT_TYPE_UINT32, 4, demodHeader(timestamp, dt, scaling),
                     bytesOf(xy), 100000, timestamp, 1, version02);
  WqtDemodulatorVectorData value;
  // One block holds the whole transfer, so a single update must complete the value. No session
  // takes part, and dt therefore stays in steps as written in the header.
  EXPECT_TRUE(value.updateFrom(*test::vectorEvent(blocks[0], 72)));
  return value;
}

TEST(ToSamples, each_value_starts_at_its_own_time_stamp) {
  // The values differ in start, dt and scaling, so using the first one's figures for both would
  // show. The second runs 500, 500 + 20 and scales 4 and 5 by 2 to 8 and 10.
  const std::vector<WqtDemodulatorVectorData> values = {
      demodValue(100, 10, 1.0, {1, 1, 2, 2, 3, 3}), demodValue(500, 20, 2.0, {4, 4, 5, 5})};
  const std::vector<CoreDemodSample> samples = toSamples(values);
  std::vector<std::uint64_t> stamps;
  std::vector<double> xs;
  for (const auto& s : samples) {
    stamps.push_back(s.timestamp);
    xs.push_back(s.x);
  }
  EXPECT_EQ(stamps, (std::vector<std::uint64_t>{100, 110, 120, 500, 520}));
  EXPECT_EQ(xs, (std::vector<double>{1, 2, 3, 8, 10}));
}

TEST(MissingSampleHandler, demodulator_vectors_are_checked_transfer_by_transfer) {
  MissingSampleHandler handler;
  const std::string path = "/dev2/qachannels/0/demod";
  auto item = [&](std::uint64_t timestamp) {
    std::vector<WqtDemodulatorVectorData> values{demodValue(timestamp, 8, 1.0, {1, 2, 3, 4})};
    return NodeDataHolder<WqtDemodulatorVectorData>(path, std::move(values));
  };
  // The first transfer has no predecessor to compare with; it sets where the next one should
  // begin.
  auto first = item(1000);
  handler.process(first, PollFlags::DETECT);
  auto gapless = item(1016);  // two pairs 8 apart: 1000, 1008, then 1016
  const ContinuousTime& time = handler.process(gapless, PollFlags::DETECT);
  EXPECT_FALSE(time.dataloss);
  EXPECT_EQ(time.mindelta, 8u);
  // The record keeps the start of the latest transfer, 1016, and not the time of its last pair,
  // 1024.
  EXPECT_EQ(time.lastTimestamp, 1016u);
  // Two pairs from 1016 end at 1032, so a start at 1048 leaves a gap. The THROW flag turns that
  // loss into an exception.
  auto skipped = item(1048);
  EXPECT_THROW(handler.process(skipped, PollFlags::DETECT | PollFlags::THROW),
               ApiSampleLossException);
  auto empty = NodeDataHolder<WqtDemodulatorVectorData>(path, {demodValue(5000, 8, 1.0, {})});
  // 1064 is where the two pairs from 1048 end. The transfer that raised the loss is thus not
  // reported again, and the empty one at 5000 in between must not move the expected start.
  auto next = item(1064);
  handler.process(empty, PollFlags::DETECT);
  EXPECT_NO_THROW(handler.process(next, PollFlags::DETECT | PollFlags::THROW))
      << "a transfer without pairs changes nothing";
}

TEST(ConverterToQvNode, vector_data_becomes_a_node_of_its_kind) {
  FakePollSession session;
  ContinuousTime continuity;
  // The loss record is filled in by hand. Its 77 has nothing to do with the value's own timestamp
  // 1234, so finding 77 in the node proves that it came from this record.
  continuity.dataloss = true;
  continuity.lastTimestamp = 77;
  std::vector<WqtScopeVectorData> values(1);
  values[0].timestamp = 1234;
  NodeDataHolder<WqtScopeVectorData> data("/dev3/scopes/0/wave", std::move(values));
  const std::unique_ptr<QvNode> node =
      ConverterToQvNode(session, PollFlags::DETECT, QV_API_LEVEL6, continuity).convert(data);
  // The cast only looks at the node, which stays owned by the unique_ptr; it gives null if the
  // converter made a node of another kind.
  auto* scopes = dynamic_cast<qvData<WqtScopeVectorData>*>(node.get());
  ASSERT_NE(scopes, nullptr);
  EXPECT_TRUE(node->isTimestamped());
  EXPECT_EQ(scopes->getLastDataChunk().data.size(), 1u);
  EXPECT_TRUE(scopes->getLastDataChunk().continuousTime.dataloss);
  EXPECT_EQ(scopes->getLastDataChunk().continuousTime.lastTimestamp, 77u)
      << "the record of the loss check is copied whole";
}

TEST(QvNodePostprocessor, converts_wqt_scope_and_demodulator_nodes_only) {
  FakePollSession session;
  session.timeBase = 1.0 / 1024;
  session.maxDemodRate = 16;
  qvData<WqtDemodulatorVectorData> demods(true);
  // Without a poll there is no event to supply the path, so the node has to carry it as its name.
  demods.setName("/dev2/qachannels/0/demod");
  demods.resize(2);
  demods.pushBackChunk(demodValue(0, 3, 1.0, {1, 2}));
  demods.pushBackChunk(demodValue(100, 5, 1.0, {1, 2}));
  QvNodePostprocessor(session).postprocess(demods);
  const auto& values = demods.getLastDataChunk().data;
  ASSERT_EQ(values.size(), 2u);
  // Both values of the chunk are converted, each from its own dt: 3 becomes 192 and 5 becomes 320
  // ticks.
  EXPECT_EQ(values[0].extraHeader().dt, 3u * 64);
  EXPECT_EQ(values[1].extraHeader().dt, 5u * 64);
  EXPECT_TRUE(values[1].converted());

  qvData<CoreVectorData> other(true);
  other.resize(1);
  QvNodePostprocessor(session).postprocess(other);
  // Counted after both nodes: two requests, as many as there are demodulator values, which leaves
  // none for the plain vector node.
  EXPECT_EQ(session.maxDemodRateRequests.size(), 2u);
  EXPECT_TRUE(session.devices.reads.empty());
}

}  // namespace
}  // namespace vornak::detail
