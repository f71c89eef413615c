#pragma once

#include <chrono>
#include <optional>
#include <utility>

#include "qvInterface/qvCore/session/commands/ClientCommand.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeTree.hpp"
#include "qvInterface/qvCore/poll/PollFlags.hpp"
#include "qvTypes.h"

namespace vornak {

class AsyncRequestsContainer;
class ClientSession;
class TimestampManager;

namespace detail {
class AppendedValuesSink;
class ChunkSizeHints;
class MissingSampleHandler;
class SessionPollNodeData;
}

// Marks the newest chunk of the node as following values that were lost on the way (dropped
// unpolled by the connection); a node without chunks is left as it is.
void markSampleLoss(QvNode& node);

// One cycle of a poll: at most one item of node data, checked for sample loss and appended to
// the tree (as a new node when the tree has none for its path).
class PollToNodeTree final : public VisitableClientCommand<PollToNodeTree> {
public:
  // The tree entry that received data, and whether this cycle created it.
  using AppendedNode = std::pair<CoreNodeTree::iterator, bool>;

  // `tree`, `requests` and `sink` must outlive the command; without requests, replies to tagged
  // requests are not checked. `sink`, when given, may keep the values of the nodes the cycle
  // makes (AppendedValuesSink::keepValues).
  PollToNodeTree(std::chrono::milliseconds timeout, CoreNodeTree& tree, PollFlags flags,
                 AsyncRequestsContainer* requests, detail::AppendedValuesSink* sink = nullptr)
      : timeout_(timeout), tree_(tree), flags_(flags), requests_(requests), sink_(sink) {}

  // Empty after a cycle that received nothing.
  std::optional<AppendedNode> appendedNode() const { return appended_; }

  // A node new to the tree keeps its values in the sink's store, or starts with the storage and
  // room `hints` provide for its path.
  // An item whose node cannot be made because its device's time base cannot be read goes back
  // to `source` for the next cycle, and the failure is raised.
  void execute(ClientSession& session, QVAPIVersion_enum apiLevel, TimestampManager& timestamps,
               detail::MissingSampleHandler& missingSamples, detail::ChunkSizeHints& hints,
               detail::SessionPollNodeData& source);

private:
  std::chrono::milliseconds timeout_;
  CoreNodeTree& tree_;
  PollFlags flags_;
  AsyncRequestsContainer* requests_;
  detail::AppendedValuesSink* sink_;
  std::optional<AppendedNode> appended_;
};

}  // namespace vornak
