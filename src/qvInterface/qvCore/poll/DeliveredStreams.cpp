/*
 * Keeps, per path, the number of the last poll that handed over values; an entry goes when its
 * path falls idle or a new subscription covers it.
 */
#include "qvInterface/qvCore/poll/DeliveredStreams.hpp"

#include "nodes/paths_and_props/node_path_regex.hpp"
#include "qvInterface/qvCore/nodes/QvNode.hpp"
#include "qvInterface/qvCore/poll/IdlePaths.hpp"

namespace vornak::detail {

void DeliveredStreams::handOver(const CoreNodeTree& tree, std::uint64_t poll) {
  for (const auto& [path, node] : tree) {
    if (node && !node->emptyChunks()) {
      lastPoll_[path] = poll;
    }
  }
}

void DeliveredStreams::endPoll(std::uint64_t poll) {
  // With idlePolls at 8, a path last delivered in poll 3 survives the end of poll 10 and goes at
  // the end of poll 11.
  std::erase_if(lastPoll_, [poll](const auto& entry) { return idleSince(entry.second, poll); });
}

void DeliveredStreams::subscribed(const std::string& pattern) {
  if (lastPoll_.empty()) {
    return;
  }
  // The one pattern that starts without "/" names every node.
  if (pattern == "*") {
    clear();
    return;
  }
  const NodePathRegex covered(pattern);
  std::erase_if(lastPoll_, [&covered](const auto& entry) { return covered.match(entry.first); });
}

}  // namespace vornak::detail
