/*
 * Checks on which thread an object given to a GarbageCollector dies when its handle is dropped
 * elsewhere. While the loop exists, a drop on another thread only hands the object back, and it is
 * destroyed once the loop runs again; after the loop has gone, the dropping thread destroys it.
 * Probe records the thread in an atomic that outlives it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include <kj/async.h>

#include "kj/kj_test_support.hpp"
#include "utils/kj/garbage_collector.hpp"

namespace vornak::kj_asio {
namespace {

// Records the thread it is destroyed on.
struct Probe {
  int value = 41;
  std::atomic<std::thread::id>* destroyedOn;
  explicit Probe(std::atomic<std::thread::id>* where) : destroyedOn(where) {}
  ~Probe() { destroyedOn->store(std::this_thread::get_id()); }
};

// Polls repeatedly with short pauses, so work handed over from another thread gets a chance to run
// on this loop.
void spin(kj::WaitScope& waitScope) {
  for (int i = 0; i < 20; ++i) {
    waitScope.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(GarbageCollector, AnObjectDroppedOnAnotherThreadIsDestroyedOnItsLoop) {
  testing::LocalLoop loop;
  std::atomic<std::thread::id> destroyedOn{};
  GarbageCollector collector;
  auto handle = std::make_shared<CrossThreadUniquePtr<Probe>>(
      collector.takeIntoCustody(std::make_unique<Probe>(&destroyedOn)));
  std::thread holder([moved = std::move(handle)]() mutable {
    EXPECT_EQ(moved->get()->value, 41);
    moved.reset();
  });
  holder.join();
  // A default id stands for no thread: the handle is gone, but the object waits for its loop to
  // run.
  EXPECT_EQ(destroyedOn.load(), std::thread::id());
  spin(loop.waitScope);
  EXPECT_EQ(destroyedOn.load(), std::this_thread::get_id());
}

TEST(GarbageCollector, AnObjectOutlivesItsCollectorAndConnection) {
  testing::LocalLoop loop;
  std::atomic<std::thread::id> destroyedOn{};
  std::optional<CrossThreadUniquePtr<Probe>> handle;
  {
    GarbageCollector collector;
    handle.emplace(collector.takeIntoCustody(std::make_unique<Probe>(&destroyedOn)));
  }
  spin(loop.waitScope);
  // The collector's end must not take the object with it while a handle remains.
  EXPECT_EQ((*handle)->value, 41);
  std::thread holder([&] { handle.reset(); });
  holder.join();
  spin(loop.waitScope);
  EXPECT_EQ(destroyedOn.load(), std::this_thread::get_id());
}

TEST(GarbageCollector, TheLastHolderDestroysTheObjectWhenItsLoopHasGone) {
  std::atomic<std::thread::id> destroyedOn{};
  std::optional<CrossThreadUniquePtr<Probe>> handle;
  std::thread loopThread([&] {
    kj::EventLoop eventLoop;
    kj::WaitScope waitScope(eventLoop);
    GarbageCollector collector;
    handle.emplace(collector.takeIntoCustody(std::make_unique<Probe>(&destroyedOn)));
  });
  loopThread.join();
  // The loop and collector have ended with their thread, yet the handle keeps the object alive.
  EXPECT_EQ(destroyedOn.load(), std::thread::id());
  EXPECT_EQ((*handle)->value, 41);
  handle.reset();
  EXPECT_EQ(destroyedOn.load(), std::this_thread::get_id());
}

}  // namespace
}  // namespace vornak::kj_asio
