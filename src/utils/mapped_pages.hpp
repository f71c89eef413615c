#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace vornak::utils {

// Memory taken from the system as whole pages of a mapping of its own, and given back with its
// address space when freed. What the C library's heap frees stays in the process's address space
// (a trim gives back the pages, not the addresses, except at the heap's top): memory that a peer
// makes the process take in a burst would otherwise keep the address space at the burst's peak,
// and an address-space limit counts that, not what is resident.
// Throws std::bad_alloc when the system refuses.
void* mapPages(std::size_t bytes);
// False when the system refused: the addresses stay mapped (their pages are dropped).
bool unmapPages(void* memory, std::size_t bytes) noexcept;
// For memory no one keeps: a mapping the system refuses to give back now is given back later,
// when pages are next mapped or given back.
void releasePages(void* memory, std::size_t bytes) noexcept;
// The mappings so refused and not given back yet.
std::size_t refusedUnmaps() noexcept;

// Sole owner of one such mapping, of `size` bytes of which the first `mapped` are in place: the
// pages beyond what the bytes kept need can go back, and come back (fresh) when needed again.
class MappedBytes {
public:
  explicit MappedBytes(std::size_t bytes);
  ~MappedBytes() { releasePages(data_, mapped_); }
  MappedBytes(const MappedBytes&) = delete;
  MappedBytes& operator=(const MappedBytes&) = delete;

  uint8_t* data() noexcept { return data_; }
  const uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  std::size_t mapped() const noexcept { return mapped_; }
  // Gives back the whole pages past the first `bytes`; the bytes before stay where they are.
  void keepOnly(std::size_t bytes) noexcept;
  // Maps all `size` bytes again; the data may move (the bytes kept move with it). Throws
  // std::bad_alloc when the system refuses.
  void restore();

private:
  uint8_t* data_;
  std::size_t size_;
  std::size_t mapped_;
};

// An allocator that maps large allocations as above and leaves the small ones to the heap, for
// containers whose storage a peer decides: a whole page's mapping for a few bytes would waste
// the page and a system call.
template <typename T>
class PageAllocator {
public:
  using value_type = T;
  static constexpr std::size_t mappedFrom = 64 << 10;

  PageAllocator() noexcept = default;
  template <typename U>
  PageAllocator(const PageAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > SIZE_MAX / sizeof(T)) {
      throw std::bad_array_new_length();
    }
    if (n * sizeof(T) >= mappedFrom) {
      return static_cast<T*>(mapPages(n * sizeof(T)));
    }
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* memory, std::size_t n) noexcept {
    if (n * sizeof(T) >= mappedFrom) {
      releasePages(memory, n * sizeof(T));
      return;
    }
    std::allocator<T>().deallocate(memory, n);
  }

  // What a container grows into is default-initialised, not zeroed: the received bytes that
  // are copied in right after would otherwise be written twice. A construction from values has
  // no overload here, so the container makes it as it would without one.
  template <typename U>
  void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(at)) U;
  }

  template <typename U>
  bool operator==(const PageAllocator<U>&) const noexcept {
    return true;
  }
};

// Bytes whose storage, once large, is mapped as above.
using PageBytes = std::vector<uint8_t, PageAllocator<uint8_t>>;

}  // namespace vornak::utils
