#include "qvInterface/qvCore/poll/PathIndex.hpp"

namespace vornak::detail {

bool wildcardMatch(std::string_view pattern, std::string_view token) noexcept {
  std::size_t p = 0;
  std::size_t t = 0;
  // Where to resume after the last "*": the pattern just behind it, and the token position
  // that the star's run currently ends at.
  std::size_t starPattern = std::string_view::npos;
  std::size_t starToken = 0;
  while (t < token.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      while (p < pattern.size() && pattern[p] == '*') {
        ++p;
      }
      starPattern = p;
      starToken = t;
    } else if (p < pattern.size() && pattern[p] == token[t]) {
      ++p;
      ++t;
    } else if (starPattern != std::string_view::npos) {
      p = starPattern;
      t = ++starToken;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

}  // namespace vornak::detail
