#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "session_capnp_basic/kernel_fixture.hpp"
#include "io/protocol/session/broker/client/fair_queue.hpp"
#include "support/log_records.hpp"

namespace vornak::test {
namespace {

boost::json::array int64Batches(std::int64_t first, std::size_t batches, std::size_t perBatch) {
  boost::json::array all;
  for (std::size_t b = 0; b < batches; ++b) {
    boost::json::array one;
    for (std::size_t i = 0; i < perBatch; ++i) {
      one.push_back(boost::json::object(
          {{"int64", first + static_cast<std::int64_t>(b * perBatch + i)}}));
    }
    all.push_back(one);
  }
  return all;
}

// A kernel streaming into the fair queue that a broker would give it.
class StreamedValues : public KernelTest {
protected:
  ~StreamedValues() noexcept override {}

  void makeQueue(unsigned long long perPath, unsigned long long total) {
    queue_ = std::make_unique<FairQueue>(loop_.context->timer(),
                                         std::make_unique<CapnpApiDeserializer>(QV_API_LEVEL6),
                                         perPath, total);
  }

  void stream(boost::json::object command) {
    command["cmd"] = "stream";
    const auto answer = commandWhileRunning(command);
    ASSERT_FALSE(answer.contains("error")) << boost::json::serialize(answer);
    for (const auto& outcome : answer.at("results").as_array()) {
      ASSERT_EQ(outcome, boost::json::object({{"ok", true}}));
    }
  }

  // Every integer the queue hands out, by event path, in order.
  std::map<std::string, std::vector<std::int64_t>> drain() {
    std::map<std::string, std::vector<std::int64_t>> values;
    auto event = makeEventForTest();
    while (queue_->tryPopulate(*event).unwrap()) {
      auto& path = values[event->path];
      const auto* records = reinterpret_cast<const QVIntegerDataTS*>(event->data);
      for (std::uint32_t i = 0; i < event->count; ++i) {
        path.push_back(records[i].value);
      }
    }
    return values;
  }

  std::vector<std::string> queuedPaths() {
    std::vector<std::string> paths;
    queue_->visit("", [&](FairQueue::PathQueue& q) { paths.push_back(q.path()); });
    return paths;
  }

