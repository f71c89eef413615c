#pragma once

#include <cstdint>

namespace vornak {

// The poll flag bits as callers pass them. Bits without a name are carried along unchanged and
// have no effect in the poll pipeline.
enum class PollFlags : std::uint32_t {
  DEFAULT = 0x0000,
  FILL = 0x0001,    // fill holes of lost samples
  ALIGN = 0x0002,   // align the fronts of all nodes of a tree to a common first time stamp
  THROW = 0x0004,   // raise ApiSampleLossException on a detected loss (with DETECT)
  DETECT = 0x0008,  // detect holes of lost samples
};

constexpr PollFlags toPollFlags(unsigned bits) noexcept { return static_cast<PollFlags>(bits); }

constexpr PollFlags operator|(PollFlags a, PollFlags b) noexcept {
  return static_cast<PollFlags>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}

// Whether every bit of `bit` is set in `flags`.
constexpr bool hasFlag(PollFlags flags, PollFlags bit) noexcept {
  return (static_cast<std::uint32_t>(flags) & static_cast<std::uint32_t>(bit)) ==
         static_cast<std::uint32_t>(bit);
}

}  // namespace vornak
