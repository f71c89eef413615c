#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/userfaultfd.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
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

TEST(PagesAhead, provides_the_ranges_asked_for_on_a_thread_of_its_own_and_settles_how_far) {
  const std::size_t page = FreshPages::pageSize();
  const std::size_t count = 512;
  FreshPages pages(count);
  ASSERT_NE(pages.data(), MAP_FAILED);
  pages.data()[0] = 0x5a;
  utils::PagesAhead ahead;
  // In order of address, as a writer asks for them; the last page stays out.
  ahead.provide(pages.data() + page / 2, 100 * page);
  ahead.provide(pages.data() + page / 2 + 100 * page, (count - 2) * page - 100 * page);
  const auto resident = [&] {
    const auto flags = pages.resident();
    return static_cast<std::size_t>(std::count(flags.begin(), flags.end(), true));
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (resident() < count - 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // In memory though this thread wrote none of them but the first, whose byte stays; the page
  // beyond the ranges stays out.
  const auto flags = pages.resident();
  EXPECT_EQ(std::count(flags.begin(), flags.end(), true), static_cast<std::ptrdiff_t>(count - 1));
  EXPECT_FALSE(flags.back());
  EXPECT_EQ(pages.data()[0], 0x5a);
  EXPECT_EQ(ahead.settle(), pages.data() + page / 2 + (count - 2) * page);
  // Nothing since.
  EXPECT_EQ(ahead.settle(), nullptr);
}

TEST(PagesAhead, ranges_asked_for_before_a_settle_are_not_provided_after_it) {
  const std::size_t page = FreshPages::pageSize();
  const std::size_t count = 64;
  for (int attempt = 0; attempt < 20; ++attempt) {
    FreshPages pages(count);
    ASSERT_NE(pages.data(), MAP_FAILED);
    utils::PagesAhead ahead;
    for (std::size_t k = 0; k < count; ++k) {
      ahead.provide(pages.data() + k * page, page);
    }
    uint8_t* reached = static_cast<uint8_t*>(ahead.settle());
    const std::size_t provided = reached == nullptr ? 0 : static_cast<std::size_t>(reached - pages.data()) / page;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto flags = pages.resident();
    // What settle reported is in; none after it came in later.
    for (std::size_t k = 0; k < count; ++k) {
      EXPECT_EQ(flags[k], k < provided) << k;
    }
    if (provided < count) {
      return;
    }
  }
  GTEST_SKIP() << "every range was provided before the settle";
}

// Fresh pages whose first touch waits until the test fills them: a thread that provides them is
// held inside its piece for as long as the test likes.
class HeldPages {
public:
  explicit HeldPages(std::size_t pages) : pages_(pages), bytes_(pages * FreshPages::pageSize()) {
    fd_ = static_cast<int>(::syscall(SYS_userfaultfd, O_CLOEXEC | O_NONBLOCK));
    uffdio_api api{};
    api.api = UFFD_API;
    if (fd_ < 0 || ::ioctl(fd_, UFFDIO_API, &api) != 0) {
      return;
    }
    uffdio_register region{};
    region.range = {reinterpret_cast<std::uintptr_t>(pages_.data()), bytes_};
    region.mode = UFFDIO_REGISTER_MODE_MISSING;
    held_ = ::ioctl(fd_, UFFDIO_REGISTER, &region) == 0;
  }
  ~HeldPages() {
    fill();
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  HeldPages(const HeldPages&) = delete;
  HeldPages& operator=(const HeldPages&) = delete;

  bool held() const { return held_; }
  uint8_t* data() const { return pages_.data(); }
  std::size_t bytes() const { return bytes_; }

  // Whether a thread touched the pages and waits for them, within `atMost`.
  bool touched(std::chrono::milliseconds atMost) const {
    pollfd ready{fd_, POLLIN, 0};
    return ::poll(&ready, 1, static_cast<int>(atMost.count())) == 1;
  }
  // Fills every page, which lets the waiting thread go on.
  void fill() {
    if (!held_) {
      return;
    }
    held_ = false;
    const std::vector<uint8_t> zeros(bytes_);
    uffdio_copy copy{};
    copy.dst = reinterpret_cast<std::uintptr_t>(pages_.data());
    copy.src = reinterpret_cast<std::uintptr_t>(zeros.data());
    copy.len = bytes_;
    ::ioctl(fd_, UFFDIO_COPY, &copy);
  }

private:
  FreshPages pages_;
  std::size_t bytes_;
  int fd_ = -1;
  bool held_ = false;
};

TEST(PagesAhead, asking_and_stopping_do_not_wait_for_the_piece_being_provided) {
  HeldPages held(4);
  if (!held.held()) {
    GTEST_SKIP() << "the system lets this process hold no page faults";
  }
  const std::size_t page = FreshPages::pageSize();
  FreshPages later(4);
  ASSERT_NE(later.data(), MAP_FAILED);
  utils::PagesAhead ahead;
  ahead.provide(held.data(), held.bytes());
  ASSERT_TRUE(held.touched(std::chrono::seconds(10)));
  // A thread is inside the piece, and stays there until the pages are filled. The writer asks
  // for more and then stops, as a poll that ends; either waiting would wait for ever.
  auto writer = std::async(std::launch::async, [&] {
    ahead.provide(later.data(), 4 * page);
    ahead.stop();
  });
  const bool returned = writer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  held.fill();
  writer.wait();
  EXPECT_TRUE(returned);
  // The settle waits for the piece that was begun and reports it; what was asked for after it
  // was stopped.
  EXPECT_EQ(ahead.settle(), held.data() + held.bytes());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto flags = later.resident();
  EXPECT_EQ(std::count(flags.begin(), flags.end(), true), 0);
}

}  // namespace
}  // namespace vornak
