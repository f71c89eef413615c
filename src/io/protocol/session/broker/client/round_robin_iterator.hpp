#pragma once

#include <map>
#include <optional>
#include <utility>

namespace vornak::utils {

// Hands out the entries of an ordered map in turn, starting after the key it returned last, so
// that entries added or removed in between take their place in the rotation by key.
template <typename K, typename V>
class RoundRobinIterator {
public:
  using Map = std::map<K, V>;

  explicit RoundRobinIterator(Map& map) : map_(map) {}

  // The entry after the last returned key, wrapping around to the first; end() of an empty map.
  typename Map::iterator next() {
    if (map_.empty()) {
      return map_.end();
    }
    auto found = last_ ? map_.upper_bound(*last_) : map_.begin();
    if (found == map_.end()) {
      found = map_.begin();
    }
    last_ = found->first;
    return found;
  }

private:
  Map& map_;
  std::optional<K> last_;
};

}  // namespace vornak::utils
