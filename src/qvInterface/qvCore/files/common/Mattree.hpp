#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Exception.hpp"
#include "logging/logger.hpp"
#include "utils/numbers/alphanum_compare.hpp"

namespace vornak {

// One step of a walk through a `mattree`: element `index` of the field `key`. The same for
// every value type, so that the path splitter needs no template of its own.
struct MattreeKeyIndex {
  std::string key;
  std::uint64_t index = 0;

  bool operator==(const MattreeKeyIndex&) const = default;
};

// A tree of named fields in the manner of a nested structure: every node has a name, named
// fields that each hold an indexed array of subtrees, and an optional value. Flat node paths
// become nested structures through it. `T` is an owning pointer to a node
// (`std::shared_ptr<QvNode>` or `std::unique_ptr<QvNode>`); anything that tests for null and
// answers `empty()` through `->` serves.
//
// A node owns its fields' elements and its value. Elements are held by pointer and a node can
// be neither copied nor moved, so the parent pointers of a subtree stay valid for its life.
template <class T>
class mattree {
public:
  using keyind = MattreeKeyIndex;
  using keyindex = MattreeKeyIndex;
  using Steps = std::deque<keyindex>;
  using FieldList = std::vector<std::pair<std::string, std::uint64_t>>;

  // Natural order of field names (2 before 10). Names that natural order holds equal ("01"
  // and "1") are told apart byte-wise, so that distinct names never share a field.
  struct sortComp {
    bool operator()(const std::string& a, const std::string& b) const {
      const int order = alphanumCompare(a, b);
      return order != 0 ? order < 0 : a < b;
    }
  };

  // Named-field access to a cell field is refused. Only `markCell` sets the mark; `addchild`
  // clears it.
  static constexpr std::uint8_t kCellMark = 1;
  // Made by a lookup and not yet given a field or a value: reading it is refused.
  static constexpr std::uint8_t kNewBranchMark = 2;

  explicit mattree(std::string name, mattree* parent = nullptr)
      : name_(std::move(name)), parent_(parent) {}
  // Releases the subtree node by node: a deep tree would otherwise release each level inside
  // the release of the level above it.
  ~mattree();
  mattree(const mattree&) = delete;
  mattree& operator=(const mattree&) = delete;

  // Element `index` of field `name`; the field and any missing elements are created, and an
  // element created here carries the new-branch mark.
  mattree& operator()(const std::string& name, std::uint64_t index);
  // Walks `steps` from this node; this node itself for no steps.
  mattree& operator()(const Steps& steps);

  // Replaces field `name` by `count` fresh elements, with a warning when it held any.
  void addchild(const std::string& name, std::uint64_t count);
  // Brings field `name` to `count` elements, keeping the first ones; marks stay as they are.
  void resize(const std::string& name, std::uint64_t count);

  // (field name, element count) of every field, in natural order.
  FieldList children() const;
  // The stored value; refused for a new branch, a missing value and a node without chunks.
  const T& get_value() const;

  // Looks `steps` up, takes the new-branch marks off the node reached and the new branches
  // above it, and stores `node` there in place of any earlier value.
  mattree& store(const Steps& steps, T node);

  const std::string& name() const noexcept { return name_; }
  mattree* parent() const noexcept { return parent_; }
  std::uint8_t flags() const noexcept { return flags_; }
  void markCell() noexcept { flags_ |= kCellMark; }

  // Written directly by whoever stores at this node (see `store`).
  T value{};

private:
  using Elements = std::vector<std::unique_ptr<mattree>>;

  // This node, then each parent in turn, until one without the mark.
  void clearNewBranchMarks() noexcept;
  void append(Elements& elements, const std::string& name, std::uint64_t count);
  static constexpr const char* kMissingBranch =
      "Field does not exist. Access to a non-existent branch of the tree.";

  std::string name_;
  std::map<std::string, Elements, sortComp> fields_;
  std::uint8_t flags_ = 0;
  mattree* parent_;
};

template <class T>
mattree<T>::~mattree() {
  Elements pending;
  const auto take = [&pending](mattree& node) {
    for (auto& [name, elements] : node.fields_) {
      for (auto& element : elements) {
        pending.push_back(std::move(element));
      }
    }
    node.fields_.clear();
  };
  take(*this);
  while (!pending.empty()) {
    std::unique_ptr<mattree> node = std::move(pending.back());
    pending.pop_back();
    take(*node);
  }
}

template <class T>
mattree<T>& mattree<T>::operator()(const std::string& name, std::uint64_t index) {
  if (flags_ & kCellMark) {
    QV_THROW(Exception("Field access to a cell field. Field access is not allowed for cell fields."));
  }
  auto& elements = fields_[name];
  if (index < elements.size()) {
    return *elements[index];
  }
  // Growing to index + 1 elements must not wrap around to a resize that empties the field.
  if (index >= elements.max_size()) {
    throw std::length_error("mattree: element index " + std::to_string(index) + " of field " +
                            name + " is out of range");
  }
  if (elements.empty()) {
    addchild(name, index + 1);
  } else {
    resize(name, index + 1);
  }
  auto& created = *elements[index];
  created.flags_ = kNewBranchMark;
  return created;
}

template <class T>
mattree<T>& mattree<T>::operator()(const Steps& steps) {
  mattree* node = this;
  for (const auto& step : steps) {
    node = &(*node)(step.key, step.index);
  }
  return *node;
}

template <class T>
void mattree<T>::addchild(const std::string& name, std::uint64_t count) {
  clearNewBranchMarks();
  flags_ = 0;
  auto& elements = fields_[name];
  if (!elements.empty()) {
    logging::warning() << "MATTree: Field " << name
                       << " did already exist and was replaced by the new structure.";
    elements.clear();
  }
  append(elements, name, count);
}

template <class T>
void mattree<T>::resize(const std::string& name, std::uint64_t count) {
  auto& elements = fields_[name];
  if (count <= elements.size()) {
    elements.resize(count);
  } else {
    append(elements, name, count - elements.size());
  }
}

template <class T>
typename mattree<T>::FieldList mattree<T>::children() const {
  if (flags_ & kNewBranchMark) {
    QV_THROW(Exception(kMissingBranch));
  }
  FieldList list;
  list.reserve(fields_.size());
  for (const auto& [name, elements] : fields_) {
    list.emplace_back(name, elements.size());
  }
  return list;
}

template <class T>
const T& mattree<T>::get_value() const {
  if (flags_ & kNewBranchMark) {
    QV_THROW(Exception(kMissingBranch));
  }
  if (!value || value->empty()) {
    QV_THROW(Exception("Empty field. Tried to read from an empty field."));
  }
  return value;
}

template <class T>
mattree<T>& mattree<T>::store(const Steps& steps, T node) {
  auto& target = (*this)(steps);
  target.clearNewBranchMarks();
  target.value = std::move(node);
  return target;
}

template <class T>
void mattree<T>::clearNewBranchMarks() noexcept {
  for (mattree* node = this; node && (node->flags_ & kNewBranchMark); node = node->parent_) {
    node->flags_ &= static_cast<std::uint8_t>(~kNewBranchMark);
  }
}

template <class T>
void mattree<T>::append(Elements& elements, const std::string& name, std::uint64_t count) {
  // Grown as the vector grows by itself: fields filled one element at a time (a struct array of
  // many nodes) would be moved whole for each if every call reserved just what it adds.
  for (std::uint64_t i = 0; i < count; ++i) {
    elements.push_back(std::make_unique<mattree>(name, this));
  }
}

}  // namespace vornak
