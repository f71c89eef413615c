#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/api_error.hpp"
#include "qvcore_nodes/event_builder.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/nodes/ValueStore.hpp"

namespace vornak {
namespace {

using test::demods;
using test::makeEvent;

const std::string kStoredPath = "/dev1/demods/0/sample";

// Keeps the values it is given as they are, and counts what reached it.
template <class T>
class KeptValues final : public detail::ValueStore<T> {
public:
  std::size_t size() const noexcept override { return values.size(); }
  void appendRecords(const std::uint8_t* records, std::size_t count) override {
    using Record = typename detail::EventRecord<T>::type;
    for (std::size_t k = 0; k < count; ++k) {
      Record record;
      std::memcpy(&record, records + k * sizeof(Record), sizeof(Record));
      values.push_back(T(record));
    }
    ++appends;
  }
  void append(const T* more, std::size_t count) override {
    values.insert(values.end(), more, more + count);
    ++appends;
  }
  std::uint64_t timestamp(std::size_t index) const override { return values.at(index).timestamp; }
  void eraseFront(std::size_t count) override {
    values.erase(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(count));
  }
  void copyTo(std::vector<T>& into) const override { into.insert(into.end(), values.begin(), values.end()); }

  std::vector<T> values;
  std::size_t appends = 0;
};

// A demodulator node of one chunk; with `kept`, the chunk keeps its values there.
std::unique_ptr<qvData<CoreDemodSample>> demodNode(KeptValues<CoreDemodSample>** kept, bool fill, bool detect,
                                                   bool throwOnLoss) {
  auto node = std::make_unique<qvData<CoreDemodSample>>(true);
  node->resize(1);
  node->fillHoles(fill);
  node->detectHoles(detect);
  node->throwIfSampleLoss(throwOnLoss);
  if (kept != nullptr) {
    auto store = std::make_unique<KeptValues<CoreDemodSample>>();
    *kept = store.get();
    node->getLastDataChunk().store = std::move(store);
  }
  return node;
}

// The records of `samples`, one byte past an aligned start, as a connection's receive buffer
// may hold them.
struct Unaligned {
  explicit Unaligned(const std::vector<QVDemodSample>& samples) : bytes(1 + samples.size() * sizeof(QVDemodSample)) {
    std::memcpy(bytes.data() + 1, samples.data(), samples.size() * sizeof(QVDemodSample));
  }
  const std::uint8_t* records() const { return bytes.data() + 1; }
  std::vector<std::uint8_t> bytes;
};

// One step done to a node: appends of every kind, a front cut, and what it returned or raised.
using Step = std::function<std::string(qvData<CoreDemodSample>&)>;

Step event(std::vector<std::uint64_t> stamps) {
  return [stamps](qvData<CoreDemodSample>& node) -> std::string {
    try {
      node.appendData(*makeEvent(QV_VALUE_TYPE_DEMOD_SAMPLE, kStoredPath, demods(stamps)));
    } catch (const ApiSampleLossException&) {
      return "loss";
    }
    return "";
  };
}

Step received(std::vector<std::uint64_t> stamps) {
  return [stamps](qvData<CoreDemodSample>& node) -> std::string {
    const auto samples = demods(stamps);
    auto head = makeEvent(QV_VALUE_TYPE_DEMOD_SAMPLE, kStoredPath, std::vector<QVDemodSample>{});
    head->count = static_cast<std::uint32_t>(samples.size());
    const Unaligned lying(samples);
    try {
      return node.appendReceived(*head, lying.records(), samples.size() * sizeof(QVDemodSample)) ? "" : "refused";
    } catch (const ApiSampleLossException&) {
      return "loss";
    }
  };
}

Step decoded(std::vector<std::uint64_t> stamps) {
  return [stamps](qvData<CoreDemodSample>& node) -> std::string {
    std::vector<CoreDemodSample> values;
    for (const auto& sample : demods(stamps)) {
      values.emplace_back(sample);
    }
    node.appendNodeData(values);
    return "";
  };
}

Step alignTo(std::uint64_t front) {
  return [front](qvData<CoreDemodSample>& node) -> std::string {
    std::uint64_t at = front;
    const bool aligned = node.alignFront(at);
    return (aligned ? "aligned at " : "not aligned, ") + std::to_string(at);
  };
}

struct StoreCase {
  const char* name;
  bool fill;
  bool detect;
  bool throwOnLoss;
  std::vector<Step> steps;
};

void expectSameSample(const CoreDemodSample& actual, const CoreDemodSample& expected, std::size_t k) {
  EXPECT_EQ(actual.timestamp, expected.timestamp) << k;
  EXPECT_EQ(std::isnan(actual.x), std::isnan(expected.x)) << k;
  if (!std::isnan(expected.x)) {
    EXPECT_EQ(actual.x, expected.x) << k;
  }
  EXPECT_EQ(actual.dio, expected.dio) << k;
  EXPECT_EQ(actual.trigger, expected.trigger) << k;
  EXPECT_EQ(std::isnan(actual.auxin1), std::isnan(expected.auxin1)) << k;
}

void expectSameTime(const ContinuousTime& actual, const ContinuousTime& expected) {
  EXPECT_EQ(actual.lastTimestamp, expected.lastTimestamp);
  EXPECT_EQ(actual.mindelta, expected.mindelta);
  EXPECT_EQ(actual.dataloss, expected.dataloss);
  EXPECT_EQ(actual.blockloss, expected.blockloss);
  EXPECT_EQ(actual.ratechange, expected.ratechange);
  EXPECT_EQ(actual.invalidtimestamp, expected.invalidtimestamp);
}

// A node whose chunk keeps its values in a store behaves as one that keeps them itself, step for
// step: the same values in the same order, filled holes included, the same time stamps, loss
// marks, raised losses, front cuts and last value; and its own vector holds none of them.
TEST(CoreNodeValueStore, a_node_keeping_its_values_in_a_store_does_what_a_node_keeping_them_itself_does) {
  const std::vector<StoreCase> cases = {
      {"events and received records", false, false, false,
       {event({10, 20, 30}), received({40, 50}), event({60}), received({70, 80, 90, 100})}},
      {"decoded values between records", false, false, false, {received({10, 20}), decoded({30, 40}), event({50})}},
      {"a gap filled with holes, received", true, true, false,
       {received({20, 30, 90}), received({100, 110, 140}), received({150})}},
      {"a gap filled with holes, as events", true, true, false,
       {event({20, 30, 90}), event({100, 110, 140})}},
      {"holes before the first record of a block", true, true, false,
       {received({20, 30, 40}), received({70, 80}), received({90, 100})}},
      {"a loss raised after appending, and again", false, true, true,
       {received({20, 30, 90}), received({100, 110, 140}), received({150, 160})}},
      {"a gap off the grid", true, true, false, {received({20, 30, 90}), received({100, 110, 125, 135})}},
      {"fronts cut", false, false, false,
       {received({10, 20, 30, 40, 50}), alignTo(5), alignTo(25), received({60}), alignTo(60), alignTo(99)}},
      {"fronts cut on a filled grid", true, true, false,
       {received({10, 20, 30, 40, 50}), received({60, 70}), alignTo(35), alignTo(1000)}},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    KeptValues<CoreDemodSample>* kept = nullptr;
    auto stored = demodNode(&kept, testCase.fill, testCase.detect, testCase.throwOnLoss);
    auto own = demodNode(nullptr, testCase.fill, testCase.detect, testCase.throwOnLoss);
    for (std::size_t s = 0; s < testCase.steps.size(); ++s) {
      EXPECT_EQ(testCase.steps[s](*stored), testCase.steps[s](*own)) << "step " << s;
    }
    const auto& chunk = stored->getLastDataChunk();
    const auto& expected = own->getLastDataChunk().data;
    EXPECT_TRUE(chunk.data.empty());
    EXPECT_GT(kept->appends, 0u);
    ASSERT_EQ(kept->values.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
      expectSameSample(kept->values[k], expected[k], k);
    }
    EXPECT_EQ(stored->newestChunkValues(), expected.size());
    EXPECT_EQ(stored->emptyChunks(), expected.empty());
    EXPECT_EQ(stored->getLatestTimeStamp(), own->getLatestTimeStamp());
    expectSameSample(stored->lastValue(), own->lastValue(), expected.size());
    expectSameTime(chunk.continuousTime, own->getLastDataChunk().continuousTime);
    // A copy of the chunk holds the values as records, for any reader of them.
    const auto copy = std::dynamic_pointer_cast<qvData<CoreDemodSample>>(stored->copyLastDataChunk());
    ASSERT_NE(copy, nullptr);
    const auto& copied = copy->getLastDataChunk();
    EXPECT_FALSE(copied.store);
    ASSERT_EQ(copied.data.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
      expectSameSample(copied.data[k], expected[k], k);
    }
  }
}

TEST(CoreNodeValueStore, a_cleared_chunk_keeps_its_store_without_values) {
  KeptValues<CoreDemodSample>* kept = nullptr;
  auto node = demodNode(&kept, false, false, false);
  received({10, 20, 30})(*node);
  node->getLastDataChunk().clear();
  EXPECT_TRUE(node->getLastDataChunk().store);
  EXPECT_TRUE(kept->values.empty());
  EXPECT_TRUE(node->emptyChunks());
}

}  // namespace
}  // namespace vornak
