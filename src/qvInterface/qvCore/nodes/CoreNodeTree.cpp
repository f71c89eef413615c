#include "qvInterface/qvCore/nodes/CoreNodeTree.hpp"

namespace vornak {

std::size_t getChunkCount(const CoreNodeTree& tree) {
  return tree.empty() ? 0 : tree.begin()->second->size();
}

void shiftChunks(const CoreNodeTree& tree) {
  for (const auto& [path, node] : tree) {
    node->shiftBuffer();
  }
}

void appendChunks(const CoreNodeTree& tree) {
  for (const auto& [path, node] : tree) {
    node->growBy(1);
  }
}

namespace {

// Walks the target along the source in path order; `beforeSource` handles a target entry that
// sorts before the next source path and returns the entry to continue with, `handle` is called
// with each source node and the target node of its path.
template <class BeforeSource, class Handle>
void mergeInto(const CoreNodeTree& source, CoreNodeTree& target, BeforeSource beforeSource,
               Handle handle) {
  auto t = target.begin();
  for (const auto& [path, node] : source) {
    while (t != target.end() && t->first < path) {
      t = beforeSource(t);
    }
    if (t == target.end() || t->first != path) {
      t = target.insert(path, node->copyEmpty()).first;
    }
    handle(node, t->second);
    ++t;
  }
}

}  // namespace

void copyTo(const CoreNodeTree& source, CoreNodeTree& target) {
  if (source.empty()) {
    return;
  }
  const std::size_t n = getChunkCount(source);
  mergeInto(
      source, target,
      [&](CoreNodeTree::iterator t) {
        t->second->growBy(n);
        return std::next(t);
      },
      [&](const std::shared_ptr<QvNode>& node, const std::shared_ptr<QvNode>& to) { node->copyTo(to, n); });
}

void transferTo(const CoreNodeTree& source, CoreNodeTree& target, std::size_t count) {
  mergeInto(
      source, target,
      [&](CoreNodeTree::iterator t) {
        if (t->second->empty()) {
          return target.erase(t);
        }
        t->second->growBy(count);
        return std::next(t);
      },
      [&](const std::shared_ptr<QvNode>& node, const std::shared_ptr<QvNode>& to) {
        node->transfer(to, count);
      });
}

}  // namespace vornak
