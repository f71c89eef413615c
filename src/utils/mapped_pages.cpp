#include "utils/mapped_pages.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "foundation/never_destroyed.hpp"

namespace vornak::utils {

namespace {

// Whole mappings whose owner let go of them while the kernel refused to unmap them: it refuses
// when the hole would split a merged mapping past its limit of mappings. They are no one's, so
// they are tried again whenever pages are mapped or given back, once the count may be lower.
struct Refused {
  std::mutex lock;
  std::vector<std::pair<void*, std::size_t>> mappings;
  std::atomic<bool> any{false};
};
// Made on first use and never destroyed: memory is mapped and given back from other objects'
// constructors and destructors, before main and at exit too.
Refused& refusedMappings() noexcept {
  static auto& made = neverDestroyed<Refused>();
  return made;
}

void retryRefused() noexcept {
  auto& refused = refusedMappings();
  if (!refused.any.load(std::memory_order_relaxed)) {
    return;
  }
  std::lock_guard lock(refused.lock);
  // Up to the first one refused again: past it, the others would most likely be refused too.
  auto& mappings = refused.mappings;
  while (!mappings.empty() && munmap(mappings.back().first, mappings.back().second) == 0) {
    mappings.pop_back();
  }
  refused.any.store(!mappings.empty(), std::memory_order_relaxed);
}

bool tryUnmap(void* memory, std::size_t bytes) noexcept {
  if (munmap(memory, bytes) == 0) {
    return true;
  }
  // The addresses stay taken for now, but the pages need not stay resident.
  madvise(memory, bytes, MADV_DONTNEED);
  return false;
}

}  // namespace

void* mapPages(std::size_t bytes) {
  if (bytes == 0) {
    bytes = 1;
  }
  retryRefused();
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    throw std::bad_alloc();
  }
  return memory;
}

std::size_t refusedUnmaps() noexcept {
  auto& refused = refusedMappings();
  std::lock_guard lock(refused.lock);
  return refused.mappings.size();
}

bool unmapPages(void* memory, std::size_t bytes) noexcept {
  if (memory == nullptr) {
    return true;
  }
  bytes = bytes == 0 ? 1 : bytes;
  const bool done = tryUnmap(memory, bytes);
  if (done) {
    retryRefused();
  }
  return done;
}

void releasePages(void* memory, std::size_t bytes) noexcept {
  if (memory == nullptr || unmapPages(memory, bytes)) {
    return;
  }
  try {
    auto& refused = refusedMappings();
    std::lock_guard lock(refused.lock);
    refused.mappings.emplace_back(memory, bytes == 0 ? 1 : bytes);
    refused.any.store(true, std::memory_order_relaxed);
  } catch (...) {
    // Without room to note it, the mapping stays for the process's life; its pages are gone.
  }
}

namespace {

std::size_t wholePages(std::size_t bytes) noexcept {
  static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

}  // namespace

MappedBytes::MappedBytes(std::size_t bytes)
    : data_(static_cast<uint8_t*>(mapPages(bytes))), size_(bytes), mapped_(bytes == 0 ? 1 : bytes) {}

void MappedBytes::keepOnly(std::size_t bytes) noexcept {
  // The first page stays: a mapping of no bytes is no mapping.
  const std::size_t kept = std::max<std::size_t>(wholePages(bytes), wholePages(1));
  if (kept >= mapped_) {
    return;
  }
  // Refused, the pages stay mapped and are counted as such: a later restore() then has nothing
  // to map again, and the destructor gives back the whole.
  if (unmapPages(data_ + kept, mapped_ - kept)) {
    mapped_ = kept;
  }
}

void MappedBytes::restore() {
  const std::size_t full = size_ == 0 ? 1 : size_;
  if (mapped_ >= full) {
    return;
  }
  void* moved = mremap(data_, mapped_, full, MREMAP_MAYMOVE);
  if (moved == MAP_FAILED) {
    throw std::bad_alloc();
  }
  data_ = static_cast<uint8_t*>(moved);
  mapped_ = full;
}

}  // namespace vornak::utils
