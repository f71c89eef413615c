#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vornak {

// One node path, normalised once when it is made: lower case, only a-z, 0-9, "/", ".", "*"
// and "_", a leading "/" (the lone wildcard "*" excepted), no trailing "/", no "//", and dots
// only in the last component. Everything downstream relies on these rules.
class NodePath {
public:
  explicit NodePath(std::string text);
  explicit NodePath(const char* text);

  const std::string& string() const noexcept { return text_; }
  operator const std::string&() const noexcept { return text_; }

  friend bool operator<(const NodePath& a, const NodePath& b) noexcept { return a.text_ < b.text_; }
  friend bool operator==(const NodePath& a, const NodePath& b) noexcept = default;

private:
  std::string text_;
};

// The pieces of a comma-separated path expression; empty pieces are kept and become "/".
std::vector<std::string> splitPathExpression(const std::string& expression);
std::vector<NodePath> asNodePathsVector(const std::vector<std::string>& texts);

// A list of node paths in the order given (duplicates kept), with their joined text.
class NodePaths {
public:
  explicit NodePaths(std::vector<NodePath> paths);
  explicit NodePaths(const std::vector<std::string>& texts);
  explicit NodePaths(const std::string& expression);
  explicit NodePaths(const char* expression);
  explicit NodePaths(const NodePath& path);

  // The paths joined with ","; "/" for an empty list. Computed on first use and kept, since
  // the list never changes.
  const std::string& asString() const;
  const std::string& string() const { return asString(); }
  operator const std::string&() const { return asString(); }

  auto begin() const noexcept { return paths_.begin(); }
  auto end() const noexcept { return paths_.end(); }
  std::size_t size() const noexcept { return paths_.size(); }
  bool empty() const noexcept { return paths_.empty(); }

private:
  std::vector<NodePath> paths_;
  mutable std::optional<std::string> joined_;
};

}  // namespace vornak
