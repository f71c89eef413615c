/*
 * Cuts a node path at its slashes and turns the pieces into the steps of a tree walk, holding a
 * number back until the name it belongs to arrives.
 */
#include "qvInterface/qvCore/files/common/PathToBranch.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace vornak::detail {
namespace {

bool allDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::deque<MattreeKeyIndex> pathToBranchSteps(std::string_view path, bool indexNumbers,
                                              bool dotsToUnderscores) {
  std::deque<MattreeKeyIndex> steps;
  std::uint64_t pendingIndex = 0;
  bool indexPending = false;
  std::size_t start = 0;
  // The bound is inclusive because the last component sets start to size() + 1; an empty path
  // makes one pass, finds an empty component and yields no steps.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view component = path.substr(start, end - start);
    start = end + 1;
    if (component.empty()) {
      continue;
    }
    if (indexNumbers && allDigits(component)) {
      // std::stoull is the parser whose std::out_of_range callers see for numbers past 64 bits.
      pendingIndex = std::stoull(std::string(component));
      indexPending = true;
      continue;
    }
    std::string key(component);
    if (dotsToUnderscores) {
      std::replace(key.begin(), key.end(), '.', '_');
    }
    // With indexNumbers, "a/3/b" gives {a, 0} and {b, 3}, while "a/3" gives {a, 0} and, after the
    // loop, {value, 3}.
    steps.push_back({std::move(key), pendingIndex});
    pendingIndex = 0;
    indexPending = false;
  }
  if (indexPending) {
    steps.push_back({"value", pendingIndex});
  }
  return steps;
}

}  // namespace vornak::detail
