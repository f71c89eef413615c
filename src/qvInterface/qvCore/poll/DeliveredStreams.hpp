#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "qvInterface/qvCore/nodes/CoreNodeTree.hpp"

namespace vornak::detail {

// The streams of a session whose values its polls have handed over. A poll that aligns fronts
// (ALIGN) cuts only streams that begin in it: one the caller already holds values of goes on
// with its next sample, so that no value that arrived is lost at the boundary between two polls.
// A subscription makes the streams it covers begin anew, to be aligned by the poll that first
// brings them. A stream that brought nothing in `idlePolls` polls is forgotten, as the rest of
// its path's poll state is.
class DeliveredStreams {
public:
  bool contains(const std::string& path) const { return lastPoll_.contains(path); }
  // Poll `poll` has handed over the tree: its paths that hold values are delivered.
  void handOver(const CoreNodeTree& tree, std::uint64_t poll);
  // Poll `poll` has ended: streams idle long enough are forgotten.
  void endPoll(std::uint64_t poll);
  // A subscription of `pattern` (a normalised node path, wildcards allowed).
  void subscribed(const std::string& pattern);
  void clear() noexcept { lastPoll_.clear(); }
  std::size_t paths() const noexcept { return lastPoll_.size(); }

private:
  // The last poll that handed over values of the path.
  std::unordered_map<std::string, std::uint64_t> lastPoll_;
};

}  // namespace vornak::detail
