#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <deque>
#include <memory_resource>

#include <sys/resource.h>

#include "utils/slab_resource.hpp"

namespace vornak::utils {
namespace {

using Node = std::array<uint64_t, 9>;

// A queue that grew by many nodes and was drained keeps no slab but the ones in use and a few
// empty ones of each size (its nodes, and the index of them that grew); its values come back in
// order.
TEST(SlabResource, a_drained_queue_gives_its_slabs_back) {
  SlabResource memory(64 << 10);
  std::pmr::deque<Node> queue(&memory);
  for (uint64_t i = 0; i < 200000; ++i) {
    queue.push_back(Node{i});
  }
  const std::size_t peak = memory.slabCount();
  EXPECT_GT(peak, 100u);
  for (uint64_t i = 0; i < 200000; ++i) {
    ASSERT_EQ(queue.front()[0], i);
    queue.pop_front();
  }
  EXPECT_LE(memory.slabCount(), 12u) << "of " << peak;
}

// A queue in steady use maps no more slabs, whatever it carries.
TEST(SlabResource, a_queue_in_steady_use_maps_no_more_slabs) {
  SlabResource memory(64 << 10);
  std::pmr::deque<Node> queue(&memory);
  std::size_t settled = 0;
  for (uint64_t i = 0; i < 1000000; ++i) {
    queue.push_back(Node{i});
    if (queue.size() > 100) {
      ASSERT_EQ(queue.front()[0], i - 100);
      queue.pop_front();
    }
    if (i == 10000) {
      settled = memory.slabCount();
    } else if (i > 10000) {
      ASSERT_LE(memory.slabCount(), settled) << i;
    }
  }
}

// A queue that swings by a few slabs, as a stream's does between a read and a poll, maps no slab
// after its first swing: judged by the pages this thread faults in, which a fresh mapping has it
// fault in again and a kept slab does not.
TEST(SlabResource, a_queue_swinging_by_a_few_slabs_maps_none_after_the_first_swing) {
  const auto faults = [] {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
  };
  constexpr std::size_t slabBytes = 64 << 10;
  SlabResource memory(slabBytes);
  std::pmr::deque<Node> queue(&memory);
  // About two slabs of the deque's chunks beyond the one it fills.
  constexpr uint64_t swing = 2 * slabBytes / sizeof(Node);
  long after = 0;
  uint64_t next = 0;
  for (int round = 0; round < 10; ++round) {
    if (round == 1) {
      after = faults();
    }
    for (uint64_t i = 0; i < swing; ++i) {
      queue.push_back(Node{next++});
    }
    while (!queue.empty()) {
      ASSERT_EQ(queue.front()[0], next - queue.size());
      queue.pop_front();
    }
  }
  // A slab mapped afresh in every swing would fault in at least a slab's pages nine times; the
  // few pages left to the bound are the sanitizer's, whose bookkeeping faults in pages of this
  // thread of its own (17 of them once, on a busy machine).
  EXPECT_LT(faults() - after, static_cast<long>(4 * slabBytes / 4096)) << "pages faulted in nine swings";
}

}  // namespace
}  // namespace vornak::utils
