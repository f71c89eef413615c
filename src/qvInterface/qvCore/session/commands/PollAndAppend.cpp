#include "qvInterface/qvCore/session/commands/PollAndAppend.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <ctime>
#include <optional>

#include "qvInterface/qvCore/poll/AppendedValuesSink.hpp"
#include "qvInterface/qvCore/poll/DeliveredStreams.hpp"
#include "qvInterface/qvCore/session/commands/PollToNodeTree.hpp"
#include "qvInterface/qvCore/session/commands/poll_functions.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"

namespace vornak {

namespace {

// A recording time of more than a century is taken as a century: a steady-clock point so far
// ahead cannot be represented. Negative and NaN times record nothing beyond one cycle.
std::chrono::nanoseconds recordingInterval(double seconds) {
  constexpr double longest = 100.0 * 365 * 24 * 3600;
  if (!(seconds > 0)) {
    return std::chrono::nanoseconds(0);
  }
  return std::chrono::nanoseconds(static_cast<int64_t>(std::min(seconds, longest) * 1e9));
}

using Clock = std::chrono::steady_clock;

// The values of the newest chunks of the tree's nodes, all of which an alignment may cut.
std::size_t newestValues(const CoreNodeTree& tree) {
  std::size_t values = 0;
  for (const auto& [path, node] : tree) {
    if (node) {
      values += node->newestChunkValues();
    }
  }
  return values;
}

// Whether a recording that ends at `end` is over; if so, `now` is the reading that says so.
// It is asked after every polled block, millions of times a second for small blocks, and the
// steady clock costs tens of nanoseconds a reading. The coarse clock, the same clock as of its
// last tick, costs a fraction of that: while it reads more than a few ticks before `end`, the
// recording cannot be over, and only the cycles near the end read the steady clock.
bool recordingOver(Clock::time_point end, Clock::time_point& now) {
  using Margin = std::optional<std::chrono::nanoseconds>;
  static const Margin margin = []() -> Margin {
    timespec tick{};
    if (::clock_getres(CLOCK_MONOTONIC_COARSE, &tick) != 0) {
      return std::nullopt;
    }
    return 4 * (std::chrono::seconds(tick.tv_sec) + std::chrono::nanoseconds(tick.tv_nsec));
  }();
  timespec coarse{};
  if (margin && ::clock_gettime(CLOCK_MONOTONIC_COARSE, &coarse) == 0) {
    const Clock::time_point lagging(std::chrono::seconds(coarse.tv_sec) +
                                    std::chrono::nanoseconds(coarse.tv_nsec));
    if (end - lagging > *margin) {
      return false;
    }
  }
  now = Clock::now();
  return end < now;
}

}  // namespace

std::chrono::steady_clock::time_point PollAndAppend::execute(ClientSession& session, AsyncRequestsContainer& requests,
                                                             const detail::DeliveredStreams& delivered) {
  const bool align = hasFlag(flags_, PollFlags::ALIGN);
  bool alignmentPending = align;
  Clock::time_point now = Clock::now();
  const Clock::time_point end = now + recordingInterval(recordingTimeS_);
  const auto timeout = std::chrono::milliseconds(std::max<int64_t>(timeoutMs_, 0));
  do {
    PollToNodeTree cycle(timeout, tree_, flags_, &requests, sink_);
    session.execute(cycle);
    if (auto appended = cycle.appendedNode()) {
      // Only values of a beginning stream can move the common front: those of a delivered one
      // follow values the caller already has.
      if (align && (alignmentPending || appended->second) && !delivered.contains(appended->first->first)) {
        const std::size_t before = sink_ != nullptr ? newestValues(tree_) : 0;
        alignmentPending = !alignTimestamp(tree_, delivered);
        // Only a cut front moves values; an alignment still pending cuts nothing, cycle after
        // cycle, and must not have every value read again each time.
        if (sink_ != nullptr && newestValues(tree_) != before) {
          sink_->rewritten();
        }
      }
      if (sink_ != nullptr && appended->first->second) {
        sink_->appended(appended->first->first, *appended->first->second);
      }
    }
  } while (!recordingOver(end, now));
  return now;
}

}  // namespace vornak
