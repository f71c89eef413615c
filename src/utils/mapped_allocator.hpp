#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

#include <sys/mman.h>

namespace vornak::utils {

// Memory for large buffers that are freed while memory taken after them lives on, as the
// receive buffers and assembled blocks of a queue that fills behind requests and then drains:
// from `mappedFrom` bytes on, an allocation is a mapping of its own, which goes back to the
// system when it is freed. The C library's heap keeps what is freed below memory still in use,
// so a drained queue of such buffers would stay with the process, and each later queue would
// fragment it further. Smaller allocations come from the C library, which serves them from
// memory the process has already; from 16 KiB on, a mapping wastes at most a fifth of a page
// per allocation, and the system call costs about what writing the bytes does.
inline constexpr std::size_t mappedFrom = 16 * 1024;

inline void* allocateMapped(std::size_t bytes) {
  if (bytes < mappedFrom) {
    if (void* memory = std::malloc(bytes == 0 ? 1 : bytes)) {
      return memory;
    }
    throw std::bad_alloc();
  }
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    throw std::bad_alloc();
  }
  return memory;
}

// `bytes` as given to `allocateMapped`.
inline void freeMapped(void* memory, std::size_t bytes) noexcept {
  if (memory == nullptr) {
    return;
  }
  if (bytes < mappedFrom) {
    std::free(memory);
  } else {
    munmap(memory, bytes);
  }
}

// Gives the pages of memory from `allocateMapped` back to the system while it stays allocated:
// its contents are lost, and the next write takes a fresh page. Smaller allocations keep theirs.
inline void releaseMappedPages(void* memory, std::size_t bytes) noexcept {
  if (memory != nullptr && bytes >= mappedFrom) {
    madvise(memory, bytes, MADV_DONTNEED);
  }
}

// `allocateMapped` for a container of bytes or other trivial values.
template <typename T>
class MappedAllocator {
public:
  using value_type = T;

  MappedAllocator() noexcept = default;
  template <typename U>
  MappedAllocator(const MappedAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) {
      throw std::bad_array_new_length();
    }
    return static_cast<T*>(allocateMapped(n * sizeof(T)));
  }
  void deallocate(T* memory, std::size_t n) noexcept { freeMapped(memory, n * sizeof(T)); }

  template <typename U>
  bool operator==(const MappedAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace vornak::utils
