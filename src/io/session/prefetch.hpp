#pragma once

#include <algorithm>
#include <cstddef>

namespace vornak {

// Asks for the first cache lines of bytes that will be read soon. A stream of small blocks is
// received megabytes at a time, so the block the decoder or the poll turns to next has left the
// cache since the socket wrote it; asked for while the one before is worked on, it is there when
// needed. The hardware's own prefetcher follows a block beyond its first lines, though not far
// enough ahead for a reader as quick as the poll's column writes, which ask for more (`atMost`).
inline void prefetchForRead(const void* bytes, std::size_t count, std::size_t atMost = 2048) noexcept {
  constexpr std::size_t line = 64;
  const auto* at = static_cast<const char*>(bytes);
  const std::size_t end = std::min(count, atMost);
  for (std::size_t offset = 0; offset < end; offset += line) {
    __builtin_prefetch(at + offset, 0, 3);
  }
}

}  // namespace vornak
