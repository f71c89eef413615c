#include "utils/text/nesting_depth.hpp"

#include <algorithm>

namespace vornak {
namespace {

// The position after `closing` from `from` on, or the end of the text.
std::size_t skipPast(std::string_view text, std::size_t from, std::string_view closing) {
  const auto at = text.find(closing, from);
  return at == std::string_view::npos ? text.size() : at + closing.size();
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

XmlShape xmlShape(std::string_view text) {
  XmlShape shape;
  std::size_t depth = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t markup = std::min(text.find('<', at), text.size());
    if (std::any_of(text.begin() + static_cast<std::ptrdiff_t>(at), text.begin() + static_cast<std::ptrdiff_t>(markup),
                    [](char c) { return !isBlank(c); })) {
      ++shape.nodes;
    }
    at = markup;
    if (at == text.size()) {
      break;
    }
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("<!--")) {
      ++shape.nodes;
      at = skipPast(text, at + 4, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      ++shape.nodes;
      at = skipPast(text, at + 9, "]]>");
    } else if (rest.starts_with("<?")) {
      ++shape.nodes;
      at = skipPast(text, at + 2, "?>");
    } else if (rest.starts_with("<!")) {
      ++shape.nodes;
      at = skipPast(text, at + 2, ">");
    } else if (rest.starts_with("</")) {
      depth -= std::min<std::size_t>(depth, 1);
      at = skipPast(text, at + 2, ">");
    } else {
      // A start tag ends at the first ">" outside an attribute's quoted value; "/>" closes it at
      // once. A quote opens a value only after "=" and blanks: anywhere else a parser takes it as
      // a character of a name, as in <'a>, and skipping to the next quote from there would
      // miss the elements that the parser then descends into.
      ++shape.nodes;
      bool attributes = false;
      bool valueNext = false;
      std::size_t end = at + 1;
      char quote = 0;
      for (; end < text.size(); ++end) {
        const char c = text[end];
        if (quote != 0) {
          quote = c == quote ? 0 : quote;
        } else if (valueNext && (c == '"' || c == '\'')) {
          quote = c;
          valueNext = false;
        } else if (c == '=') {
          shape.nodes += attributes ? 1 : 2;
          attributes = true;
          valueNext = true;
        } else if (c == '>') {
          break;
        } else if (!isBlank(c)) {
          valueNext = false;
        }
      }
      // A parser descends for an empty element too.
      shape.depth = std::max(shape.depth, depth + 1);
      if (end >= text.size() || text[end - 1] != '/') {
        ++depth;
      }
      at = end + 1;
    }
  }
  return shape;
}

std::size_t xmlNestingDepth(std::string_view text) { return xmlShape(text).depth; }

}  // namespace vornak
