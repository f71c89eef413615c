/*
 * Checks that values handed to releaseLater are destroyed on another thread, in the order given,
 * and that this thread goes away when its work is done. A gate shared between the test and a
 * value's destructor holds the destruction open, so the test can look at it midway. The thread's
 * end is seen through its name in /proc.
 */
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/eventually.hpp"
#include "utils/release_later.hpp"

namespace vornak {
namespace {

using namespace std::chrono_literals;

// Looks through the names of this process's threads, one directory per thread. A thread may end
// during the scan; its name then cannot be read and it counts as not running.
bool releaserRuns() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "vornak_release") {
      return true;
    }
  }
  return false;
}

// A value whose destruction reports its thread and then waits until it is let go.
class Held {
public:
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool destroying = false;
    bool letGo = false;
    std::thread::id thread;
  };

  explicit Held(Gate& gate) : gate_(&gate) {}
  // The moved-from value loses its gate, so destroying the temporary on the calling thread neither
  // reports nor waits.
  Held(Held&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
  ~Held() {
    if (gate_ == nullptr) {
      return;
    }
    std::unique_lock lock(gate_->mutex);
    gate_->destroying = true;
    gate_->thread = std::this_thread::get_id();
    gate_->changed.notify_all();
    // The wait gives up the mutex, which lets the test read the gate and set letGo. The predicate
    // covers wakeups without cause.
    gate_->changed.wait(lock, [this] { return gate_->letGo; });
  }

private:
  Gate* gate_;
};

TEST(ReleaseLater, destroys_on_a_thread_of_its_own_that_ends_when_done) {
  Held::Gate gate;
  // Returns while the destruction is still held up: the caller never waits for it.
  utils::releaseLater(Held(gate));
  {
    std::unique_lock lock(gate.mutex);
    ASSERT_TRUE(gate.changed.wait_for(lock, 20s, [&] { return gate.destroying; }));
    EXPECT_NE(gate.thread, std::this_thread::get_id());
    gate.letGo = true;
    gate.changed.notify_all();
  }
  // Waiting for the thread to end also keeps the gate alive until the destructor that uses it has
  // returned.
  EXPECT_TRUE(test::eventually([] { return !releaserRuns(); }, 20s, 10ms));

  // Values handed over one after another are released in that order by one thread.
  std::vector<int> order;
  std::mutex orderMutex;
  struct Numbered {
    Numbered(std::vector<int>& order, std::mutex& mutex, int number) : order(order), mutex(mutex), number(number) {}
    ~Numbered() {
      std::lock_guard lock(mutex);
      order.push_back(number);
    }
    std::vector<int>& order;
    std::mutex& mutex;
    int number;
  };
  for (int k = 0; k < 100; ++k) {
    // A shared pointer can be moved or copied without running ~Numbered, so each number is
    // recorded once, when its last owner goes.
    utils::releaseLater(std::make_shared<Numbered>(order, orderMutex, k));
  }
  EXPECT_TRUE(test::eventually(
      [&] {
        std::lock_guard lock(orderMutex);
        return order.size() == 100;
      },
      20s, 10ms));
  for (int k = 0; k < 100; ++k) {
    // Read without the mutex: the size of 100 was seen under it, and no value is left to add to
    // the vector.
    EXPECT_EQ(order[static_cast<std::size_t>(k)], k);
  }
}

}  // namespace
}  // namespace vornak
