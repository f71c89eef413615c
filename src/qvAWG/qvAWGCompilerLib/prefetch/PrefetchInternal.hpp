#pragma once

// Arithmetic shared by the planner's passes. Wave and cache sizes are computed in 64 bits and
// saturate instead of wrapping, so a huge wave reads as "too large" rather than as a small
// number that happens to fit.

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "qvAWG/qvAWGCompilerLib/prefetch/Node.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/Waveform.hpp"

namespace vornak::prefetch {

// A value as an immediate operand: registers are 32 bits wide, and the sequencer wraps as the
// hardware does.
inline std::int32_t immediate(std::uint64_t value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

inline std::uint64_t addSaturated(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

inline std::uint64_t mulSaturated(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return a * b;
}

inline std::uint32_t toUint32Saturated(std::uint64_t value) {
  return value > std::numeric_limits<std::uint32_t>::max()
             ? std::numeric_limits<std::uint32_t>::max()
             : static_cast<std::uint32_t>(value);
}

// Bytes of the wave's aligned samples over all channels (0 for an empty wave).
inline std::uint64_t waveByteSize(const Waveform& wave) {
  const std::uint64_t bits = wave.deviceConstants ? wave.deviceConstants->sampleBits : 16;
  const std::uint64_t total =
      mulSaturated(mulSaturated(wave.signal.channels, wave.alignedLength()), bits);
  return total / 8 + (total % 8 != 0 ? 1 : 0);
}

// The tree walks keep their pending nodes on an explicit stack: programs are deep enough to
// overflow the call stack.
inline std::shared_ptr<Node> pop(std::vector<std::shared_ptr<Node>>& stack) {
  std::shared_ptr<Node> node = std::move(stack.back());
  stack.pop_back();
  return node;
}

inline void pushIf(std::vector<std::shared_ptr<Node>>& stack, const std::shared_ptr<Node>& node) {
  if (node) {
    stack.push_back(node);
  }
}

}  // namespace vornak::prefetch
