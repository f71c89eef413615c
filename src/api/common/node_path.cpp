/*
 * Turns caller text into normalised node paths and joins lists of them back into one
 * comma-separated expression. An expression is split before its pieces are checked, since a comma
 * inside a single path is refused.
 */
#include "api/common/node_path.hpp"

#include <cctype>
#include <regex>

#include <fmt/format.h>

#include "logging/log_record.hpp"
#include "qvInterface/qvCore/Exception.hpp"

namespace vornak {
namespace {

// Matches one character outside the permitted set, or a double slash. Upper case is not in the
// set, so the text must be lowercased before the search.
const std::regex& disallowedPattern() {
  static const std::regex pattern{R"([^a-z0-9\/\.\*_]|//)", std::regex::ECMAScript};
  return pattern;
}

// For example, "DEV1/Demods/" becomes "/dev1/demods".
std::string normalise(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }

  std::smatch match;
  if (std::regex_search(text, match, disallowedPattern())) {
    QV_THROW(QVIllegalPathException(
        fmt::format("Path: '{}' is an illegal node path. '{}' is disallowed.", text, match.str())));
  }

  // Empty text becomes "/", while a lone "*" keeps its form.
  if (text.empty() || (text.front() != '/' && text != "*")) {
    logging::debug() << "Paths should start with leading '/': " << text;
    text.insert(text.begin(), '/');
  }
  // The size check keeps the root path "/" from being cut to nothing.
  if (text.size() >= 2 && text.back() == '/') {
    logging::debug() << "Paths should not end with a trailing '/': " << text;
    text.pop_back();
  }

  // Looking from the first dot is enough: "/a/b.c" passes, "/a.b/c" is refused.
  auto dot = text.find('.');
  if (dot != std::string::npos && text.find('/', dot) != std::string::npos) {
    QV_THROW(QVIllegalPathException(fmt::format(
        "Path: '{}' is an illegal node path: Dots are only allowed in leaf nodes", text)));
  }
  return text;
}

}  // namespace

NodePath::NodePath(std::string text) : text_(normalise(std::move(text))) {}
NodePath::NodePath(const char* text) : NodePath(std::string(text)) {}

// Keeps empty pieces: "a,,b" gives three, and the middle one later normalises to "/". An empty
// expression gives one empty piece, not an empty list.
std::vector<std::string> splitPathExpression(const std::string& expression) {
  std::vector<std::string> pieces;
  std::string::size_type start = 0;
  for (;;) {
    auto comma = expression.find(',', start);
    if (comma == std::string::npos) {
      pieces.push_back(expression.substr(start));
      return pieces;
    }
    pieces.push_back(expression.substr(start, comma - start));
    start = comma + 1;
  }
}

std::vector<NodePath> asNodePathsVector(const std::vector<std::string>& texts) {
  std::vector<NodePath> paths;
  paths.reserve(texts.size());
  for (const auto& text : texts) {
    paths.emplace_back(text);
  }
  return paths;
}

NodePaths::NodePaths(std::vector<NodePath> paths) : paths_(std::move(paths)) {}
NodePaths::NodePaths(const std::vector<std::string>& texts) : paths_(asNodePathsVector(texts)) {}
NodePaths::NodePaths(const std::string& expression)
    : paths_(asNodePathsVector(splitPathExpression(expression))) {}
NodePaths::NodePaths(const char* expression) : NodePaths(std::string(expression)) {}
NodePaths::NodePaths(const NodePath& path) : paths_{path} {}

// Joins on the first call and returns the kept text afterwards. An empty list reads as "/", just
// like a list holding only the root.
const std::string& NodePaths::asString() const {
  if (!joined_) {
    if (paths_.empty()) {
      joined_ = "/";
    } else {
      std::string text = paths_.front().string();
      for (auto it = paths_.begin() + 1; it != paths_.end(); ++it) {
        text += ',';
        text += it->string();
      }
      joined_ = std::move(text);
    }
  }
  return *joined_;
}

}  // namespace vornak
