#pragma once

#include <cstdint>
#include <span>

#include "qvInterface/qvCore/nodes/ReceivedBlock.hpp"

namespace vornak {

// The records of polled value blocks where the connection received them, when it left them
// there instead of copying them into the event: the event then holds only the head (value type,
// path, and the first block's count). Either one block, or a run: blocks of one path and value
// type that followed each other in the stream, in their order. The bytes may be unaligned; they
// stay valid until the connection polls again or is closed.
struct ReceivedRecords {
  std::span<const ReceivedBlock> blocks;

  bool held() const noexcept { return !blocks.empty(); }
};

// What a poll may leave where the connection received it.
enum class Lending : std::uint8_t {
  // Nothing: the records are copied into the event.
  none,
  // The records of one block at a time.
  block,
  // A run of blocks, taken as one item, so that what a stream of small blocks costs per item
  // is paid once for many of them.
  run,
};

}  // namespace vornak
