/*
 * Checks a memory resource that keeps freed blocks for reuse, by counting the calls that get
 * through to the allocator behind it. A counting upstream sits below the resource under test, so a
 * request that leaves its counters unchanged was served from kept blocks. The tests cover steady
 * use by a deque, the bound on kept blocks, and the match on size and alignment.
 */
#include <gtest/gtest.h>

#include <deque>
#include <memory_resource>
#include <string>

#include "utils/recycling_resource.hpp"

namespace vornak::utils {
namespace {

// Counts what reaches the allocator behind the recycling resource.
class CountingUpstream final : public std::pmr::memory_resource {
public:
  int allocations = 0;
  int deallocations = 0;

private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    ++allocations;
    // Real memory comes from new and delete, so the blocks are usable and the counters are the one
    // addition.
    return std::pmr::new_delete_resource()->allocate(bytes, alignment);
  }
  void do_deallocate(void* memory, std::size_t bytes, std::size_t alignment) override {
    ++deallocations;
    std::pmr::new_delete_resource()->deallocate(memory, bytes, alignment);
  }
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};

TEST(RecyclingResource, a_queue_in_steady_use_stops_reaching_the_allocator) {
  CountingUpstream upstream;
  {
    RecyclingResource memory(64, &upstream);
    std::pmr::deque<std::string> queue(&memory);
    // The first rounds also size the deque's index of its nodes.
    int afterWarmUp = 0;
    for (int round = 0; round < 50; ++round) {
      for (int i = 0; i < 200; ++i) {
        queue.emplace_back(std::to_string(i));
      }
      while (!queue.empty()) {
        queue.pop_front();
      }
      // Rounds count from 0, so this is taken after the third fill and drain; the 47 rounds that
      // follow may add no allocation.
      if (round == 2) {
        afterWarmUp = upstream.allocations;
      }
    }
    EXPECT_GT(afterWarmUp, 0);
    EXPECT_EQ(upstream.allocations, afterWarmUp);
  }
  // The queue is declared after the resource and so destroyed first: its last blocks go back to
  // the resource, which then returns what it keeps upstream.
  EXPECT_EQ(upstream.deallocations, upstream.allocations);
}

TEST(RecyclingResource, keeps_at_most_its_bound_and_gives_everything_back_when_it_ends) {
  CountingUpstream upstream;
  {
    RecyclingResource memory(3, &upstream);
    void* blocks[5];
    for (auto& block : blocks) {
      block = memory.allocate(256, 16);
    }
    for (auto* block : blocks) {
      memory.deallocate(block, 256, 16);
    }
    EXPECT_EQ(memory.keptBlocks(), 3u);
    // Five blocks come back and three are kept, so two go straight upstream; the other three
    // follow when the scope ends, which makes five.
    EXPECT_EQ(upstream.deallocations, 2);
  }
  EXPECT_EQ(upstream.allocations, 5);
  EXPECT_EQ(upstream.deallocations, 5);
}

TEST(RecyclingResource, hands_a_kept_block_only_to_a_request_of_its_size_and_alignment) {
  CountingUpstream upstream;
  RecyclingResource memory(8, &upstream);
  void* kept = memory.allocate(128, 16);
  memory.deallocate(kept, 128, 16);
  struct Case {
    std::size_t bytes;
    std::size_t alignment;
    bool reused;
  };
  for (const Case& c : {Case{64, 16, false}, Case{128, 64, false}, Case{256, 16, false}, Case{128, 16, true}}) {
    const int before = upstream.allocations;
    void* block = memory.allocate(c.bytes, c.alignment);
    // The resource still holds the kept block during the mismatched cases, so the allocator cannot
    // hand out the same address by chance.
    EXPECT_EQ(block == kept, c.reused) << c.bytes << " bytes aligned to " << c.alignment;
    EXPECT_EQ(upstream.allocations - before, c.reused ? 0 : 1);
    memory.deallocate(block, c.bytes, c.alignment);
  }
}

}  // namespace
}  // namespace vornak::utils
