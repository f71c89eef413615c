/*
 * Drives a thread that runs its own kj event loop through its life: start, work handed in from
 * outside, failed launches, a failure that escapes the loop, and stop. The test thread waits on
 * futures, promises or a RecordingHandler, since results and errors arise on the other thread.
 * Small subclasses override the launch or the destructor to make those moments visible. The last
 * tests cover the terminating exception handler and the shared HTTP header ids.
 */
#include "utils/kj/kj_io_context_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

#include <kj/debug.h>

#include "foundation/Exception.hpp"
#include "kj_test_support.hpp"
#include "test_support.hpp"
#include "utils/kj/executors_factory.hpp"
#include "utils/kj/http_header.hpp"
#include "utils/kj/task_sets.hpp"

namespace vornak::kj_asio {
namespace {

using testing::LocalLoop;
using testing::RecordingHandler;
using namespace std::chrono_literals;

// Asks the system for the calling thread's name, so it has to run on the thread under test, as
// executeSync makes it do. If the call fails, the zeroed buffer gives an empty name.
std::string osThreadName() {
  char buffer[32] = {};
  pthread_getname_np(pthread_self(), buffer, sizeof buffer);
  return buffer;
}

TEST(KjIoContextThread, spawned_thread_runs_under_its_name_with_its_loop_up) {
  auto thread = spawnKjThread("capnp_conn", KjTerminatingExceptionHandler::instance());
  EXPECT_TRUE(thread->isRunning());
  EXPECT_EQ(thread->executeSync([] { return osThreadName(); }), "capnp_conn");
  kj::Network& network = thread->network();
  EXPECT_EQ(&network, &thread->waitStartup().ioProvider->network());
}

TEST(KjIoContextThread, execute_async_before_start_completes_once_the_loop_is_up) {
  LocalLoop loop;
  RecordingHandler handler;
  auto thread = std::make_shared<KjIoContextThread>("late_loop", handler, true);
  // Construction alone does not start the thread, so this work is queued with no loop to run it;
  // the poll below must therefore find it pending.
  auto answer = thread->executeAsync([] { return 42; });
  EXPECT_FALSE(answer.poll(loop.waitScope));
  thread->start();
  EXPECT_EQ(answer.wait(loop.waitScope), 42);
  thread->stop();
  // Stopping a thread that has already stopped must be harmless.
  EXPECT_NO_THROW(thread->stop());
  EXPECT_FALSE(thread->isRunning());
}

TEST(KjIoContextThread, pending_start_notice_breaks_when_the_thread_goes_unstarted) {
  LocalLoop loop;
  RecordingHandler handler;
  auto thread = std::make_shared<KjIoContextThread>("never", handler, true);
  auto started = thread->onStartup();
  // The thread was not started, so its startup can no longer happen. The waiting promise must
  // break, as otherwise its waiter would hang.
  thread.reset();
  EXPECT_EQ(testing::breakOf(std::move(started), loop.waitScope),
            "Awaited value will not be produced.");
}

class Watched : public KjIoContextThread {
public:
  Watched(std::string name, threading::ExceptionHandler& handler, std::function<void()> onDestroy)
      : KjIoContextThread(std::move(name), handler, true), onDestroy_(std::move(onDestroy)) {}
  // Runs ahead of the base class destructor, on whichever thread releases the last owner.
  ~Watched() override { onDestroy_(); }

private:
  std::function<void()> onDestroy_;
};

TEST(KjIoContextThread, releasing_the_last_owner_stops_and_joins_the_thread) {
  RecordingHandler handler;
  std::thread::id destroyedOn;
  auto thread = threading::makeSharedRunnable<Watched>(
      "watched", handler, std::function<void()>([&] { destroyedOn = std::this_thread::get_id(); }));
  thread->start();
  thread->waitStartup();
  auto copy = thread;
  thread.reset();
  // A default thread id means that the destructor has not run: `copy` still owns the object.
  EXPECT_EQ(destroyedOn, std::thread::id());
  copy.reset();
  EXPECT_EQ(destroyedOn, std::this_thread::get_id());
  EXPECT_TRUE(handler.errors().empty());
}

class FailingLaunch : public KjIoContextThread {
public:
  using KjIoContextThread::KjIoContextThread;

protected:
  // Returns a promise that is already broken, so the launch fails through its result and not by a
  // throw.
  kj::Promise<AnyMovable> doLaunchIo(IoProvider&) override {
    return KJ_EXCEPTION(FAILED, "no launch");
  }
};

TEST(KjIoContextThread, failed_launch_without_propagation_is_logged_and_the_loop_keeps_running) {
  RecordingHandler handler;
  testing::LogCapture log;
  // The last argument decides whether a launch failure goes on to the handler. With false it is
  // logged and the loop lives on; with true, as in the next test, it ends the thread. waitStartup
  // throws in both cases.
  auto thread = std::make_shared<FailingLaunch>("unlaunched", handler, false);
  thread->start();
  try {
    thread->waitStartup();
    FAIL() << "no launch failure";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "no launch");
  }
  EXPECT_TRUE(thread->isRunning());
  thread->stop();
  EXPECT_EQ(log.count("Process launch failed. Exception will not be propagated further. Failure "
                      "description: no launch"),
            1u);
  EXPECT_TRUE(handler.errors().empty());
}

TEST(KjIoContextThread, failed_launch_with_propagation_ends_the_thread_through_its_handler) {
  RecordingHandler handler;
  auto thread = std::make_shared<FailingLaunch>("unlaunched", handler, true);
  thread->start();
  EXPECT_THROW(thread->waitStartup(), Exception);
  // The handler is called on the other thread, so the test waits for the record before it reads
  // front().
  ASSERT_TRUE(handler.waitForCount(1));
  EXPECT_EQ(testing::messageOf<Exception>(handler.errors().front()), "no launch");
  thread->stop();
  EXPECT_TRUE(thread->hasThrown());
}

TEST(KjIoContextThread, failure_escaping_the_loop_fails_its_work_and_a_fresh_loop_takes_over) {
  RecordingHandler handler;
  auto thread = spawnKjThread("breaking", handler);
  auto executor = makeExecutor(RunInSeparateThread{thread});

  // Work that is still pending when a task set raises a failure out of the loop.
  try {
    executor.execute([] {
      // The set is attached to the promise that is never done, so it stays alive while the work is
      // pending. evalLater puts the failure off to a later turn of the loop, after this lambda has
      // returned its promise.
      auto tasks = kj::heap<ThrowingTaskSet>();
      tasks->add(kj::evalLater([] { KJ_FAIL_REQUIRE("loop breaker"); }));
      return Hopefully<void>(kj::Promise<utils::ts::ExceptionOr<void>>(kj::NEVER_DONE)
                                 .attach(kj::mv(tasks)));
    });
    FAIL() << "pending work did not fail";
  } catch (const QVIOException& e) {
    EXPECT_NE(std::string(e.what()).find("The event-loop thread breaking did not complete the work"),
              std::string::npos)
        << e.what();
  }
  ASSERT_TRUE(handler.waitForCount(1));
  try {
    // The two sides see different errors: the caller got a QVIOException naming the thread, while
    // the handler receives the original kj exception.
    std::rethrow_exception(handler.errors().front());
  } catch (const kj::Exception& e) {
    EXPECT_NE(std::string(e.getDescription().cStr()).find("loop breaker"), std::string::npos);
  }

  // The same executor and thread are used again, so an answer of 7 shows that a new loop is
  // serving them.
  const auto answer = executor.execute([] {
    return Hopefully<int>(kj::Promise<utils::ts::ExceptionOr<int>>(utils::ts::ExceptionOr<int>(7)));
  });
  EXPECT_EQ(answer.unwrap(), 7);
  EXPECT_TRUE(thread->isRunning());
}

TEST(KjTerminatingExceptionHandler, logs_one_fatal_record_and_lets_the_process_live) {
  testing::LogCapture log;
  auto& handler = KjTerminatingExceptionHandler::instance();
  handler.handleException(std::make_exception_ptr(KJ_EXCEPTION(FAILED, "escaped")));
  // An exception that is not from kj takes the other branch, whose record leaves out the text
  // "ours".
  handler.handleException(testing::failure(QVIOException("ours")));
  EXPECT_EQ(log.count("A fatal exception escaped from the kj context thread: escaped"), 1u);
  EXPECT_EQ(log.count("A fatal unknown exception escaped from the kj context thread."), 1u);
}

TEST(HttpHeader, ids_are_stable_distinct_and_usable_in_header_sets) {
  const auto uid = HttpHeader::kernelUid();
  // Starts as a different id, so the comparison below holds only if the other thread really
  // assigned kernelUid.
  kj::HttpHeaderId fromOtherThread = HttpHeader::accept();
  std::thread([&] { fromOtherThread = HttpHeader::kernelUid(); }).join();
  EXPECT_EQ(uid, fromOtherThread);
  EXPECT_NE(HttpHeader::accept(), HttpHeader::kernelUid());
  EXPECT_NE(HttpHeader::kernelUid(), HttpHeader::kernelVersion());
  EXPECT_NE(HttpHeader::accept(), HttpHeader::kernelVersion());

  auto headers = HttpHeader::make();
  headers.set(HttpHeader::accept(), "text/plain");
  headers.set(HttpHeader::kernelUid(), "k1");
  headers.set(HttpHeader::kernelVersion(), "26.12");
  EXPECT_EQ(kj::str(KJ_ASSERT_NONNULL(headers.get(HttpHeader::kernelUid()))), "k1");
  EXPECT_EQ(HttpHeader::defaultTable().idToString(HttpHeader::kernelVersion()),
            "Vornak-Kernel-Version");
}

}  // namespace
}  // namespace vornak::kj_asio
