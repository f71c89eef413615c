/*
 * Checks that the repository frees and reallocates just the blocks it currently tracks, and that
 * its destructor releases and reports what is left. Refusals are compared by message, leaks by the
 * log record written at the end of the repository's life.
 */
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "modules/common/pointer_repository.hpp"
#include "foundation/Exception.hpp"
#include "support/log_records.hpp"

namespace vornak {
namespace {

// Turns the outcome of a deallocation into text, "freed" or the refusal, and checks the error code
// on the way.
std::string freeFailure(PointerRepository& repository, void* pointer) {
  try {
    repository.deallocate(pointer);
  } catch (const Exception& e) {
    EXPECT_EQ(e.code(), QV_ERROR_GENERAL);
    return e.what();
  }
  return "freed";
}

TEST(PointerRepository, only_blocks_it_handed_out_and_still_holds_can_be_freed) {
  PointerRepository repository;
  void* block = repository.allocate(64);
  std::memset(block, 0xab, 64);
  EXPECT_TRUE(repository.contains(block));
  EXPECT_EQ(freeFailure(repository, block), "freed");
  EXPECT_FALSE(repository.contains(block));
  // Freeing removed the block from the tracked set, so a second attempt is refused like a foreign
  // pointer and never reaches the heap.
  EXPECT_EQ(freeFailure(repository, block), "Attempt to free untracked memory.");

  int foreign = 0;
  EXPECT_EQ(freeFailure(repository, &foreign), "Attempt to free untracked memory.");
}

TEST(PointerRepository, reallocating_replaces_a_tracked_block_and_refuses_an_untracked_one) {
  PointerRepository repository;
  void* old = repository.allocate(8);
  void* grown = repository.reallocate(old, 4096);
  std::memset(grown, 0, 4096);
  EXPECT_TRUE(repository.contains(grown));
  int foreign = 0;
  EXPECT_THROW(repository.reallocate(&foreign, 16), Exception);
  repository.deallocate(grown);
}

TEST(PointerRepository, blocks_never_given_back_are_freed_and_reported_at_the_end) {
  test::LogRecords log;
  {
    PointerRepository repository;
    for (int i = 0; i < 3; ++i) {
      repository.allocate(32);
    }
    // This block is given back at once, so the report counts three pointers and not four.
    repository.deallocate(repository.allocate(16));
  }
  // Read after the inner scope has closed, because the report is made when the repository is
  // destroyed.
  EXPECT_EQ(1u, log.countContaining("Memory leak detected: 3 pointers are still in repository on lifecycle end. "
                           "They will be forcibly freed."));
}

}  // namespace
}  // namespace vornak
