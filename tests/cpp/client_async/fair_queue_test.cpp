#include <algorithm>
#include <array>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include <kj/async.h>

#include "client_async/stream_values.hpp"
#include "foundation/Exception.hpp"
#include "foundation/api_error.hpp"
#include "io/protocol/session/broker/client/fair_queue.hpp"
#include "support/log_records.hpp"
#include "kj/kj_test_support.hpp"
#include "utils/kj/timeouts.hpp"

namespace vornak {
namespace {

using test::StreamMessage;
using namespace std::chrono_literals;

constexpr unsigned long long brokerLimit = 320000000;

struct FairQueueTest : ::testing::Test {
  testing::LocalLoop loop;
  kj::Timer& timer = loop.context->timer();
  FairQueue queue{timer, std::make_unique<CapnpApiDeserializer>(QV_API_LEVEL6), brokerLimit};
  std::unique_ptr<QVEvent> event = test::sentinelEvent();

  ~FairQueueTest() noexcept override {}

  void push(StreamMessage&& message) { queue.push(message.reader()); }

  // The path of the event that the next poll fills, "" when nothing is waiting.
  std::string served() {
    event = test::sentinelEvent();
    const bool filled = queue.tryPopulate(*event).unwrap();
    return filled ? std::string(event->path) : std::string();
  }

