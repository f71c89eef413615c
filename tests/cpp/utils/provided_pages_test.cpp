#include <cstddef>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "utils/provided_pages.hpp"

namespace vornak {
namespace {

// Fresh anonymous pages, none of them in memory yet.
class FreshPages {
public:
  explicit FreshPages(std::size_t pages)
      : bytes_(pages * pageSize()),
        data_(static_cast<uint8_t*>(mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))) {}
  ~FreshPages() { munmap(data_, bytes_); }
  FreshPages(const FreshPages&) = delete;
  FreshPages& operator=(const FreshPages&) = delete;

  uint8_t* data() const { return data_; }

  // Which pages are in memory.
  std::vector<bool> resident() const {
    std::vector<unsigned char> flags(bytes_ / pageSize());
    mincore(data_, bytes_, flags.data());
    std::vector<bool> result;
    for (const unsigned char flag : flags) {
      result.push_back((flag & 1) != 0);
    }
    return result;
  }

  static std::size_t pageSize() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

private:
  std::size_t bytes_;
  uint8_t* data_;
};

TEST(ProvidedPages, ranges_provided_one_after_another_leave_no_page_between_them) {
  const std::size_t page = FreshPages::pageSize();
  FreshPages pages(8);
  ASSERT_NE(pages.data(), MAP_FAILED);
  // Ranges that start and end inside pages, as the columns of a poll are provided: each holds a
  // part of the page where the next begins.
  const std::size_t edges[] = {page / 2, 2 * page + 100, 3 * page + 7, 6 * page - 1};
  for (std::size_t i = 0; i + 1 < std::size(edges); ++i) {
    utils::providePages(pages.data() + edges[i], edges[i + 1] - edges[i]);
  }
  EXPECT_EQ(pages.resident(), (std::vector<bool>{true, true, true, true, true, true, false, false}));
}

TEST(ProvidedPages, keeps_what_the_pages_hold) {
  const std::size_t page = FreshPages::pageSize();
  FreshPages pages(2);
  ASSERT_NE(pages.data(), MAP_FAILED);
  pages.data()[10] = 0x5a;
  pages.data()[page + 10] = 0xa5;
  utils::providePages(pages.data() + 20, 2 * page - 40);
  EXPECT_EQ(pages.data()[10], 0x5a);
  EXPECT_EQ(pages.data()[page + 10], 0xa5);
}

}  // namespace
}  // namespace vornak
