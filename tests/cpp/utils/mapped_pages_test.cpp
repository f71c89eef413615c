#include <cerrno>
#include <optional>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "utils/mapped_pages.hpp"

namespace vornak::utils {
namespace {

const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));

bool isMapped(const void* at, std::size_t bytes) {
  std::vector<unsigned char> resident((bytes + page - 1) / page);
  return mincore(const_cast<void*>(at), bytes, resident.data()) == 0;
}

// A hole of `pages` pages between two mapped pages: the kernel places the next mapping of that
// size there (the highest gap that fits), and merges it with both into one mapping.
uint8_t* holeOf(std::size_t pages) {
  void* got = mmap(nullptr, (pages + 2) * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (got == MAP_FAILED) {
    return nullptr;
  }
  auto* hole = static_cast<uint8_t*>(got) + page;
  munmap(hole, pages * page);
  return hole;
}

void closeHole(uint8_t* hole, std::size_t pages) {
  munmap(hole - page, page);
  munmap(hole + pages * page, page);
}

// Takes every mapping the process may still have, in pages that cannot merge, until the kernel
// refuses; `lift` gives some back.
class MappingLimit {
public:
  MappingLimit() {
    filler_.reserve(1 << 20);
    for (int prot = PROT_READ;; prot = prot == PROT_READ ? PROT_NONE : PROT_READ) {
      void* got = mmap(nullptr, page, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (got == MAP_FAILED || filler_.size() == filler_.capacity()) {
        reached_ = got == MAP_FAILED && errno == ENOMEM;
        break;
      }
      filler_.push_back(got);
    }
  }
  ~MappingLimit() { lift(filler_.size()); }
  bool reached() const noexcept { return reached_; }
  void lift(std::size_t count) {
    for (; count > 0 && !filler_.empty(); --count) {
      munmap(filler_.back(), page);
      filler_.pop_back();
    }
  }

private:
  std::vector<void*> filler_;
  bool reached_ = false;
};

// At the kernel's limit of mappings, giving back part of a mapping merged with a neighbour
// splits it and is refused: what the owner counts as mapped must stay what the kernel maps, and
// a mapping let go of whole must go once the limit is lifted.
TEST(MappedBytes, bookkeeping_stays_true_when_the_kernel_refuses_to_unmap) {
  uint8_t* const trimmedAt = holeOf(8);
  MappedBytes trimmed(8 * page);
  uint8_t* const heldAt = holeOf(3);
  std::optional<MappedBytes> held(std::in_place, 3 * page);
  if (trimmed.data() != trimmedAt || held->data() != heldAt) {
    closeHole(trimmedAt, 8);
    closeHole(heldAt, 3);
    GTEST_SKIP() << "the kernel placed the mappings elsewhere";
  }
  const std::size_t refusedBefore = refusedUnmaps();
  trimmed.data()[7 * page] = 7;
  std::size_t refusedTrim = 0;
  std::size_t refusedWhole = 0;
  bool reached = false;
  {
    MappingLimit limit;
    reached = limit.reached();
    trimmed.keepOnly(1);
    refusedTrim = trimmed.mapped();
    held.reset();
    refusedWhole = refusedUnmaps() - refusedBefore;
    limit.lift(16);
    // Any later mapping or giving back retries what was refused.
    unmapPages(mapPages(page), page);
  }
  if (!reached) {
    GTEST_SKIP() << "the kernel's limit of mappings was not reached";
  }
  EXPECT_EQ(refusedTrim, 8 * page);
  EXPECT_TRUE(isMapped(trimmed.data(), 8 * page));
  EXPECT_EQ(refusedWhole, 1u);
  EXPECT_EQ(refusedUnmaps(), refusedBefore);
  EXPECT_FALSE(isMapped(heldAt, page));
  // Below the limit, the same calls do what they say.
  trimmed.keepOnly(1);
  EXPECT_EQ(trimmed.mapped(), page);
  trimmed.restore();
  EXPECT_EQ(trimmed.mapped(), 8 * page);
  trimmed.data()[7 * page] = 1;
  closeHole(trimmedAt, 8);
  closeHole(heldAt, 3);
}

}  // namespace
}  // namespace vornak::utils
