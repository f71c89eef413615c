#include "utils/provided_pages.hpp"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

namespace vornak::utils {

void providePages(void* begin, std::size_t bytes) noexcept {
  if (bytes == 0) {
    return;
  }
  // A page that holds a byte of the range is the caller's to write, so it is mapped and
  // writable, and providing it changes nothing that its other bytes hold.
  static const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto first = reinterpret_cast<std::uintptr_t>(begin) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(begin) + bytes + page - 1) / page * page;
  madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
}

}  // namespace vornak::utils
