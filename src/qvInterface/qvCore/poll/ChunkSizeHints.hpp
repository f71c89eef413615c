#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "qvInterface/qvCore/CoreNodeTree.hpp"

namespace vornak::detail {

// How many values the newest chunk of each path held when the last poll ended. A stream polled
// again and again fills about as many each time, so a new node gets that room from the start
// instead of being moved to ever larger storage while its values arrive.
class ChunkSizeHints {
public:
  // 0 for a path not seen.
  std::size_t expected(const std::string& path) const;
  void remember(const CoreNodeTree& tree);
  void clear() noexcept { counts_.clear(); }
  void erase(const std::vector<std::string>& paths);

private:
  std::unordered_map<std::string, std::size_t> counts_;
};

}  // namespace vornak::detail
