#include "qvInterface/qvCore/poll/ChunkSizeHints.hpp"

#include <algorithm>

#include "qvInterface/qvCore/nodes/QvNode.hpp"

namespace vornak::detail {

std::size_t ChunkSizeHints::expected(const std::string& path) const {
  auto found = counts_.find(path);
  if (found == counts_.end()) {
    return 0;
  }
  const auto& values = found->second.values;
  const std::size_t largest = *std::max_element(values.begin(), values.end());
  // A quarter more: a poll that receives a little more than the recent ones would otherwise
  // still move everything once, to storage twice as large.
  return largest + largest / 4;
}

void ChunkSizeHints::prepare(const std::string& path, QvNode& node) {
  if (auto kept = kept_.find(path); kept != kept_.end()) {
    // Only a node that nobody else can reach any more gives its storage away. That storage held
    // all of the last poll's values already; more room would be fresh storage again.
    const bool taken = kept->second.node.use_count() == 1;
    if (taken) {
      node.takeNewestChunkStorage(*kept->second.node);
    }
    kept_.erase(kept);
    if (taken) {
      return;
    }
  }
  if (const auto count = expected(path); count > 0) {
    node.reserveNewestChunk(count);
  }
}

void ChunkSizeHints::remember(const CoreNodeTree& tree) {
  ++polls_;
  for (const auto& [path, node] : tree) {
    if (!node) {
      continue;
    }
    const auto count = node->newestChunkValues();
    auto& recent = counts_[path];
    recent.values[recent.next] = count;
    recent.next = (recent.next + 1) % recent.values.size();
    if (count > 0) {
      recent.lastPoll = polls_;
      kept_[path] = Kept{node, polls_};
    } else {
      kept_.erase(path);
    }
  }
  std::erase_if(kept_, [this](const auto& entry) { return polls_ - entry.second.poll > idlePolls; });
  // Nor are the counts of a path idle as long kept: a session that meets ever-new paths would
  // keep them all.
  std::erase_if(counts_, [this](const auto& entry) { return polls_ - entry.second.lastPoll > idlePolls; });
}

void ChunkSizeHints::clear() noexcept {
  counts_.clear();
  kept_.clear();
}

void ChunkSizeHints::erase(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    counts_.erase(path);
    kept_.erase(path);
  }
}

}  // namespace vornak::detail
