#pragma once

// A tree of node-path components that maps paths to per-path entries of any type and finds
// them component by component, optionally with "*" wildcards inside components.

#include <boost/container/flat_set.hpp>
#include <boost/range/adaptor/filtered.hpp>
#include <boost/range/adaptor/transformed.hpp>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "nodes/paths_and_props/tokens_vector.hpp"
#include "utils/null_mutex.hpp"
#include "utils/typed_value.hpp"

namespace vornak {

struct IncludeHiddenTag {};
struct MatchWildcardsTag {};
using IncludeHidden = utils::TypedValue<bool, IncludeHiddenTag>;
using MatchWildcards = utils::TypedValue<bool, MatchWildcardsTag>;

// The components of a node path, produced lazily: the maximal runs of characters other than
// "/", so leading, trailing and doubled slashes give no empty components.
class PathTokenRange {
public:
  class iterator {
  public:
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;

    iterator() = default;
    iterator(std::string_view rest) : rest_(rest) { settle(); }

    std::string_view operator*() const noexcept { return rest_.substr(0, length_); }
    iterator& operator++() noexcept {
      rest_.remove_prefix(length_);
      settle();
      return *this;
    }
    iterator operator++(int) noexcept {
      iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const iterator& a, const iterator& b) noexcept {
      return a.rest_.size() == b.rest_.size();
    }

  private:
    void settle() noexcept {
      const std::size_t start = rest_.find_first_not_of('/');
      rest_.remove_prefix(start == std::string_view::npos ? rest_.size() : start);
      length_ = std::min(rest_.find('/'), rest_.size());
    }

    std::string_view rest_;  // starts at the current component
    std::size_t length_ = 0;
  };

  PathTokenRange() = default;
  explicit PathTokenRange(std::string_view path) : begin_(path) {}
  PathTokenRange(iterator begin) : begin_(begin) {}

  iterator begin() const noexcept { return begin_; }
  iterator end() const noexcept { return iterator(); }
  bool empty() const noexcept { return begin_ == end(); }
  std::size_t size() const noexcept {
    return static_cast<std::size_t>(std::distance(begin(), end()));
  }

private:
  iterator begin_;
};

inline PathTokenRange tokenizePath(std::string_view path) { return PathTokenRange(path); }

// Splits off the first component: (first, rest). The range must not be empty.
inline std::pair<std::string_view, PathTokenRange> next(const PathTokenRange& tokens) {
  auto it = tokens.begin();
  const std::string_view first = *it;
  return {first, PathTokenRange(++it)};
}

namespace detail {
// Whether `token` matches `pattern`, where "*" stands for any run of characters (also none) and
// every other character for itself, byte for byte. Anchored at both ends.
bool wildcardMatch(std::string_view pattern, std::string_view token) noexcept;
}  // namespace detail

template <class T>
class PathIndexNode {
public:
  PathIndexNode(PathIndexNode* parent, std::uint32_t id, TokensVector tokens)
      : parent_(parent), id_(id), tokens_(std::move(tokens)) {}
  PathIndexNode(const PathIndexNode&) = delete;
  PathIndexNode& operator=(const PathIndexNode&) = delete;

  // Orders children by their own component, byte for byte, shorter first on a common prefix.
  struct LexicalOrder {
    using is_transparent = void;
    static std::string_view key(std::string_view token) noexcept { return token; }
    static std::string_view key(const std::unique_ptr<PathIndexNode>& node) noexcept {
      return node->token();
    }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept {
      return key(a) < key(b);  // char_traits<char> compares as unsigned bytes, as memcmp does
    }
  };
  using Children = boost::container::flat_set<std::unique_ptr<PathIndexNode>, LexicalOrder>;

  // The child for `token`: the existing one, or a new one with `id` (then inserted is true).
  std::pair<PathIndexNode&, bool> addChild(std::uint32_t id, std::string_view token) {
    if (auto found = children_.find(token); found != children_.end()) {
      return {**found, false};
    }
    auto child =
        std::make_unique<PathIndexNode>(this, id, TokensVector(tokens_, PathTokenView(token)));
    PathIndexNode& added = *child;
    children_.insert(std::move(child));
    return {added, true};
  }

  // A child for each of the components that has none yet, all inserted at once: one by one,
  // each insertion would move all the children after it. `drawId()` gives each new child its id.
  template <class DrawId>
  void addChildren(std::vector<std::string_view> tokens, DrawId&& drawId) {
    std::sort(tokens.begin(), tokens.end());  // byte for byte, as LexicalOrder
    tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
    std::vector<std::unique_ptr<PathIndexNode>> added;
    for (const std::string_view token : tokens) {
      if (children_.find(token) == children_.end()) {
        added.push_back(std::make_unique<PathIndexNode>(
            this, drawId(), TokensVector(tokens_, PathTokenView(token))));
      }
    }
    children_.insert(boost::container::ordered_unique_range, std::make_move_iterator(added.begin()),
                     std::make_move_iterator(added.end()));
  }

