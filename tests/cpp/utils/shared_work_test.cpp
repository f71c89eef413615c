#include <atomic>
#include <chrono>
#include <cstddef>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "utils/shared_work.hpp"

namespace vornak::utils {
namespace {

// The helper takes part from the first job it is started for: two pieces that each wait for the
// other to begin meet, which they can only do on two threads. Without a helper the first waits
// out its limit and the caller then runs the second.
TEST(SharedWork, the_helper_takes_part_in_the_job_that_starts_it) {
  for (int job = 0; job < 3; ++job) {
    std::atomic<int> begun{0};
    std::atomic<int> met{0};
    SharedWork::run(2, [&](std::size_t) {
      begun.fetch_add(1);
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (begun.load() < 2 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::yield();
      }
      met.fetch_add(begun.load() == 2 ? 1 : 0);
    });
    EXPECT_EQ(met.load(), 2) << "job " << job;
  }
}

// Every piece runs once, whatever share of them the helper takes, and what the pieces wrote is
// there when the call returns: for jobs of every size, one after the other, so that a late
// helper meets the next job's pieces.
TEST(SharedWork, every_piece_of_every_job_runs_once_and_its_writes_are_seen_on_return) {
  for (std::size_t pieces : {0, 1, 2, 3, 17, 128, 1000}) {
    for (int job = 0; job < 20; ++job) {
      std::vector<int> written(pieces, 0);
      std::vector<std::atomic<int>> calls(pieces);
      SharedWork::run(pieces, [&](std::size_t k) {
        calls[k].fetch_add(1, std::memory_order_relaxed);
        written[k] = static_cast<int>(k) + job;
      });
      for (std::size_t k = 0; k < pieces; ++k) {
        ASSERT_EQ(calls[k].load(), 1) << "piece " << k << " of " << pieces << ", job " << job;
        ASSERT_EQ(written[k], static_cast<int>(k) + job) << "piece " << k << " of " << pieces << ", job " << job;
      }
    }
  }
}

// Pieces long enough for the helper to wake and take its share while the caller works: each
// still runs once, and on one of the two threads only.
TEST(SharedWork, pieces_that_take_a_while_run_once_each_on_the_caller_or_the_helper) {
  constexpr std::size_t pieces = 200;
  for (int job = 0; job < 5; ++job) {
    std::vector<std::atomic<int>> calls(pieces);
    std::vector<std::thread::id> ranOn(pieces);
    SharedWork::run(pieces, [&](std::size_t k) {
      calls[k].fetch_add(1, std::memory_order_relaxed);
      ranOn[k] = std::this_thread::get_id();
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    });
    EXPECT_LE(std::set<std::thread::id>(ranOn.begin(), ranOn.end()).size(), 2U);
    for (std::size_t k = 0; k < pieces; ++k) {
      ASSERT_EQ(calls[k].load(), 1) << "piece " << k << ", job " << job;
    }
  }
}

// Callers on several threads at once: one has the helper, the others run their pieces alone.
TEST(SharedWork, callers_at_once_each_get_all_their_pieces_run) {
  constexpr std::size_t callers = 4;
  constexpr std::size_t pieces = 64;
  constexpr int jobs = 200;
  std::vector<std::thread> threads;
  std::vector<int> failures(callers, 0);
  for (std::size_t c = 0; c < callers; ++c) {
    threads.emplace_back([&, c] {
      for (int job = 0; job < jobs; ++job) {
        std::vector<std::atomic<int>> calls(pieces);
        SharedWork::run(pieces, [&](std::size_t k) { calls[k].fetch_add(1, std::memory_order_relaxed); });
        for (const auto& count : calls) {
          failures[c] += count.load() != 1;
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  for (std::size_t c = 0; c < callers; ++c) {
    EXPECT_EQ(failures[c], 0) << "caller " << c;
  }
}

}  // namespace
}  // namespace vornak::utils
