#include "qvInterface/qvCore/poll/ChunkSizeHints.hpp"

#include <algorithm>

#include "qvInterface/qvCore/nodes/QvNode.hpp"

namespace vornak::detail {

std::size_t ChunkSizeHints::expected(const std::string& path) const {
  auto found = counts_.find(path);
  if (found == counts_.end()) {
    return 0;
  }
  // A quarter more: a poll that receives a little more than the last one would otherwise
  // still move everything once, to storage twice as large.
  return found->second + found->second / 4;
}

void ChunkSizeHints::prepare(const std::string& path, QvNode& node) {
  const auto count = expected(path);
  if (auto kept = kept_.find(path); kept != kept_.end()) {
    // Only a node that nobody else can reach any more gives its storage away. That storage held
    // all of the last poll's values already; more room would be fresh storage again.
    const bool taken = kept->second.node.use_count() == 1;
    if (taken) {
      node.takeNewestChunkStorage(*kept->second.node);
      present_[path] = node.populateNewestChunk(count, kept->second.present);
    }
    kept_.erase(kept);
    if (taken) {
      return;
    }
  }
  present_.erase(path);
  if (count > 0) {
    node.reserveNewestChunk(count);
    present_[path] = count;
  }
}

void ChunkSizeHints::remember(const CoreNodeTree& tree) {
  ++polls_;
  for (const auto& [path, node] : tree) {
    if (!node) {
      continue;
    }
    const auto count = node->newestChunkValues();
    counts_[path] = count;
    if (count > 0) {
      const auto present = present_.find(path);
      kept_[path] = Kept{node, polls_, std::max(count, present == present_.end() ? 0 : present->second)};
    } else {
      kept_.erase(path);
    }
  }
  std::erase_if(kept_, [this](const auto& entry) { return polls_ - entry.second.poll > idlePolls; });
}

void ChunkSizeHints::clear() noexcept {
  counts_.clear();
  kept_.clear();
  present_.clear();
}

void ChunkSizeHints::erase(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    counts_.erase(path);
    kept_.erase(path);
    present_.erase(path);
  }
}

}  // namespace vornak::detail
