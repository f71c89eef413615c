#include "qvInterface/qvCore/CoreNodeTree.hpp"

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

}  // namespace vornak
