#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/api_error.hpp"
#include "poll/fake_poll_session.hpp"
#include "poll/sample_path.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/poll/ConverterToQvNode.hpp"
#include "qvInterface/qvCore/poll/MissingSampleHandler.hpp"
#include "qvInterface/qvCore/poll/QvEventProcessor.hpp"
#include "qvInterface/qvCore/poll/SessionPollNodeData.hpp"

namespace vornak::detail {
namespace {

using test::demodEvent;
using test::FakePollSession;

using test::samplePath;

// The stages of one poll cycle below the node tree: node data, loss check, conversion.
class PollCycle {
public:
  explicit PollCycle(PollFlags flags) : flags_(flags) {}

  FakePollSession session;

  // Converts the next queued event into a new node, or appends it to `node`.
  std::unique_ptr<QvNode> next(QvNode* node = nullptr) {
    std::unique_ptr<NodeData> data = pollNodeData_.execute(std::chrono::milliseconds(0));
    EXPECT_NE(data, nullptr);
    const ContinuousTime& continuity = handler_.process(*data, flags_);
    ConverterToQvNode converter(session, flags_, QV_API_LEVEL6, continuity);
    if (node == nullptr) {
      return converter.convert(*data);
    }
    converter.transfer(*data, *node);
    return nullptr;
  }

private:
  PollFlags flags_;
  std::unique_ptr<QVEvent> event_ = std::make_unique<QVEvent>();
  SessionPollNodeData pollNodeData_{session, *event_};
  MissingSampleHandler handler_;
};

TEST(ConverterToQvNode, new_node_from_an_event_has_one_chunk_the_path_and_the_device_time_base) {
  PollCycle cycle(PollFlags::FILL | PollFlags::THROW);
  cycle.session.timeBase = 1.0 / 1.8e9;
  cycle.session.queue.push_back(demodEvent("/DEV1/demods/0/SAMPLE", 1000, 100, 3));
  const std::unique_ptr<QvNode> node = cycle.next();
  auto* demods = dynamic_cast<qvData<CoreDemodSample>*>(node.get());
  ASSERT_NE(demods, nullptr);
  EXPECT_EQ(demods->size(), 1u);
  EXPECT_EQ(demods->getLastDataChunk().data.size(), 3u);
  EXPECT_EQ(node->getName(), samplePath);
  EXPECT_EQ(node->getTimeBase(), 1.0 / 1.8e9);
  EXPECT_EQ(cycle.session.timeBaseRequests, std::vector<std::string>{samplePath});
  const ContinuousTime& time = demods->getLastDataChunk().continuousTime;
  EXPECT_TRUE(time.fill);
  EXPECT_FALSE(time.detect);
  EXPECT_TRUE(time.throwOnLoss);
  EXPECT_EQ(node->getLatestTimeStamp(), 1200u);
}

TEST(ConverterToQvNode, a_skipped_block_raises_with_detect_and_throw_and_is_marked_with_detect) {
  for (const bool withThrow : {true, false}) {
    PollCycle cycle(withThrow ? PollFlags::DETECT | PollFlags::THROW : PollFlags::DETECT);
    auto& queue = cycle.session.queue;
    queue.push_back(demodEvent(samplePath, 0, 1000, 100));
    queue.push_back(demodEvent(samplePath, 100000, 1000, 100));
    // The block of time stamps 200000 to 299000 never arrives.
    queue.push_back(demodEvent(samplePath, 300000, 1000, 100));
    const std::unique_ptr<QvNode> node = cycle.next();
    cycle.next(node.get());
    auto& demods = dynamic_cast<qvData<CoreDemodSample>&>(*node);
    EXPECT_FALSE(demods.dataLoss());
    if (withThrow) {
      try {
        cycle.next(node.get());
        ADD_FAILURE() << "nothing thrown";
      } catch (const ApiSampleLossException& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("32801"), std::string::npos) << message;
        EXPECT_NE(message.find("Sample loss in '/dev1/demods/0/sample' detected."),
                  std::string::npos)
            << message;
      }
    } else {
      EXPECT_NO_THROW(cycle.next(node.get()));
    }
    EXPECT_TRUE(demods.dataLoss());
    EXPECT_EQ(demods.getLastDataChunk().data.size(), 300u) << "the samples are kept";
  }
}

TEST(ConverterToQvNode, pid_and_boxcar_streams_are_equisampled) {
  struct Case {
    const char* path;
    bool equisampled;
  };
  const std::vector<Case> cases = {
      {"/DEV12/PIDS/0/STREAM/SHIFT", true}, {"/dev12/pids/3/stream/error", true},
      {"/dev12/pids/0/stream/value", true}, {"/dev12/pids/0/stream/shiftx", false},
      {"/dev12/boxcars/1/sample", true},    {"/dev12/boxcars/1/sample/x", false},
      {"/dev12/demods/0/sample", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isEquisampledStreamPath(c.path), c.equisampled) << c.path;
  }
  FakePollSession session;
  const ContinuousTime continuity{};
  NodeDataHolder<CoreDemodSample> data("/dev12/boxcars/1/sample", {CoreDemodSample{}});
  EXPECT_TRUE(ConverterToQvNode(session, PollFlags::DEFAULT, QV_API_LEVEL6, continuity)
                  .convert(data)
                  ->isEquiSampled());
}

TEST(ConverterToQvNode, decoded_samples_carry_the_loss_record_of_their_path) {
  FakePollSession session;
  MissingSampleHandler handler;
  const PollFlags flags = PollFlags::DETECT;
  auto item = [](std::uint64_t first) {
    std::vector<CoreDemodSample> values(3);
    for (std::size_t i = 0; i < values.size(); ++i) {
      values[i].timestamp = first + 10 * i;
    }
    return NodeDataHolder<CoreDemodSample>(samplePath, std::move(values));
  };
  auto first = item(0);
  const std::unique_ptr<QvNode> node =
      ConverterToQvNode(session, flags, QV_API_LEVEL6, handler.process(first, flags))
          .convert(first);
  auto second = item(100);
  const ContinuousTime& continuity = handler.process(second, flags);
  ASSERT_TRUE(continuity.dataloss);
  ConverterToQvNode(session, flags, QV_API_LEVEL6, continuity).transfer(second, *node);

  auto& demods = dynamic_cast<qvData<CoreDemodSample>&>(*node);
  const ContinuousTime& chunk = demods.getLastDataChunk().continuousTime;
  EXPECT_TRUE(chunk.dataloss);
  EXPECT_TRUE(chunk.detect);
  EXPECT_EQ(chunk.mindelta, 10u);
  EXPECT_EQ(chunk.lastTimestamp, 120u);
  EXPECT_EQ(demods.getLastDataChunk().data.size(), 6u);
  EXPECT_TRUE(second.values().empty()) << "the values were moved into the node";
}

TEST(ConverterToQvNode, data_onto_a_node_of_another_kind_is_refused) {
  FakePollSession session;
  const ContinuousTime continuity{};
  qvData<CoreDouble> foreign(true);
  foreign.resize(1);
  NodeDataHolder<CoreDemodSample> data(samplePath, {CoreDemodSample{}});
  ConverterToQvNode converter(session, PollFlags::DEFAULT, QV_API_LEVEL6, continuity);
  EXPECT_THROW(converter.transfer(data, foreign), QVTypeMismatchException);
  EXPECT_TRUE(foreign.emptyChunks());
}

TEST(ConverterToQvNode, an_unknown_value_type_makes_no_node) {
  FakePollSession session;
  QVEvent event{};
  event.valueType = 99;
  event.count = 1;
  event.records.untyped = event.data;
  std::memcpy(event.path, samplePath.data(), samplePath.size());
  const ContinuousTime continuity{};
  QvEventHolder data(event);
  ConverterToQvNode converter(session, PollFlags::DEFAULT, QV_API_LEVEL6, continuity);
  EXPECT_THROW(converter.convert(data), Exception);
}

// A block of another value type than its node's holds records of another layout: read as the
// node's, its bytes would give made-up samples, or samples from bytes it never brought. It is
// refused, on the event's road and where the records were received, and the node keeps what it
// had.
TEST(ConverterToQvNode, a_block_of_another_value_type_than_its_nodes_is_refused) {
  FakePollSession session;
  const ContinuousTime continuity{};
  ConverterToQvNode converter(session, PollFlags::DEFAULT, QV_API_LEVEL6, continuity);
  struct Case {
    const char* name;
    std::uint32_t valueType;
    std::uint32_t count;
    std::size_t bytes;
  };
  for (const Case& c : {Case{"four doubles with stamps", QV_VALUE_TYPE_DOUBLE_DATA_TS, 4, 64},
                        Case{"an unknown type", 119, 1, 64},
                        Case{"demodulator samples claiming more than their bytes",
                             QV_VALUE_TYPE_DEMOD_SAMPLE, 4, 64}}) {
    for (const bool received : {false, true}) {
      auto event = std::make_unique<QVEvent>();
      auto made = test::demodEvent(samplePath, 700, 1, 1);
      std::memcpy(event->data, made.bytes.data(), made.bytes.size());
      event->valueType = QV_VALUE_TYPE_DEMOD_SAMPLE;
      event->count = 1;
      event->records.untyped = event->data;
      std::memcpy(event->path, samplePath.data(), samplePath.size());
      QvEventHolder first(*event);
      const std::unique_ptr<QvNode> node = converter.convert(first);
      // What an earlier event left in the data area must not come out as samples either.
      std::memset(event->data, 0x41, 4096);
      event->valueType = c.valueType;
      event->count = c.count;
      std::vector<std::uint8_t> block(c.bytes, 0x42);
      if (received) {
        const ReceivedBlock lent{block.data(), block.size(), c.count};
        ReceivedEventHolder data(samplePath, ReceivedEvent(*event, ReceivedRecords{{&lent, 1}}));
        EXPECT_THROW(converter.transfer(data, *node), QVTypeMismatchException) << c.name;
      } else {
        std::memcpy(event->data, block.data(), block.size());
        QvEventHolder data(*event);
        if (c.valueType == QV_VALUE_TYPE_DEMOD_SAMPLE) {
          continue;  // the event's road has no bytes to check against: the decoder checks them
        }
        EXPECT_THROW(converter.transfer(data, *node), QVTypeMismatchException) << c.name;
      }
      const auto& demods = dynamic_cast<const qvData<CoreDemodSample>&>(*node);
      ASSERT_EQ(demods.getLastDataChunk().data.size(), 1u) << c.name;
      EXPECT_EQ(demods.getLastDataChunk().data[0].timestamp, 700u) << c.name;
    }
  }
}

}  // namespace
}  // namespace vornak::detail
