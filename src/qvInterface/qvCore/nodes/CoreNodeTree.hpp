#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "qvInterface/qvCore/nodes/QvNode.hpp"

namespace vornak {

// Nodes by path, iterated in byte-wise path order. An entry made by operator[] holds an empty
// pointer until one is assigned.
class CoreNodeTree {
public:
  using Map = std::map<std::string, std::shared_ptr<QvNode>>;
  using iterator = Map::iterator;
  using const_iterator = Map::const_iterator;
  using value_type = Map::value_type;

  iterator begin() noexcept { return nodes_.begin(); }
  iterator end() noexcept { return nodes_.end(); }
  const_iterator begin() const noexcept { return nodes_.begin(); }
  const_iterator end() const noexcept { return nodes_.end(); }

  bool empty() const noexcept { return nodes_.empty(); }
  std::size_t size() const noexcept { return nodes_.size(); }

  std::shared_ptr<QvNode>& operator[](const std::string& path) { return nodes_[path]; }
  // Throws std::out_of_range for an absent path.
  const std::shared_ptr<QvNode>& at(const std::string& path) const { return nodes_.at(path); }
  iterator find(const std::string& path) { return nodes_.find(path); }
  const_iterator find(const std::string& path) const { return nodes_.find(path); }
  bool contains(const std::string& path) const { return nodes_.contains(path); }

  // An entry already present is kept, not replaced.
  std::pair<iterator, bool> insert(const std::string& path, const std::shared_ptr<QvNode>& node) {
    return nodes_.emplace(path, node);
  }
  std::pair<iterator, bool> insert(std::pair<std::string, std::shared_ptr<QvNode>> entry) {
    return nodes_.insert(std::move(entry));
  }

  iterator erase(iterator position) { return nodes_.erase(position); }
  std::size_t erase(const std::string& path) { return nodes_.erase(path); }
  void clear() noexcept { nodes_.clear(); }
  void swap(CoreNodeTree& other) noexcept { nodes_.swap(other.nodes_); }

private:
  Map nodes_;
};

// Chunk count of the first node in path order; 0 for an empty tree.
std::size_t getChunkCount(const CoreNodeTree& tree);
// Rotates the chunk ring of every node by one (shiftBuffer), in path order.
void shiftChunks(const CoreNodeTree& tree);
// Gives every node one new empty chunk, in path order.
void appendChunks(const CoreNodeTree& tree);
// Appends copies of the chunks of every source node to the target node of its path, made as an
// empty copy where the target lacks the path. Target nodes before a source path that the
// source lacks grow by the source's chunk count, so that the tree keeps one count.
void copyTo(const CoreNodeTree& source, CoreNodeTree& target);
// Hands `count` chunks of every source node to the target node of its path, made as an empty
// copy where the target lacks the path. Target nodes before a source path that the source
// lacks grow by `count`, or are dropped when they hold no chunk.
void transferTo(const CoreNodeTree& source, CoreNodeTree& target, std::size_t count);

}  // namespace vornak