  LogRecords logs_;
  std::unique_ptr<FairQueue> queue_;
};

std::vector<std::int64_t> range(std::int64_t first, std::int64_t count) {
  std::vector<std::int64_t> values;
  for (std::int64_t i = 0; i < count; ++i) {
    values.push_back(first + i);
  }
  return values;
}

std::vector<std::int64_t> valuesOf(const std::map<std::string, std::vector<std::int64_t>>& all,
                                   const std::string& path) {
  const auto found = all.find(path);
  return found == all.end() ? std::vector<std::int64_t>{} : found->second;
}

TEST_F(StreamedValues, ValuesOutsideTheSubscriptionAreDroppedWithAWarningASecond) {
  makeQueue(320000000, 320000000);
  auto link = connect();
  auto lifetime = value(link.connection->subscribe("/dev1/s", *queue_));

  // A kernel that reports other paths: nothing of them is queued, and two calls within a
  // second give one warning.
  stream({{"path", "/dev1/s"}, {"reported_path", "/dev1/other"},
          {"batches", int64Batches(0, 2, 50)}});
  EXPECT_TRUE(queuedPaths().empty());
  EXPECT_EQ(logs_.countContaining("lie outside the subscription"), 1u);
  EXPECT_EQ(logs_.countContaining("/dev1/other"), 1u);

  // Mixed into the subscription's own values and values below its path, only the foreign
  // ones go; the rest keeps its order.
  stream({{"path", "/dev1/s"},
          {"reported_paths", boost::json::array({"/dev1/s", "/dev1/t", "/dev1/s/x", "/dev1/s"})},
          {"batches", int64Batches(100, 1, 8)}});
  const auto drained = drain();
  EXPECT_EQ(valuesOf(drained, "/DEV1/S"), (std::vector<std::int64_t>{100, 103, 104, 107}));
  EXPECT_EQ(valuesOf(drained, "/DEV1/S/X"), (std::vector<std::int64_t>{102, 106}));
  EXPECT_EQ(drained.size(), 2u);
  EXPECT_EQ(logs_.countContaining("lie outside the subscription"), 1u);

  // The drops after the first line are written when its second has passed, without waiting
  // for another: the lines add up to every value dropped.
  EXPECT_EQ(logs_.countContaining(": 50 of /dev1/s, such as /dev1/other."), 1u);
  spin(std::chrono::milliseconds(1100));
  EXPECT_EQ(logs_.countContaining("lie outside the subscription"), 2u);
  EXPECT_EQ(logs_.countContaining(": 52 of /dev1/s, such as /dev1/t."), 1u);
}

TEST_F(StreamedValues, LongListsReadApartAndShortOnesReadOnTheLoopKeepOneOrder) {
  makeQueue(320000000, 320000000);
  auto link = connect();
  auto lifetime = value(link.connection->subscribe("/dev1/s", *queue_));
  // Lists on either side of the length from which lists are read on a thread of their own.
  constexpr std::size_t apart = FairQueue::readApartFrom;
  boost::json::array batches;
  std::int64_t next = 0;
  for (const std::size_t size : {std::size_t{1}, apart + 88, std::size_t{5}, apart * 2, apart - 1,
                                 apart, apart * 4, std::size_t{3}}) {
    batches.push_back(int64Batches(next, 1, size).at(0));
    next += static_cast<std::int64_t>(size);
  }
  stream({{"path", "/dev1/s"}, {"batches", batches}});
  EXPECT_EQ(valuesOf(drain(), "/DEV1/S"), range(0, next));

  // A long list of several paths is cut by path where it is read; what lies outside the
  // subscription is counted on the loop.
  stream({{"path", "/dev1/s"},
          {"reported_paths", boost::json::array({"/dev1/s", "/dev1/t", "/dev1/s/x", "/dev1/s"})},
          {"batches", int64Batches(0, 1, apart * 2)}});
  std::vector<std::int64_t> own;
  std::vector<std::int64_t> below;
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(apart * 2); ++i) {
    (i % 4 == 2 ? below : own).push_back(i);
    if (i % 4 == 1) {
      own.pop_back();
    }
  }
  const auto drained = drain();
  EXPECT_EQ(valuesOf(drained, "/DEV1/S"), own);
  EXPECT_EQ(valuesOf(drained, "/DEV1/S/X"), below);
  EXPECT_EQ(logs_.countContaining(": " + std::to_string(apart / 2) + " of /dev1/s, such as /dev1/t."), 1u);
}

TEST_F(StreamedValues, AKernelSendingFarMoreThanTheBoundLeavesTheNewestValuesInOrder) {
  // Each run of 500 values takes about 32 kB; the queue keeps at most about four of them.
  makeQueue(128 * 1024, 128 * 1024);
  auto link = connect();
  auto lifetime = value(link.connection->subscribe("/dev1/s", *queue_));
  constexpr std::size_t batches = 40;
  constexpr std::size_t perBatch = 500;
  std::uint64_t peak = 0;
  for (std::size_t b = 0; b < batches; b += 10) {
    stream({{"path", "/dev1/s"},
            {"batches", int64Batches(static_cast<std::int64_t>(b * perBatch), 10, perBatch)}});
    peak = std::max(peak, queue_->totals().bytes);
  }
  EXPECT_LE(peak, 128u * 1024u);
  const std::uint64_t lost = queue_->totals().lostValues;
  EXPECT_GT(lost, 0u);
  const auto kept = valuesOf(drain(), "/DEV1/S");
  EXPECT_EQ(kept.size() + lost, batches * perBatch);
  // What is left is the newest values, without a gap.
  EXPECT_EQ(kept, range(static_cast<std::int64_t>(lost), static_cast<std::int64_t>(kept.size())));
  EXPECT_EQ(queue_->totals().bytes, 0u);
}

}  // namespace
}  // namespace vornak::test
