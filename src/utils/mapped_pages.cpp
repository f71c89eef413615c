#include "utils/mapped_pages.hpp"

#include <algorithm>

#include <sys/mman.h>
#include <unistd.h>

namespace vornak::utils {

void* mapPages(std::size_t bytes) {
  if (bytes == 0) {
    bytes = 1;
  }
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    throw std::bad_alloc();
  }
  return memory;
}

void unmapPages(void* memory, std::size_t bytes) noexcept {
  if (memory != nullptr) {
    munmap(memory, bytes == 0 ? 1 : bytes);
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
  unmapPages(data_ + kept, mapped_ - kept);
  mapped_ = kept;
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
