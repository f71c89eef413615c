/*
 * Drives a blocking adapter from the test thread while the fake connection behind it answers on a
 * separate kj loop thread, and checks what the caller gets back: values, typed exceptions,
 * time-outs and events. Each test first puts a lambda in the shared script and then makes the
 * blocking call; the lambda returns a promise that is fulfilled, delayed, broken or never done.
 * The fixture and the connections share the script, so its counters can still be read after an
 * adapter is gone.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <kj/async.h>
#include <kj/exception.h>

#include "foundation/api_error.hpp"
#include "device/common/device_serial.hpp"
#include "client_async/fake_async_connection.hpp"
#include "io/protocol/session/client-async/blocking_connection_adapter.hpp"
#include "foundation/Exception.hpp"
#include "qvInterface/qvCore/nodes/CoreEvent.hpp"
#include "threading/stop_check.hpp"
#include "utils/kj/executors_factory.hpp"
#include "utils/kj/kj_io_context_thread.hpp"
#include "utils/kj/timeouts.hpp"

namespace vornak {
namespace {

using namespace std::chrono_literals;
using test::FakeAsyncConnection;
using test::FakeScript;
using Clock = std::chrono::steady_clock;

template <typename T>
kj_asio::Hopefully<T> ready(T value) {
  return kj::Promise<utils::ts::ExceptionOr<T>>(utils::ts::ExceptionOr<T>(std::move(value)));
}
template <typename T>
kj_asio::Hopefully<T> never() {
  return kj::Promise<utils::ts::ExceptionOr<T>>(kj::NEVER_DONE);
}
// Rejects the kj promise itself, whereas failing() fulfils it with a result that holds an
// exception. The adapter reports the two differently, so they are not interchangeable.
template <typename T>
kj_asio::Hopefully<T> broken() {
  return kj::Promise<utils::ts::ExceptionOr<T>>(KJ_EXCEPTION(FAILED, "the loop broke"));
}
template <typename T, typename E>
kj_asio::Hopefully<T> failing(E exception) {
  return kj_asio::Hopefully<T>(utils::ts::wrapException(std::move(exception)));
}

// The message of what `call` throws as E; fails the test when it throws nothing or else.
template <typename E, typename F>
std::string thrownMessage(F&& call) {
  try {
    call();
  } catch (const E& e) {
    // A type derived from E is caught here too, so callers compare the message as well. Any other
    // exception leaves the function and gtest reports it.
    return e.what();
  }
  ADD_FAILURE() << "nothing of the expected type was thrown";
  return {};
}

struct BlockingAdapterTest : ::testing::Test {
  // Declaration order matters: the executor is built from this thread and the timer is taken from
  // the executor. Members are destroyed in reverse, so the thread handle goes last.
  threading::SharedRunnable<kj_asio::KjIoContextThread> thread =
      kj_asio::spawnKjThread("capnp_conn", kj_asio::KjTerminatingExceptionHandler::instance());
  kj_asio::AnyExecutor executor = kj_asio::makeExecutor(kj_asio::RunInSeparateThread{thread});
  // Used only by answers, which run inside the loop.
  kj::Timer& timer = kj_asio::getIoProviderOf(executor).timer();
  std::shared_ptr<FakeScript> script = std::make_shared<FakeScript>();
  const NodePath path{"/dev1/demods/0/rate"};

  // Each call makes a new connection on the same script, so two adapters in one test run the same
  // lambdas and add to the same counters.
  std::unique_ptr<BlockingConnectionAdapter> adapter(std::chrono::milliseconds timeout) {
    return std::make_unique<BlockingConnectionAdapter>(
        executor, std::make_unique<FakeAsyncConnection>(script), timeout);
  }

  // A value that the loop's timer delivers after `delay`.
  template <typename T>
  kj_asio::Hopefully<T> later(std::chrono::milliseconds delay, T value) {
    return kj_asio::preciseAfterDelay(timer, delay).then([value]() mutable {
      return utils::ts::ExceptionOr<T>(std::move(value));
    });
  }
};

TEST_F(BlockingAdapterTest, ReturnsTheAsynchronousValue) {
  script->getDoubleData = [] { return ready(2.5); };
  EXPECT_EQ(adapter(1000ms)->getDoubleData(path), 2.5);
}

TEST_F(BlockingAdapterTest, UnansweredCallTimesOutAndTheNextGetsAFullTimeOut) {
  auto blocking = adapter(150ms);
  script->getDoubleData = [] { return never<double>(); };
  const auto start = Clock::now();
  EXPECT_EQ(thrownMessage<QVTimeoutException>([&] { blocking->getDoubleData(path); }),
            "Execution of getDoubleData timed out");
  EXPECT_GE(Clock::now() - start, 150ms);

  // Answered well inside the time-out, though after more than the rest of a shared one.
  script->getDoubleData = [this] { return later(100ms, 4.0); };
  EXPECT_EQ(blocking->getDoubleData(path), 4.0);
}

TEST_F(BlockingAdapterTest, FailureInTheResultKeepsItsTypeAndABrokenPromiseIsATimeOut) {
  auto blocking = adapter(5000ms);
  script->getDoubleData = [] { return failing<double>(ApiNotFoundException("/dev1/nothing")); };
  EXPECT_EQ(thrownMessage<ApiNotFoundException>([&] { blocking->getDoubleData(path); }),
            std::string(ApiNotFoundException("/dev1/nothing").what()));

  script->getDoubleData = [] { return broken<double>(); };
  // A broken promise gives the same type and message as a real time-out, so only the elapsed time
  // tells them apart: under 2500 ms, against a deadline of 5000 ms.
  const auto start = Clock::now();
  EXPECT_EQ(thrownMessage<QVTimeoutException>([&] { blocking->getDoubleData(path); }),
            "Execution of getDoubleData timed out");
  EXPECT_LT(Clock::now() - start, 2500ms);  // at once, not at the deadline
}

TEST_F(BlockingAdapterTest, SetVectorDeadlineGrowsWithThePayload) {
  struct Case {
    std::size_t bytes;
    std::chrono::milliseconds expected;
  };
  // The expected values fit 8000 bytes per millisecond with the adapter's own time-out as the
  // minimum: 200,000,000 bytes give 25000 ms, 160,000,000 give exactly 20000 ms, and 31999 would
  // give about 4 ms, so the minimum holds.
  auto blocking = adapter(20000ms);
  for (const Case& c : {Case{31999, 20000ms}, Case{160000000, 20000ms},
                        Case{200000000, 25000ms}}) {
    EXPECT_EQ(blocking->setVectorTimeout(QV_VECTOR_ELEMENT_TYPE_UINT8, c.bytes), c.expected)
        << c.bytes << " bytes";
  }
  // Counted in bytes, not elements: 50,000,000 doubles are 400,000,000 bytes.
  EXPECT_EQ(blocking->setVectorTimeout(QV_VECTOR_ELEMENT_TYPE_DOUBLE, 50000000), 50000ms);

  auto quick = adapter(100ms);
  EXPECT_EQ(quick->setVectorTimeout(QV_VECTOR_ELEMENT_TYPE_UINT8, 31999), 100ms);
  // With no answer ever coming, the call can end only through its deadline, which shows that
  // setVector itself applies one.
  script->setVector = [] { return never<void>(); };
  std::vector<std::uint8_t> data(31999);
  EXPECT_EQ(thrownMessage<QVTimeoutException>([&] {
              quick->setVector(path, data.data(), QV_VECTOR_ELEMENT_TYPE_UINT8, data.size(),
                               SetValueMode::synchronous);
            }),
            "Execution of setVector timed out");
}

TEST_F(BlockingAdapterTest, CloneHasTheDefaultTimeOutAndItsOwnConnection) {
  // 5000 ms differs from the expected 20000 ms, so a clone that copied the original's time-out
  // would be noticed.
  auto original = adapter(5000ms);
  auto clone = original->clone();
  auto* cloned = dynamic_cast<BlockingConnectionAdapter*>(clone.get());
  ASSERT_NE(cloned, nullptr);
  EXPECT_EQ(cloned->timeout(), 20000ms);
  // The original is still alive here, so a count of one can only come from a connection that the
  // clone owned. The raw pointer above dangles from here on.
  clone.reset();
  EXPECT_EQ(script->destroyed, 1);
}

TEST_F(BlockingAdapterTest, PollIsNotCutShortAndPollWithYieldIsUnimplemented) {
  // The time-out is far below the 300 ms poll, so a poll bound by it would end early and fail.
  auto blocking = adapter(50ms);
  script->poll = [this](QVEvent& event, std::chrono::milliseconds duration) {
    return kj_asio::Hopefully<void>(
        kj_asio::preciseAfterDelay(timer, duration).then([&event] {
          event.count = 7;
          return utils::ts::ok();
        }));
  };
  auto event = std::make_unique<QVEvent>();
  event->count = 0;
  const auto start = Clock::now();
  blocking->poll(*event, 300ms);
  EXPECT_GE(Clock::now() - start, 300ms);
  EXPECT_EQ(event->count, 7u);

  struct NoFlow : ExecutionFlow {
    void suspendFor(std::chrono::milliseconds) const override {}
  } flow;
  EXPECT_EQ(thrownMessage<Exception>([&] { blocking->pollWithYield(*event, 10ms, flow); }),
            "Unimplemented function called");

  // Not taken for a time-out: the executor reports the loop's own failure.
  script->poll = [](QVEvent&, std::chrono::milliseconds) { return broken<void>(); };
  // The text is searched for, not compared whole, because the message may carry more than the
  // loop's own words.
  const std::string message = thrownMessage<QVIOException>([&] { blocking->poll(*event, 10ms); });
  EXPECT_NE(message.find("the loop broke"), std::string::npos) << message;
}

// A caller that stops waiting loses no event: one the poll had already taken off the
// connection when the stop reached the loop comes with the next poll, which asks the connection
// nothing; a poll stopped before it took one leaves nothing behind.
TEST_F(BlockingAdapterTest, AnEventTakenAsTheCallerStopsComesWithTheNextPoll) {
  auto blocking = adapter(50ms);
  std::atomic<int> polls{0};
  std::atomic<bool> delivered{false};
  script->poll = [&](QVEvent& event, std::chrono::milliseconds) {
    // Numbers each poll of the connection; the number travels in the event's count, so a test can
    // tell which poll produced the event it received.
    const int number = ++polls;
    return kj_asio::Hopefully<void>(kj_asio::preciseAfterDelay(timer, 100ms).then([&, number] {
      event.valueType = QV_VALUE_TYPE_DOUBLE_DATA;
      event.count = static_cast<uint32_t>(number);
      std::strcpy(event.path, "/DEV1/OSCS/0/FREQ");
      // Set after the fields are written, so a stop check that sees the flag knows the event is
      // complete.
      delivered = true;
      return utils::ts::ok();
    }));
  };
  auto event = std::make_unique<QVEvent>();
  // Traced: the first round stops poll 1 after delivery, gets its event next with polls still 1,
  // then makes poll 2. The second round starts at 2, stops poll 3 undelivered and gets its event
  // from poll 4.
  for (const bool stopAfterDelivery : {true, false}) {
    SCOPED_TRACE(stopAfterDelivery ? "stopped as the poll delivers" : "stopped before");
    delivered = false;
    const int before = polls;
    {
      // Asked first while the poll waits; it answers once the poll has delivered (and the
      // delivery has settled), or at once.
      threading::ScopedStopCheck stop([&] {
        while (stopAfterDelivery && !delivered) {
          std::this_thread::sleep_for(1ms);
        }
        // Without a delivery to wait for, this gives up after about 20 ms, well before the 100 ms
        // at which the event would come.
        std::this_thread::sleep_for(20ms);
        return true;
      });
      EXPECT_THROW(blocking->poll(*event, 1000ms), threading::WaitStopped);
    }
    EXPECT_EQ(delivered.load(), stopAfterDelivery);
    // Clears what the stopped poll may have written, so the checks below see only what the next
    // poll fills in. The stop check ended with its scope and cannot interrupt that poll.
    resetEvent(*event);
    blocking->poll(*event, 1000ms);
    // The kept event comes without a poll of the connection; else the next poll is a new one.
    EXPECT_EQ(polls, before + (stopAfterDelivery ? 1 : 2));
    EXPECT_EQ(event->count, static_cast<uint32_t>(polls.load()));
    EXPECT_EQ(getPath(*event), "/DEV1/OSCS/0/FREQ");
    if (stopAfterDelivery) {
      // Delivered once only.
      blocking->poll(*event, 1000ms);
      EXPECT_EQ(polls, before + 2);
    }
  }
}

TEST_F(BlockingAdapterTest, SyncDropsTheTimeStampsAndRethrowsAFailure) {
  auto blocking = adapter(1000ms);
  script->sync = [] {
    return ready(std::vector<SyncTimestamp>{{DeviceSerial(8123u), 1000}, {DeviceSerial(9u), 2000}});
  };
  EXPECT_NO_THROW(blocking->sync());
  script->sync = [] {
    return failing<std::vector<SyncTimestamp>>(ApiNotFoundException("/dev1"));
  };
  EXPECT_THROW(blocking->sync(), ApiNotFoundException);
}

TEST_F(BlockingAdapterTest, QueriesAnswerWhileAnotherThreadIsBlocked) {
  auto blocking = adapter(1500ms);
  blocking->connect("localhost", 8004, QV_API_LEVEL6);
  script->getDoubleData = [] { return never<double>(); };
  std::atomic<bool> returned{false};
  std::thread caller([&] {
    EXPECT_THROW(blocking->getDoubleData(path), QVTimeoutException);
    returned = true;
  });
  while (script->startedOperations.load() == 0) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(blocking->isConnected());
  EXPECT_EQ(blocking->connectionApiLevel(), QV_API_LEVEL6);
  EXPECT_TRUE(blocking->hasNewGetSupport());
  EXPECT_TRUE(blocking->isServerRevisionAvailable());
  // Still blocked after the queries, so all of them answered during the pending call; they have
  // the 1500 ms time-out to do so.
  EXPECT_FALSE(returned.load());
  // The thread uses the adapter and the flag by reference, so it must end before either goes.
  caller.join();
  blocking->disconnect();
  EXPECT_FALSE(blocking->isConnected());
}

TEST_F(BlockingAdapterTest, DestroyedOnTheUserThreadTheConnectionDiesOnTheLoop) {
  std::thread::id loopThread;
  // The id must be stored by the time run() returns, as it is compared below.
  executor.run([&] { loopThread = std::this_thread::get_id(); });
  auto blocking = adapter(1000ms);
  blocking.reset();
  // The loop thread records the destruction, so the fields are read under the script's mutex. A
  // count of one right after the reset also requires the reset to wait for the loop.
  std::lock_guard lock(script->mutex);
  EXPECT_EQ(script->destroyed, 1);
  EXPECT_EQ(script->destroyedOn, loopThread);
  EXPECT_NE(script->destroyedOn, std::this_thread::get_id());
}

}  // namespace
}  // namespace vornak
