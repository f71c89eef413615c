#include "nodes/paths_and_props/json_string.hpp"

#include <optional>
#include <string_view>

namespace vornak {
namespace {

constexpr std::string_view blanks = " \t\r\n";

// Where the members of an object text lie: after its opening brace and before its closing
// one. Nothing for an object without members, and for a text that is no object at all.
struct Members {
  std::size_t begin;
  std::size_t end;
};

std::optional<Members> membersOf(const std::string& text) {
  const auto open = text.find_first_not_of(blanks);
  const auto close = text.find_last_not_of(blanks);
  if (open == std::string::npos || close <= open || text[open] != '{' || text[close] != '}') {
    return std::nullopt;
  }
  if (text.find_first_not_of(blanks, open + 1) == close) {
    return std::nullopt;
  }
  return Members{open + 1, close};
}

}  // namespace

JsonString& JsonString::operator+=(const JsonString& other) {
  const auto added = membersOf(other.text_);
  if (!added) {
    return *this;
  }
  const auto own = membersOf(text_);
  if (!own) {
    text_ = other.text_;
    return *this;
  }
  // The own members, a comma, then the other's members and its closing brace onwards.
  auto last = text_.find_last_not_of(blanks, own->end - 1);
  text_.erase(last + 1);
  text_ += ',';
  text_.append(other.text_, added->begin, std::string::npos);
  return *this;
}

}  // namespace vornak