  // The child whose component is exactly `token`, hidden or not; null when there is none.
  PathIndexNode* child(std::string_view token) const noexcept {
    const auto found = children_.find(token);
    return found == children_.end() ? nullptr : found->get();
  }

  // The children in order, as node references; hidden ones only when asked for. Boost's range
  // adaptors rather than the standard views, which clang 14 cannot apply to a flat set.
  auto allChildren(IncludeHidden includeHidden) const {
    return boost::adaptors::filter(derefRange(), [show = includeHidden.get()](PathIndexNode& node) {
      return show || !node.hidden_;
    });
  }
  // Those of allChildren whose component matches the wildcard pattern; the pattern must
  // outlive the range.
  auto wildcardMatching(std::string_view pattern, IncludeHidden includeHidden) const {
    return boost::adaptors::filter(allChildren(includeHidden), [pattern](PathIndexNode& node) {
      return detail::wildcardMatch(pattern, node.token());
    });
  }
  auto derefRange() const {
    return boost::adaptors::transform(
        children_, [](const std::unique_ptr<PathIndexNode>& node) -> PathIndexNode& { return *node; });
  }

  // Removes the child (and its subtree); false when it is not a child of this node.
  bool removeChild(const PathIndexNode& node) {
    const auto found = children_.find(node.token());
    if (found == children_.end() || found->get() != &node) {
      return false;
    }
    children_.erase(found);
    return true;
  }

  // Removes the children (and their subtrees) for which `prune(child)` holds, in one pass: one
  // by one, each removal would move all the children after it.
  template <class Predicate>
  void removeChildrenIf(Predicate&& prune) {
    auto children = children_.extract_sequence();
    children.erase(std::remove_if(children.begin(), children.end(),
                                  [&prune](const std::unique_ptr<PathIndexNode>& child) {
                                    return prune(*child);
                                  }),
                   children.end());
    children_.adopt_sequence(boost::container::ordered_unique_range, std::move(children));
  }

  // For payloads that start empty and are filled in once the node exists.
  template <class... Args>
  T& emplaceData(Args&&... args) {
    data_ = T(std::forward<Args>(args)...);
    return data_;
  }

  T& data() noexcept { return data_; }
  const T& data() const noexcept { return data_; }
  PathIndexNode* parent() const noexcept { return parent_; }
  std::uint32_t id() const noexcept { return id_; }
  const TokensVector& tokens() const noexcept { return tokens_; }
  std::string_view token() const noexcept { return tokens_.lastToken().get(); }
  // Number of components from the root.
  std::size_t depth() const noexcept { return tokens_.size(); }
  // The components joined, each after a "/"; empty for the root.
  const std::string& path() const noexcept { return tokens_.asString(); }
  bool isHidden() const noexcept { return hidden_; }
  void setHidden(bool hidden) noexcept { hidden_ = hidden; }
  bool hasChildren() const noexcept { return !children_.empty(); }

private:
  PathIndexNode* parent_;
  Children children_;
  std::uint32_t id_;
  TokensVector tokens_;
  bool hidden_ = false;
  T data_{};
};

// Not thread-safe: an owner that shares an index between threads locks around every use.
template <class T>
class PathIndex {
public:
  using Node = PathIndexNode<T>;

  PathIndex() : root_(std::make_unique<Node>(nullptr, 0, TokensVector())) {}
  PathIndex(PathIndex&&) noexcept = default;
  PathIndex& operator=(PathIndex&&) noexcept = default;

  Node& root() noexcept { return *root_; }
  const Node& root() const noexcept { return *root_; }

  // The node of the path's last component, created with its ancestors where missing, and
  // whether that node is new. The empty path gives the root. Every component draws an id, also
  // one that exists already, so ids are unique but not consecutive.
  std::pair<Node&, bool> addPath(std::string_view path) {
    Node* node = root_.get();
    bool inserted = false;
    for (const std::string_view token : tokenizePath(path)) {
      std::uint32_t id;
      {
        std::lock_guard lock(mutex_);
        id = nextId_++;
      }
      auto [child, added] = node->addChild(id, token);
      node = &child;
      inserted = added;
    }
    return {*node, inserted};
  }

