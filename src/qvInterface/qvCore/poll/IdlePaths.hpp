#pragma once

#include <cstdint>

namespace vornak::detail {

// The poll layer keeps state per path from poll to poll (event processors, loss detection, the
// room recent polls needed) only for paths that bring values: a path that brought nothing in
// this many polls of its session in a row loses it, so that a session that meets ever-new paths
// holds the state of its recent ones only.
inline constexpr std::uint64_t idlePolls = 8;

// Whether a path last seen in poll `lastPoll` has been idle long enough, at the end of `poll`.
constexpr bool idleSince(std::uint64_t lastPoll, std::uint64_t poll) noexcept {
  return poll >= lastPoll + idlePolls;
}

}  // namespace vornak::detail
