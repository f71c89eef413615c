#include "nodes/paths_and_props/node_path.hpp"

#include <cctype>

#include <fmt/format.h>

#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"

namespace vornak {
namespace {

bool allowedInPath(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '.' || c == '*' || c == '_';
}

// The leftmost character that a path may not hold, or the first "//"; empty when there is none.
// Every get and set normalises its path, so this is a plain scan rather than a regular
// expression.
std::string firstDisallowed(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!allowedInPath(text[i])) {
      return std::string(1, text[i]);
    }
    if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      return "//";
    }
  }
  return {};
}

std::string normalise(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }

  if (const auto disallowed = firstDisallowed(text); !disallowed.empty()) {
    QV_THROW(QVIllegalPathException(
        fmt::format("Path: '{}' is an illegal node path. '{}' is disallowed.", text, disallowed)));
  }

  if (text.empty() || (text.front() != '/' && text != "*")) {
    logging::debug() << "Paths should start with leading '/': " << text;
    text.insert(text.begin(), '/');
  }
  if (text.size() >= 2 && text.back() == '/') {
    logging::debug() << "Paths should not end with a trailing '/': " << text;
    text.pop_back();
  }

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
