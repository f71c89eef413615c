#include "qvInterface/qvCore/commands/PollAndAppend.hpp"

#include <algorithm>
#include <cmath>

#include "qvInterface/qvCore/commands/PollToNodeTree.hpp"
#include "qvInterface/qvCore/commands/poll_functions.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "utils/interval_timer.hpp"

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

}  // namespace

std::chrono::steady_clock::time_point PollAndAppend::execute(ClientSession& session,
                                                             AsyncRequestsContainer& requests) {
  bool alignmentPending = hasFlag(flags_, PollFlags::ALIGN);
  auto timer = utils::makeStandAloneIntervalTimer(recordingInterval(recordingTimeS_));
  const auto timeout = std::chrono::milliseconds(std::max<int64_t>(timeoutMs_, 0));
  do {
    PollToNodeTree cycle(timeout, tree_, flags_, &requests);
    session.execute(cycle);
    // A node new to the tree is aligned with the others once, also without ALIGN.
    if (auto appended = cycle.appendedNode(); appended && (alignmentPending || appended->second)) {
      alignmentPending = !alignTimestamp(tree_);
    }
  } while (!timer.expiredAfterUpdate());
  return timer.lastUpdateTime();
}

}  // namespace vornak
