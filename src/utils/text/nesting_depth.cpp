#include "utils/text/nesting_depth.hpp"

#include <algorithm>

namespace vornak {
namespace {

// The position after `closing` from `from` on, or the end of the text.
std::size_t skipPast(std::string_view text, std::size_t from, std::string_view closing) {
  const auto at = text.find(closing, from);
  return at == std::string_view::npos ? text.size() : at + closing.size();
}

}  // namespace

std::size_t xmlNestingDepth(std::string_view text) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  std::size_t at = 0;
  while ((at = text.find('<', at)) != std::string_view::npos) {
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("<!--")) {
      at = skipPast(text, at + 4, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      at = skipPast(text, at + 9, "]]>");
    } else if (rest.starts_with("<?")) {
      at = skipPast(text, at + 2, "?>");
    } else if (rest.starts_with("<!")) {
      at = skipPast(text, at + 2, ">");
    } else if (rest.starts_with("</")) {
      depth -= std::min<std::size_t>(depth, 1);
      at = skipPast(text, at + 2, ">");
    } else {
      // A start tag ends at the first ">" outside quotes; "/>" closes it at once.
      std::size_t end = at + 1;
      char quote = 0;
      for (; end < text.size(); ++end) {
        const char c = text[end];
        if (quote != 0) {
          quote = c == quote ? 0 : quote;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
      }
      // A parser descends for an empty element too.
      deepest = std::max(deepest, depth + 1);
      if (end >= text.size() || text[end - 1] != '/') {
        ++depth;
      }
      at = end + 1;
    }
  }
  return deepest;
}

}  // namespace vornak
