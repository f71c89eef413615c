#pragma once

#include <cstddef>
#include <cstdint>

namespace vornak {

// The records of one value block where the connection received them: `count` records in `size`
// bytes, possibly unaligned.
struct ReceivedBlock {
  const std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
  std::uint32_t count = 0;
};

}  // namespace vornak
