/*
 * Prefaults the whole pages of a buffer with one madvise call, and does nothing where
 * MADV_POPULATE_WRITE is undefined.
 */
#include "utils/populate_pages.hpp"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace vornak::utils {

void populatePages(void* data, std::size_t bytes) noexcept {
#ifdef MADV_POPULATE_WRITE
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  // Rounds inward: with 4096-byte pages, start 5000 and 8000 bytes give begin 8192 and end 12288.
  const std::uintptr_t begin = (start + page - 1) / page * page;
  const std::uintptr_t end = (start + bytes) / page * page;
  if (end > begin) {
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
  }
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace vornak::utils
