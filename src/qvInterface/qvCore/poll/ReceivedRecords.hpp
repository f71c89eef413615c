#pragma once

#include <cstddef>
#include <cstdint>

namespace vornak {

// The records of one polled value block where the connection received them, when it left them
// there instead of copying them into the event: the event then holds only the head (value type,
// count, path). The bytes may be unaligned; they stay valid until the connection polls again or
// is closed.
struct ReceivedRecords {
  const std::uint8_t* bytes = nullptr;
  std::size_t size = 0;

  bool held() const noexcept { return bytes != nullptr; }
};

}  // namespace vornak
