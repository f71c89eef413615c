#include "qvInterface/qvCore/poll/ChunkSizeHints.hpp"

#include "qvInterface/qvCore/QvNode.hpp"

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

void ChunkSizeHints::remember(const CoreNodeTree& tree) {
  for (const auto& [path, node] : tree) {
    if (node) {
      counts_[path] = node->newestChunkValues();
    }
  }
}

void ChunkSizeHints::erase(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    counts_.erase(path);
  }
}

}  // namespace vornak::detail
