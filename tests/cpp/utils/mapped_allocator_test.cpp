#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "utils/mapped_allocator.hpp"

namespace vornak::utils {
namespace {

std::size_t pageSize() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

// Pages of [memory, memory + bytes) that the system holds in memory, as it reports them; -1 when
// the range is not mapped any more.
long residentPages(void* memory, std::size_t bytes) {
  std::vector<unsigned char> pages((bytes + pageSize() - 1) / pageSize());
  if (mincore(memory, bytes, pages.data()) != 0) {
    return errno == ENOMEM ? -1 : -2;
  }
  long resident = 0;
  for (auto page : pages) resident += page & 1;
  return resident;
}

TEST(MappedAllocator, large_memory_goes_back_to_the_system_when_released_or_freed) {
  constexpr std::size_t bytes = 1 << 20;
  auto* memory = static_cast<unsigned char*>(allocateMapped(bytes));
  std::memset(memory, 0x5a, bytes);
  const long pages = static_cast<long>(bytes / pageSize());
  EXPECT_EQ(residentPages(memory, bytes), pages);

  releaseMappedPages(memory, bytes);
  EXPECT_EQ(residentPages(memory, bytes), 0);
  // Still the caller's: a write takes a fresh page, which reads as zero before it.
  EXPECT_EQ(memory[4096], 0);
  memory[0] = 1;
  EXPECT_EQ(residentPages(memory, pageSize()), 1);

  freeMapped(memory, bytes);
  EXPECT_EQ(residentPages(memory, bytes), -1);
}

TEST(MappedAllocator, small_memory_comes_from_the_c_library_and_keeps_its_bytes) {
  for (std::size_t bytes : {std::size_t{0}, std::size_t{1}, mappedFrom - 1}) {
    auto* memory = static_cast<unsigned char*>(allocateMapped(bytes));
    ASSERT_NE(memory, nullptr);
    std::memset(memory, 7, bytes);
    releaseMappedPages(memory, bytes);
    if (bytes > 0) {
      EXPECT_EQ(memory[bytes - 1], 7);
    }
    freeMapped(memory, bytes);
  }
}

TEST(MappedAllocator, a_vector_grows_across_the_threshold_and_keeps_its_contents) {
  std::vector<unsigned char, MappedAllocator<unsigned char>> bytes;
  for (std::size_t i = 0; i < 3 * mappedFrom; ++i) bytes.push_back(static_cast<unsigned char>(i % 251));
  for (std::size_t i = 0; i < bytes.size(); i += 997) ASSERT_EQ(bytes[i], i % 251);
  std::vector<unsigned char, MappedAllocator<unsigned char>> other;
  other.swap(bytes);
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(other.size(), 3 * mappedFrom);
}

}  // namespace
}  // namespace vornak::utils