  std::vector<std::int64_t> integers() const {
    std::vector<std::int64_t> values;
    const auto* records = reinterpret_cast<const QVIntegerDataTS*>(event->data);
    for (std::uint32_t i = 0; i < event->count; ++i) {
      values.push_back(records[i].value);
    }
    return values;
  }
};

TEST_F(FairQueueTest, ServesPathsInOrderAndInTurn) {
  push(StreamMessage::int64("/dev1/b", 2));
  push(StreamMessage::int64("/dev1/a", 1));
  push(StreamMessage::int64("/dev1/c", 3));
  EXPECT_EQ(served(), "/DEV1/A");
  EXPECT_EQ(integers(), std::vector<std::int64_t>{1});
  EXPECT_EQ(served(), "/DEV1/B");
  EXPECT_EQ(served(), "/DEV1/C");
  EXPECT_EQ(served(), "");
  EXPECT_TRUE(test::untouched(*event));
  EXPECT_TRUE(queue.empty());
}

TEST_F(FairQueueTest, BusyPathDoesNotStarveTheNext) {
  push(StreamMessage::int64("/dev1/a", 1));
  push(StreamMessage::int64("/dev1/b", 10));
  EXPECT_EQ(served(), "/DEV1/A");
  push(StreamMessage::int64("/dev1/a", 2));
  push(StreamMessage::int64("/dev1/a", 3));
  EXPECT_EQ(served(), "/DEV1/B");
  EXPECT_EQ(served(), "/DEV1/A");
  EXPECT_EQ(integers(), (std::vector<std::int64_t>{2, 3}));
}

TEST_F(FairQueueTest, ByteLimitDropsOldestValues) {
  auto first = StreamMessage::int64("/dev1/a", 1);
  // A value is charged its whole struct with its path, not its 8 payload bytes, and its batch.
  queue.push(first.reader());
  const std::uint64_t size = queue.getQueue("/dev1/a").bytesHeld();
  EXPECT_GE(size, first.bytes() + FairQueue::batchOverheadBytes);
  FairQueue bounded(timer, std::make_unique<CapnpApiDeserializer>(QV_API_LEVEL6),
                    size * 5 / 2, size * 100);
  bounded.push(first.reader());
  bounded.push(StreamMessage::int64("/dev1/a", 2).reader());
  bounded.push(StreamMessage::int64("/dev1/a", 3).reader());
  auto& path = bounded.getQueue("/dev1/a");
  EXPECT_EQ(path.size(), 2u);
  EXPECT_EQ(path.bytesHeld(), 2 * size);
  ASSERT_TRUE(bounded.tryPopulate(*event).unwrap());
  const auto* records = reinterpret_cast<const QVIntegerDataTS*>(event->data);
  ASSERT_EQ(event->count, 2u);
  EXPECT_EQ(records[0].value, 2);
  EXPECT_EQ(records[1].value, 3);

  // A value above the limit on its own leaves nothing, itself included, and a path left
  // with nothing is forgotten at once, with what its queue took.
  auto big = StreamMessage::vector("/dev1/b", QV_VECTOR_ELEMENT_TYPE_UINT8, size * 3);
  bounded.push(big.reader());
  EXPECT_TRUE(bounded.empty());
  EXPECT_EQ(bounded.paths(), 0u);
  EXPECT_EQ(bounded.totals().bytes, 0u);
  EXPECT_EQ(bounded.totals().lostValues, 2u);
  event = test::sentinelEvent();
  EXPECT_FALSE(bounded.tryPopulate(*event).unwrap());
  EXPECT_TRUE(test::untouched(*event));
}

TEST_F(FairQueueTest, FilterDataOlderThanDropsEarlierValuesAndLaterLateOnes) {
  for (std::uint64_t timestamp : {900, 1000, 1100}) {
    push(StreamMessage::int64("/dev1/a", static_cast<std::int64_t>(timestamp), timestamp));
  }
  auto& path = queue.getQueue("/dev1/a");
  path.filterDataOlderThan(1000);
  std::vector<std::uint64_t> kept;
  for (const auto& value : path) {
    kept.push_back(value.timestamp());
  }
  EXPECT_EQ(kept, (std::vector<std::uint64_t>{1000, 1100}));
  push(StreamMessage::int64("/dev1/a", 999, 999));
  EXPECT_EQ(path.size(), 2u);
  push(StreamMessage::int64("/dev1/a", 1000, 1000));
  EXPECT_EQ(path.size(), 3u);
}

TEST_F(FairQueueTest, PopulateOnEmptyQueueWaitsItsTimeOutAndLeavesTheEvent) {
  const auto start = std::chrono::steady_clock::now();
  auto result = testing::await(queue.populate(*event, 50ms), loop.waitScope);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(result.hasException());
  EXPECT_GE(elapsed, 50ms);
  EXPECT_TRUE(test::untouched(*event));
}

TEST_F(FairQueueTest, PopulateReturnsWhenAValueArrives) {
  auto message = StreamMessage::int64("/dev1/a", 42);
  auto pushLater = kj_asio::preciseAfterDelay(timer, 10ms)
                       .then([&] { queue.push(message.reader()); })
                       .eagerlyEvaluate(nullptr);
  const auto start = std::chrono::steady_clock::now();
  auto result = testing::await(queue.populate(*event, 5s), loop.waitScope);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  result.unwrap();
  EXPECT_LT(elapsed, 2s);
  EXPECT_STREQ(event->path, "/DEV1/A");
  EXPECT_EQ(integers(), std::vector<std::int64_t>{42});
  EXPECT_TRUE(queue.empty());  // the path leaves the rotation once drained
}

TEST_F(FairQueueTest, OnePushWakesOnlyTheFirstWaiter) {
  auto second = test::sentinelEvent();
  bool firstDone = false;
  bool secondDone = false;
  auto first = queue.populate(*event, 5s).takePromise().then([&](auto&& r) {
    r.unwrap();
    firstDone = true;
  }).eagerlyEvaluate(nullptr);
  auto other = queue.populate(*second, 5s).takePromise().then([&](auto&& r) {
    r.unwrap();
    secondDone = true;
  }).eagerlyEvaluate(nullptr);
  loop.waitScope.poll();
  push(StreamMessage::int64("/dev1/a", 1));
  loop.waitScope.poll();
  EXPECT_TRUE(firstDone);
  EXPECT_FALSE(secondDone);
  EXPECT_TRUE(test::untouched(*second));
  push(StreamMessage::int64("/dev1/b", 2));
  loop.waitScope.poll();
  EXPECT_TRUE(secondDone);
  EXPECT_STREQ(second->path, "/DEV1/B");
}

TEST_F(FairQueueTest, WaitingPopulateFailsCleanlyWhenTheQueueGoes) {
  auto doomed = std::make_unique<FairQueue>(
      timer, std::make_unique<CapnpApiDeserializer>(QV_API_LEVEL6), brokerLimit);
  auto waiting = doomed->populate(*event, 5s);
  loop.waitScope.poll();
  doomed.reset();
  const auto start = std::chrono::steady_clock::now();
  auto result = testing::await(std::move(waiting), loop.waitScope);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_THROW(result.unwrap(), Exception);
  EXPECT_TRUE(test::untouched(*event));
}

TEST_F(FairQueueTest, LargeVectorIsServedInBlocksInTurnWithOtherPaths) {
  constexpr std::size_t bytes = 10000000;
  push(StreamMessage::vector("/dev1/a", QV_VECTOR_ELEMENT_TYPE_UINT8, bytes));
  std::vector<std::string> order;
  std::vector<std::uint32_t> blocks;
  std::uint64_t delivered = 0;
  for (int round = 0; round < 3; ++round) {
    push(StreamMessage::int64("/dev1/b", round));
    for (int i = 0; i < 2; ++i) {
      event = test::sentinelEvent();
      testing::await(queue.populate(*event, 1s), loop.waitScope).unwrap();
      order.emplace_back(event->path);
      if (order.back() == "/DEV1/A") {
        const auto* header = reinterpret_cast<const QVVectorData*>(event->data);
        blocks.push_back(header->blocknumber);
        EXPECT_EQ(header->totalelements, bytes);
        EXPECT_EQ(header->blockoffset, delivered);
        delivered += header->blockelements;
        EXPECT_EQ(queue.getQueue("/dev1/a").size(), round < 2 ? 1u : 0u);
      }
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"/DEV1/A", "/DEV1/B", "/DEV1/A", "/DEV1/B",
                                             "/DEV1/A", "/DEV1/B"}));
  EXPECT_EQ(blocks, (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(delivered, bytes);
  EXPECT_EQ(served(), "");
}

struct BadValue {
  const char* name;
  StreamMessage (*make)();
};

// Each fails the poll that meets it once; the value behind it is then delivered.
class UndecodableValueTest : public FairQueueTest,
                             public ::testing::WithParamInterface<BadValue> {
public:
  ~UndecodableValueTest() noexcept override {}
};

TEST_P(UndecodableValueTest, FailsOnePollThenTheNextValueIsDelivered) {
  auto bad = GetParam().make();
  const std::string path(bad.reader().getMetadata().getPath().cStr());
  queue.push(bad.reader());
  push(StreamMessage::int64(path, 7));
  auto failed = queue.tryPopulate(*event);
  ASSERT_TRUE(failed.hasException());
  EXPECT_THROW(failed.unwrap(), Exception);
  event = test::sentinelEvent();
  auto next = queue.tryPopulate(*event);
  ASSERT_FALSE(next.hasException());
  ASSERT_TRUE(next.unwrap());
  EXPECT_EQ(integers(), std::vector<std::int64_t>{7});
  EXPECT_FALSE(queue.tryPopulate(*event).unwrap());
}

INSTANTIATE_TEST_SUITE_P(
    Values, UndecodableValueTest,
    ::testing::Values(
        BadValue{"ElementTypeAbove8",
                 [] { return StreamMessage::vector("/dev1/a", 9, 16); }},
        BadValue{"TextOverTheLimit",
                 [] { return StreamMessage::text("/dev1/a", QV_EVENT_DATA_SIZE); }},
        BadValue{"UnknownValueMember", [] { return StreamMessage::unknownMember("/dev1/a"); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Every value of such a path fails once, and the queue is then empty instead of failing on.
// Queued, such a value would fail the poll that reached it; the longest path that fits stays.
TEST_F(FairQueueTest, ValuesOfAPathTooLongForAnEventAreDroppedOnArrival) {
  const std::string tooLong = "/" + std::string(255, 'p');
  const std::string longest = "/" + std::string(254, 'q');
  push(StreamMessage::int64(tooLong, 1));
  push(StreamMessage::int64(longest, 2));
  push(StreamMessage::int64(tooLong, 3));
  EXPECT_EQ(served(), "/" + std::string(254, 'Q'));
  EXPECT_EQ(integers(), std::vector<std::int64_t>{2});
  EXPECT_EQ(served(), "");
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(queue.paths(), 0u);
}

TEST_F(FairQueueTest, NoneAfterAValueComesInItsOwnEvent) {
  push(StreamMessage::int64("/dev1/a", 1));
  push(StreamMessage::none("/dev1/a"));
  push(StreamMessage::int64("/dev1/a", 2));
  EXPECT_EQ(served(), "/DEV1/A");
  EXPECT_EQ(integers(), std::vector<std::int64_t>{1});
  EXPECT_EQ(served(), "/DEV1/A");
  EXPECT_EQ(event->count, 0u);
  EXPECT_EQ(served(), "/DEV1/A");
  EXPECT_EQ(integers(), std::vector<std::int64_t>{2});
}

TEST_F(FairQueueTest, PathsThatArePrefixesOrEmptyGetTheirOwnQueue) {
  push(StreamMessage::int64("/dev1/a/b", 1));
  push(StreamMessage::int64("/dev1/a", 2));
  push(StreamMessage::int64("", 3));
  std::vector<std::string> paths;
  while (queue.tryPopulate(*event).unwrap()) {
    paths.emplace_back(event->path);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"", "/DEV1/A", "/DEV1/A/B"}));
  EXPECT_TRUE(queue.empty());
}

TEST_F(FairQueueTest, VisitReachesEveryQueueBelowTheMatch) {
  for (const char* path : {"/dev8123/demods/0/sample", "/dev8123/demods/1/sample",
                           "/dev81230/x", "/dev9/demods/0/sample"}) {
    push(StreamMessage::int64(path, 1));
  }
  auto visited = [&](std::string_view expression) {
    std::vector<std::string> paths;
    queue.visit(expression, [&](FairQueue::PathQueue& q) { paths.push_back(q.path()); });
    return paths;
  };
  EXPECT_EQ(visited("dev8123"), (std::vector<std::string>{"/dev8123/demods/0/sample",
                                                          "/dev8123/demods/1/sample"}));
  EXPECT_EQ(visited("/dev*/demods/0"),
            (std::vector<std::string>{"/dev8123/demods/0/sample", "/dev9/demods/0/sample"}));
  EXPECT_TRUE(visited("dev812").empty());
}

// ---- Runs of received lists ----------------------------------------------------------------

using test::StreamList;

const std::function<bool(std::string_view)> acceptAll = [](std::string_view) { return true; };

// Every integer that polls yield until nothing is queued, in order, by event path.
std::map<std::string, std::vector<std::int64_t>> drainIntegers(FairQueue& queue) {
  std::map<std::string, std::vector<std::int64_t>> values;
  auto event = test::sentinelEvent();
  while (queue.tryPopulate(*event).unwrap()) {
    auto& path = values[event->path];
    const auto* records = reinterpret_cast<const QVIntegerDataTS*>(event->data);
    for (std::uint32_t i = 0; i < event->count; ++i) {
      path.push_back(records[i].value);
    }
  }
  return values;
}

std::vector<std::int64_t> range(std::int64_t first, std::int64_t count) {
  std::vector<std::int64_t> values(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    values[static_cast<std::size_t>(i)] = first + i;
  }
  return values;
}

TEST_F(FairQueueTest, TheValuesOfAListAreQueuedUnderTheirPathsAndServedInOrder) {
  auto list = StreamList({{"/dev1/a", 1}, {"/dev1/a", 2}, {"/dev1/b", 10}, {"/dev1/a", 3}});
  queue.pushList(list.reader(), acceptAll);
  auto whole = StreamList::integers("/dev1/a", 4, 3);
  queue.pushList(whole.reader(), acceptAll);
  EXPECT_EQ(queue.getQueue("/dev1/a").size(), 6u);
  EXPECT_EQ(served(), "/DEV1/A");
  EXPECT_EQ(integers(), range(1, 6));
  EXPECT_EQ(served(), "/DEV1/B");
  EXPECT_EQ(integers(), std::vector<std::int64_t>{10});
  EXPECT_EQ(served(), "");
  EXPECT_EQ(queue.totals().bytes, 0u);
  EXPECT_EQ(queue.totals().lostValues, 0u);
}

TEST_F(FairQueueTest, AVectorInsideARunIsServedInBlocksBetweenTheIntegersAroundIt) {
  constexpr std::size_t bytes = 10000000;
  auto list = StreamList({{"/dev1/a", 1}, {"/dev1/a", 0, 0, bytes}, {"/dev1/a", 2}});
  queue.pushList(list.reader(), acceptAll);
  EXPECT_EQ(served(), "/DEV1/A");
  EXPECT_EQ(integers(), std::vector<std::int64_t>{1});
  std::uint64_t delivered = 0;
  for (std::uint32_t block = 0; block < 3; ++block) {
    EXPECT_EQ(served(), "/DEV1/A");
    const auto* header = reinterpret_cast<const QVVectorData*>(event->data);
    EXPECT_EQ(header->blocknumber, block);
    EXPECT_EQ(header->blockoffset, delivered);
    delivered += header->blockelements;
  }
  EXPECT_EQ(delivered, bytes);
  EXPECT_EQ(served(), "/DEV1/A");
  EXPECT_EQ(integers(), std::vector<std::int64_t>{2});
  EXPECT_EQ(served(), "");
}

TEST_F(FairQueueTest, TimeStampFiltersCutIntoRunsAtTheRightValue) {
  auto list = StreamList::integers("/dev1/a", 0, 10, 100);  // stamps 100..109
  queue.pushList(list.reader(), acceptAll);
  queue.getQueue("/dev1/a").filterDataOlderThan(104);
  EXPECT_EQ(queue.getQueue("/dev1/a").size(), 6u);
  EXPECT_EQ(drainIntegers(queue)["/DEV1/A"], range(4, 6));
  // A later list that starts below the threshold keeps only its values at or above it.
  queue.getQueue("/dev1/a").filterDataOlderThan(112);
  auto later = StreamList::integers("/dev1/a", 10, 5, 110);  // stamps 110..114
  queue.pushList(later.reader(), acceptAll);
  EXPECT_EQ(drainIntegers(queue)["/DEV1/A"], range(12, 3));
}

TEST_F(FairQueueTest, TheTotalLimitDropsTheOldestValuesOfTheLargestPathAsLost) {
  auto sample = StreamList::integers("/dev1/a", 0, 100);
  queue.pushList(sample.reader(), acceptAll);
  const std::uint64_t runBytes = queue.getQueue("/dev1/a").bytesHeld();
  const std::uint64_t paths = FairQueue::pathCost("/dev1/a") + FairQueue::pathCost("/dev1/b");
  // Each path may hold four runs, all paths together five.
  FairQueue bounded(timer, std::make_unique<CapnpApiDeserializer>(QV_API_LEVEL6),
                    runBytes * 4 + runBytes / 2, runBytes * 5 + runBytes / 2 + paths);
  std::vector<StreamList> lists;
  for (std::int64_t run = 0; run < 4; ++run) {
    lists.push_back(StreamList::integers("/dev1/a", run * 100, 100));
    bounded.pushList(lists.back().reader(), acceptAll);
  }
  for (std::int64_t run = 0; run < 3; ++run) {
    lists.push_back(StreamList::integers("/dev1/b", 1000 + run * 100, 100));
    bounded.pushList(lists.back().reader(), acceptAll);
  }
  EXPECT_LE(bounded.totals().bytes, runBytes * 5 + runBytes / 2 + paths);
  EXPECT_EQ(bounded.totals().lostValues, 200u);
  EXPECT_EQ(bounded.getQueue("/dev1/a").size(), 200u);
  EXPECT_EQ(bounded.getQueue("/dev1/b").size(), 300u);
  auto drained = drainIntegers(bounded);
  EXPECT_EQ(drained["/DEV1/A"], range(200, 200));
  EXPECT_EQ(drained["/DEV1/B"], range(1000, 300));
  EXPECT_EQ(bounded.totals().bytes, 0u);

  // The limit of one path counts its drops the same way.
  FairQueue narrow(timer, std::make_unique<CapnpApiDeserializer>(QV_API_LEVEL6),
                   runBytes + runBytes / 2, runBytes * 100 + paths);
  for (std::int64_t run = 0; run < 3; ++run) {
    narrow.pushList(lists[static_cast<std::size_t>(run)].reader(), acceptAll);
  }
  EXPECT_EQ(narrow.totals().lostValues, 200u);
  EXPECT_EQ(drainIntegers(narrow)["/DEV1/A"], range(200, 100));
}

// ---- Whole lists -----------------------------------------------------------------------------

// The records of an event, as bytes.
std::string drainedRecords(const QVEvent& event) {
  std::size_t stride = 16;
  switch (event.valueType) {
    case QV_VALUE_TYPE_DOUBLE_DATA:
    case QV_VALUE_TYPE_INTEGER_DATA: stride = 8; break;
    case QV_VALUE_TYPE_COMPLEX_DATA: stride = sizeof(QVComplexData); break;
    case QV_VALUE_TYPE_TRIG_SAMPLE: stride = sizeof(QVTrigSample); break;
    default: break;
  }
  return std::string(reinterpret_cast<const char*>(event.data), event.count * stride);
}

// The bytes of every event that polls yield until nothing is queued: type, path, records.
std::vector<std::string> drainEvents(FairQueue& queue) {
  std::vector<std::string> events;
  auto event = test::sentinelEvent();
  while (queue.tryPopulate(*event).unwrap()) {
    events.push_back(std::to_string(event->valueType) + " " + event->path + " " +
                     drainedRecords(*event));
  }
  return events;
}

struct ListCase {
  const char* name;
  QVAPIVersion_enum level;
  bool asDouble;
  vornak_capnp::Value::Which member = vornak_capnp::Value::INT64;
};

class WholeListTest : public FairQueueTest, public ::testing::WithParamInterface<ListCase> {
public:
  ~WholeListTest() noexcept override {}
};

// Lists of values of one fixed-size member are kept as records, everything else as messages:
// the events are the same to the byte, also across lists, between paths and with paths that
// alternate within a list.
TEST_P(WholeListTest, ListsGiveTheEventsTheirValuesGiveOneByOne) {
  const auto [name, level, asDouble, member] = GetParam();
  auto entry = [asDouble = asDouble, member = member](const char* path, std::int64_t value, std::uint64_t timestamp) {
    return StreamList::Entry{path, value, timestamp, 0, asDouble, member};
  };
  std::vector<StreamList> lists;
  lists.emplace_back(std::vector<StreamList::Entry>{entry("/dev1/a", 1, 10), entry("/dev1/a", 2, 11),
                                                    entry("/dev1/b", 3, 12), entry("/dev1/a", 4, 13)});
  lists.emplace_back(std::vector<StreamList::Entry>{entry("/dev1/a", 5, 14)});
  lists.emplace_back(std::vector<StreamList::Entry>{entry("/dev1/a", 6, 15),
                                                    {"/dev1/a", 0, 16, 24},
                                                    entry("/dev1/a", 7, 17)});
  lists.emplace_back(std::vector<StreamList::Entry>{entry("/dev1/a", 8, 18), entry("/dev1/b", 9, 19),
                                                    entry("/dev1/a", 10, 20), entry("/dev1/b", 11, 21)});
  FairQueue whole(timer, std::make_unique<CapnpApiDeserializer>(level), brokerLimit);
  FairQueue single(timer, std::make_unique<CapnpApiDeserializer>(level), brokerLimit);
  for (auto& list : lists) {
    const auto refused = whole.pushList(list.reader(), acceptAll);
    EXPECT_EQ(refused.count, 0u);
    for (std::uint32_t i = 0; i < list.size(); ++i) {
      single.push(list.reader()[i]);
    }
  }
  const auto events = drainEvents(whole);
  EXPECT_EQ(events, drainEvents(single));
  EXPECT_EQ(events.size(), 4u);  // a: 1 2 4 5 6, b: 3 9 11, then the vector, then a: 7 8 10
  EXPECT_EQ(whole.totals().bytes, 0u);
  if (level == QV_API_LEVEL6) {
    // Each path's records as the filler of single values writes them, the vector left out.
    std::map<std::string, std::string> expected;
    std::map<std::string, std::string> polled;
    auto event = test::sentinelEvent();
    for (auto& list : lists) {
      for (const auto value : list.reader()) {
        if (value.getValue().isVectorData()) {
          continue;
        }
        StreamValueView view(value);
        CapnpApiDeserializer::fillEvent(view, *event);
        const auto text = value.getMetadata().getPath();
        expected[std::string(text.begin(), text.size())] += drainedRecords(*event);
      }
    }
    for (const auto& polledEvent : events) {
      const auto type = polledEvent.substr(0, polledEvent.find(' '));
      if (type == std::to_string(QV_VALUE_TYPE_VECTOR_DATA)) {
        continue;
      }
      const auto pathStart = type.size() + 1;
      const auto pathEnd = polledEvent.find(' ', pathStart);
      polled[polledEvent.substr(pathStart, pathEnd - pathStart)] += polledEvent.substr(pathEnd + 1);
    }
    EXPECT_EQ(polled["/DEV1/A"], expected["/dev1/a"]);
    EXPECT_EQ(polled["/DEV1/B"], expected["/dev1/b"]);
  }
}

// The paths after a list's first take room as their values come, several times over in a long
// list; each still keeps every one of its values in order, to the byte.
TEST_P(WholeListTest, PathsThatGrowWithinALongListKeepEveryValue) {
  const auto [name, level, asDouble, member] = GetParam();
  const std::array<const char*, 3> later{"/dev1/b", "/dev1/c", "/dev1/b"};
  std::vector<StreamList::Entry> entries;
  for (std::int64_t i = 0; i < 200; ++i) {
    const char* path = i < 3 ? "/dev1/a" : later[static_cast<std::size_t>(i) % later.size()];
    entries.push_back({path, i, static_cast<std::uint64_t>(100 + i), 0, asDouble, member});
  }
  StreamList list(entries);
  FairQueue whole(timer, std::make_unique<CapnpApiDeserializer>(level), brokerLimit);
  FairQueue single(timer, std::make_unique<CapnpApiDeserializer>(level), brokerLimit);
  EXPECT_EQ(whole.pushList(list.reader(), acceptAll).count, 0u);
  for (const auto value : list.reader()) {
    single.push(value);
  }
  const auto events = drainEvents(whole);
  EXPECT_EQ(events.size(), 3u);
  EXPECT_EQ(events, drainEvents(single));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WholeListTest,
    ::testing::Values(ListCase{"IntegersTimestamped", QV_API_LEVEL6, false},
                      ListCase{"DoublesTimestamped", QV_API_LEVEL6, true},
                      ListCase{"IntegersPlain", QV_API_LEVEL1, false},
                      ListCase{"DoublesPlain", QV_API_LEVEL1, true},
                      ListCase{"Complex", QV_API_LEVEL6, false, vornak_capnp::Value::COMPLEX},
                      ListCase{"CounterSamples", QV_API_LEVEL6, false,
                               vornak_capnp::Value::CNT_SAMPLE},
                      ListCase{"TriggerSamples", QV_API_LEVEL6, false,
                               vornak_capnp::Value::TRIGGER_SAMPLE}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused value of another kind than the accepted ones, here a vector among integers, is left
// out like the others.
TEST_F(FairQueueTest, AWholeListLeavesOutRefusedPathsAndHonoursTheThreshold) {
  queue.getQueue("/dev1/a").filterDataOlderThan(12);
  auto list = StreamList({{"/dev1/a", 1, 10}, {"/dev1/x", 0, 11, 24}, {"/dev1/x", 3, 12},
                          {"/dev1/a", 4, 13}, {"/dev1/a", 5, 14}, {"/dev1/y", 6, 15}});
  const auto refused = queue.pushList(
      list.reader(), [](std::string_view path) { return path == "/dev1/a"; });
  EXPECT_EQ(refused.count, 3u);
  EXPECT_EQ(refused.example, "/dev1/x");
  // The first value of /dev1/a is a run of its own, below the threshold.
  EXPECT_EQ(drainIntegers(queue)["/DEV1/A"], (std::vector<std::int64_t>{4, 5}));
}

// ---- What the queue holds, and forgets --------------------------------------------------------

// A list of one integer of one path and large vectors of another: each path is charged, and
// freed, on its own, so that dropping the vectors frees their bytes while the integer stays.
TEST_F(FairQueueTest, EachAcceptedPathOfAListHoldsACopyOfItsOwn) {
  constexpr std::size_t vectorBytes = 100000;
  const std::uint64_t vectorBatch = vectorBytes * 3 + FairQueue::batchOverheadBytes;
  FairQueue bounded(timer, std::make_unique<CapnpApiDeserializer>(QV_API_LEVEL6),
                    vectorBatch * 2, vectorBatch * 4);
  std::vector<StreamList> lists;
  for (std::int64_t round = 0; round < 10; ++round) {
    lists.emplace_back(std::vector<StreamList::Entry>{
        {"/dev1/s", round, static_cast<std::uint64_t>(round)},
        {"/dev1/s/v", 0, static_cast<std::uint64_t>(round), vectorBytes},
        {"/dev1/s/v", 0, static_cast<std::uint64_t>(round), vectorBytes},
        {"/dev1/s/v", 0, static_cast<std::uint64_t>(round), vectorBytes},
        {"/dev9999/foreign", 0, 0, vectorBytes}});
    const auto refused = bounded.pushList(lists.back().reader(), [](std::string_view path) {
      return path.starts_with("/dev1/s");
    });
    EXPECT_EQ(refused.count, 1u);
    EXPECT_LE(bounded.totals().bytes, vectorBatch * 4);
    // The integer's copy holds the integer only, not the vectors around it.
    EXPECT_LT(bounded.getQueue("/dev1/s").bytesHeld(),
              (round + 1) * (FairQueue::batchOverheadBytes + 200));
  }
  EXPECT_EQ(bounded.getQueue("/dev1/s").size(), 10u);
  EXPECT_GT(bounded.totals().lostValues, 0u);
  EXPECT_EQ(drainIntegers(bounded)["/DEV1/S"], range(0, 10));
}

// A list of values without data or pointers costs no bytes however many it claims: it is
// refused whole, before anything is sized from its count or any element is read.
TEST_F(FairQueueTest, AListClaimingMoreValuesThanItsBytesHoldIsRefusedUnread) {
  test::ClaimedList claimed(1u << 27);
  const auto start = std::chrono::steady_clock::now();
  const auto refused = queue.pushList(claimed.reader(), acceptAll);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(refused.count, 1u << 27);
  EXPECT_EQ(queue.paths(), 0u);
  EXPECT_EQ(queue.totals().bytes, 0u);
  EXPECT_TRUE(queue.empty());
}

// Every new path costs its queue and index entry, which the bound counts and which go with the
// path's last value: many paths of one value each stay within the bound, and once drained the
// queue holds nothing, not even their index.
TEST_F(FairQueueTest, PathsAreChargedTheirIndexAndForgottenWithTheirLastValue) {
  constexpr std::uint64_t limit = 2000000;
  FairQueue bounded(timer, std::make_unique<CapnpApiDeserializer>(QV_API_LEVEL6), limit, limit);
  std::vector<StreamList> lists;
  constexpr std::int64_t paths = 20000;
  for (std::int64_t i = 0; i < paths; ++i) {
    auto list = StreamList::integers("/dev1/s/x" + std::to_string(i), i, 1, 1);
    bounded.pushList(list.reader(), acceptAll);
    ASSERT_LE(bounded.totals().bytes, limit);
  }
  EXPECT_LT(bounded.paths(), limit / FairQueue::pathCost("/dev1/s/x0"));
  EXPECT_EQ(bounded.paths() + bounded.totals().lostValues, static_cast<std::uint64_t>(paths));
  std::size_t served = 0;
  while (bounded.tryPopulate(*event).unwrap()) {
    ++served;
  }
  EXPECT_EQ(served + bounded.totals().lostValues, static_cast<std::uint64_t>(paths));
  EXPECT_EQ(bounded.paths(), 0u);
  EXPECT_EQ(bounded.totals().bytes, 0u);
  std::vector<std::string> left;
  bounded.visit("", [&](FairQueue::PathQueue& q) { left.push_back(q.path()); });
  EXPECT_TRUE(left.empty());
}

// The total limit forgets many paths of one list at once, siblings and the paths above and
// below them alike: those left are served in order, and the accounts come back to nothing.
TEST_F(FairQueueTest, PathsOfOneListForgottenTogetherLeaveTheOthersServedAndNothingBehind) {
  constexpr std::uint64_t limit = 400000;
  FairQueue bounded(timer, std::make_unique<CapnpApiDeserializer>(QV_API_LEVEL6), limit, limit);
  constexpr std::int64_t lists = 4;
  constexpr std::int64_t perList = 300;
  for (std::int64_t l = 0; l < lists; ++l) {
    std::vector<StreamList::Entry> entries;
    for (std::int64_t i = 0; i < perList; ++i) {
      const std::string leaf = "/dev1/s/l" + std::to_string(l) + "/x" + std::to_string(i);
      entries.push_back({leaf, l * perList + i, 1});
      if (i % 3 == 0) {
        // A path below a path, and one below that, each with a value of its own.
        entries.push_back({leaf + "/y", -1, 1});
        entries.push_back({leaf + "/y/z", -2, 1});
      }
    }
    StreamList list(entries);
    bounded.pushList(list.reader(), acceptAll);
    ASSERT_LE(bounded.totals().bytes, limit);
  }
  const std::uint64_t pushed = lists * (perList + 2 * (perList / 3));
  ASSERT_GT(bounded.totals().lostValues, 0u);
  EXPECT_EQ(bounded.paths() + bounded.totals().lostValues, pushed);
  std::vector<std::string> served;
  while (bounded.tryPopulate(*event).unwrap()) {
    served.push_back(event->path);
  }
  EXPECT_EQ(served.size() + bounded.totals().lostValues, pushed);
  EXPECT_TRUE(std::is_sorted(served.begin(), served.end())) << "the rotation keeps its order";
  EXPECT_EQ(bounded.paths(), 0u);
  EXPECT_EQ(bounded.totals().bytes, 0u);
  // Paths forgotten from the index can be queued again.
  auto again = StreamList::integers("/dev1/s/l0/x0/y", 7, 1);
  bounded.pushList(again.reader(), acceptAll);
  EXPECT_EQ(drainIntegers(bounded)["/DEV1/S/L0/X0/Y"], range(7, 1));
}

// A device's threshold holds for its paths that have no queue yet, or no more: values older
// than the synchronisation never come, whenever their path's queue is made.
TEST_F(FairQueueTest, ADevicesThresholdHoldsForPathsItHadNoQueueFor) {
  push(StreamMessage::int64("/dev1/a", 1, 90));
  queue.filterDataOlderThan("dev1", 100);
  EXPECT_EQ(queue.paths(), 0u);  // /dev1/a had only older values
  push(StreamMessage::int64("/dev1/a", 2, 99));
  push(StreamMessage::int64("/dev1/b", 3, 50));
  push(StreamMessage::int64("/dev1/b", 4, 100));
  push(StreamMessage::int64("/dev2/a", 5, 10));
  auto drained = drainIntegers(queue);
  EXPECT_EQ(drained["/DEV1/B"], std::vector<std::int64_t>{4});
  EXPECT_EQ(drained["/DEV2/A"], std::vector<std::int64_t>{5});
  EXPECT_EQ(drained.count("/DEV1/A"), 0u);
}

// Dropped values are reported in a warning that names the paths and counts, at most once a
// second; the next one reports what was dropped since.
TEST_F(FairQueueTest, DroppedValuesAreReportedByPathAndCountOnceASecond) {
  test::LogRecords logs;
  auto run = StreamList::integers("/dev1/a", 0, 100);
  queue.pushList(run.reader(), acceptAll);
  const std::uint64_t runBytes = queue.getQueue("/dev1/a").bytesHeld();
  FairQueue bounded(timer, std::make_unique<CapnpApiDeserializer>(QV_API_LEVEL6),
                    runBytes + runBytes / 2, runBytes * 100);
  std::vector<StreamList> lists;
  for (std::int64_t i = 0; i < 3; ++i) {
    lists.push_back(StreamList::integers("/dev1/a", i * 100, 100));
    bounded.pushList(lists.back().reader(), acceptAll);
  }
  EXPECT_EQ(logs.countContaining("Dropped streamed values"), 1u);
  EXPECT_EQ(logs.countContaining("100 of /dev1/a"), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  lists.push_back(StreamList::integers("/dev1/a", 300, 100));
  bounded.pushList(lists.back().reader(), acceptAll);
  EXPECT_EQ(logs.countContaining("Dropped streamed values"), 2u);
  EXPECT_EQ(logs.countContaining("200 of /dev1/a"), 1u);
  EXPECT_EQ(bounded.totals().lostValues, 300u);
}

}  // namespace
}  // namespace vornak