  // What `addPath` does for each of the paths, the last components of those that share a
  // parent added together (see `Node::addChildren`), for a list of thousands of new paths.
  void addPaths(const std::vector<std::string_view>& paths) {
    std::map<Node*, std::vector<std::string_view>> lastComponents;
    for (const std::string_view path : paths) {
      std::string_view last;
      for (const std::string_view token : tokenizePath(path)) {
        last = token;
      }
      if (last.empty()) {
        continue;  // the root
      }
      Node& parent =
          addPath(path.substr(0, static_cast<std::size_t>(last.data() - path.data()))).first;
      lastComponents[&parent].push_back(last);
    }
    for (auto& [parent, tokens] : lastComponents) {
      parent->addChildren(std::move(tokens), [this] {
        std::lock_guard lock(mutex_);
        return nextId_++;
      });
    }
  }

  // The node of exactly this path (no wildcards, hidden nodes included), or null.
  Node* find(std::string_view path) const {
    Node* found = nullptr;
    doFullMatch(
        *root_, path, [&found](Node& node) { found = &node; }, IncludeHidden(true),
        MatchWildcards(false));
    return found;
  }

  // Removes every node that the path matches with wildcards (hidden ones included), with its
  // subtree. `onErase` sees each removed node before it goes, children before their parent.
  template <class Function>
  void erase(std::string_view path, Function&& onErase) {
    std::vector<Node*> matches;
    doFullMatch(
        *root_, path, [&matches](Node& node) { matches.push_back(&node); }, IncludeHidden(true),
        MatchWildcards(true));
    // All matches lie at the same depth, so none is inside another's subtree.
    for (Node* node : matches) {
      visitSubtreeChildrenFirst(*node, onErase);
      node->parent()->removeChild(*node);
    }
  }
  void erase(std::string_view path) {
    erase(path, [](Node&) {});
  }

  // Calls `function` for every node below `start` that matches the path component by component
  // and lies as deep as the path has components.
  template <class Function>
  static void doFullMatch(const Node& start, std::string_view path, Function&& function,
                          IncludeHidden includeHidden, MatchWildcards matchWildcards) {
    const PathTokenRange tokens = tokenizePath(path);
    const std::size_t targetDepth = tokens.size();
    auto visitor = [&](Node& node) {
      if (node.depth() == targetDepth) {
        function(node);
      }
      return node.depth() < targetDepth;
    };
    doMatch(start, tokens, visitor, includeHidden, false, matchWildcards);
  }

  // Walks the candidates of each component in turn. The visitor sees each candidate; when it
  // answers with a bool, false stops the descent into that candidate.
  template <class Visitor>
  static void doMatch(const Node& node, const PathTokenRange& tokens, Visitor& visitor,
                      IncludeHidden includeHidden, bool matchAll, MatchWildcards matchWildcards) {
    if (tokens.empty()) {
      if (matchAll) {
        doMatchAll(node, visitor, includeHidden);
      }
      return;
    }
    // Named apart: a lambda may not capture a structured binding in clang 14.
    const auto split = next(tokens);
    const std::string_view token = split.first;
    const PathTokenRange& rest = split.second;
    auto descend = [&](Node& candidate) {
      if (answer(visitor, candidate)) {
        doMatch(candidate, rest, visitor, includeHidden, matchAll, matchWildcards);
      }
    };
    if (matchWildcards.get() && token.find('*') != std::string_view::npos) {
      for (Node& candidate : node.wildcardMatching(token, includeHidden)) {
        descend(candidate);
      }
    } else if (Node* candidate = node.child(token)) {
      descend(*candidate);
    }
  }

  // Every node below `node`, parents before their children.
  template <class Visitor>
  static void doMatchAll(const Node& node, Visitor& visitor, IncludeHidden includeHidden) {
    for (Node& child : node.allChildren(includeHidden)) {
      if (answer(visitor, child)) {
        doMatchAll(child, visitor, includeHidden);
      }
    }
  }

private:
  template <class Visitor>
  static bool answer(Visitor& visitor, Node& node) {
    if constexpr (std::is_same_v<std::invoke_result_t<Visitor&, Node&>, bool>) {
      return visitor(node);
    } else {
      visitor(node);
      return true;
    }
  }

  template <class Function>
  static void visitSubtreeChildrenFirst(Node& node, Function& function) {
    for (Node& child : node.derefRange()) {
      visitSubtreeChildrenFirst(child, function);
    }
    function(node);
  }

  utils::detail::NullMutex mutex_;
  std::uint32_t nextId_ = 0;
  std::unique_ptr<Node> root_;
};

}  // namespace vornak
