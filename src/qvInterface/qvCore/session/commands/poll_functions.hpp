#pragma once

#include <cstdint>

#include "qvInterface/qvCore/nodes/CoreNodeTree.hpp"
#include "qvInterface/qvCore/poll/PollFlags.hpp"

namespace vornak {

class ClientSession;

namespace detail {
class AppendedValuesSink;
class DeliveredStreams;
}

// Everything the session receives during the recording time (seconds, 0 for one cycle), as a
// new tree without nodes that received no values. Each cycle waits at most `timeoutMs` for one
// item. A negative or NaN recording time throws Exception "Recording time must be positive.".
CoreNodeTree poll(ClientSession& session, double recordingTimeS, int64_t timeoutMs, PollFlags flags);
// The same, continuing the tree in `kept` (taken over). When a sample loss or another failure
// is raised, the tree polled so far (with the values of the item that showed a loss) is left in
// `kept` for the next poll, so that raising the failure loses no data. `sink`, when given, sees
// the values while they arrive (see PollAndAppend).
CoreNodeTree poll(ClientSession& session, double recordingTimeS, int64_t timeoutMs, PollFlags flags,
                  CoreNodeTree& kept, detail::AppendedValuesSink* sink = nullptr);
// The same into the caller's tree, which keeps what earlier cycles appended when a cycle fails.
void pollAndAppend(ClientSession& session, double recordingTimeS, int64_t timeoutMs, CoreNodeTree& tree,
                   PollFlags flags, detail::AppendedValuesSink* sink = nullptr);
// Cuts the fronts of all nodes to one common first time stamp; true when that succeeded.
bool alignTimestamp(const CoreNodeTree& tree);
// The same for the nodes of the streams that are not `delivered`; the others stay whole.
bool alignTimestamp(const CoreNodeTree& tree, const detail::DeliveredStreams& delivered);

}  // namespace vornak
