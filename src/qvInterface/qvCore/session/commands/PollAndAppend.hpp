#pragma once

#include <chrono>
#include <cstdint>

#include "qvInterface/qvCore/session/commands/ClientCommand.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeTree.hpp"
#include "qvInterface/qvCore/poll/PollFlags.hpp"

namespace vornak {

class AsyncRequestsContainer;
class ClientSession;

namespace detail {
class AppendedValuesSink;
class DeliveredStreams;
}

// Polls for a recording time, at least one cycle, and appends everything received to a tree.
// Each cycle waits at most the time-out for one item, so the poll lasts at most about the
// recording time plus one time-out; what is still queued then waits for the next poll.
// With ALIGN, the streams that begin in this poll are cut to a common first time stamp; streams
// that earlier polls delivered are never cut, and without ALIGN nothing is.
class PollAndAppend final : public VisitableClientCommand<PollAndAppend> {
public:
  // `tree` and `sink` must outlive the command; `sink`, when given, sees every node that
  // received values right after the cycle that appended them.
  PollAndAppend(double recordingTimeS, int64_t timeoutMs, CoreNodeTree& tree, PollFlags flags,
                detail::AppendedValuesSink* sink = nullptr)
      : recordingTimeS_(recordingTimeS), timeoutMs_(timeoutMs), tree_(tree), flags_(flags), sink_(sink) {}

  double duration() const noexcept { return recordingTimeS_; }
  int64_t timeout() const noexcept { return timeoutMs_; }
  PollFlags flags() const noexcept { return flags_; }
  const CoreNodeTree& tree() const noexcept { return tree_; }

  // The time of its last clock reading.
  std::chrono::steady_clock::time_point execute(ClientSession& session, AsyncRequestsContainer& requests,
                                                const detail::DeliveredStreams& delivered);

private:
  double recordingTimeS_;
  int64_t timeoutMs_;
  CoreNodeTree& tree_;
  PollFlags flags_;
  detail::AppendedValuesSink* sink_;
};

}  // namespace vornak
