#pragma once

// The paths of a received value list: its values grouped by path, each path asked once whether
// it is accepted. The fair queue cuts a list by these groups; the reading of a list into records
// writes each value into its group's records.

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <capnp/blob.h>

#include "io/protocol/session/broker/client/fair_queue.hpp"
#include "io/protocol/session/capnp/client/api_deserialization.hpp"

namespace vornak::detail {

// Whether two paths are the same text. Paths are short and compared once per value, so a word
// at a time inline rather than through a call; the last word may overlap the one before.
inline bool samePath(std::string_view a, std::string_view b) noexcept {
  const std::size_t size = a.size();
  if (size != b.size()) {
    return false;
  }
  if (size < sizeof(std::uint64_t)) {
    return a == b;
  }
  auto wordAt = [](const char* text) {
    std::uint64_t word;
    std::memcpy(&word, text, sizeof word);
    return word;
  };
  for (std::size_t i = 0; i + sizeof(std::uint64_t) < size; i += sizeof(std::uint64_t)) {
    if (wordAt(a.data() + i) != wordAt(b.data() + i)) {
      return false;
    }
  }
  const std::size_t last = size - sizeof(std::uint64_t);
  return wordAt(a.data() + last) == wordAt(b.data() + last);
}

// Sorts the values of a list by path, each path asked once whether it is accepted, and counts
// the values of refused paths. An accepted path too long for an event is not accepted either,
// but marked apart: its values are the session's to drop, not the subscription's to refuse.
// Values of one path keep their order. The paths refer into the list, which outlives the
// groups.
class PathGroups {
public:
  struct Group {
    std::string_view path;
    bool accepted;
    std::uint32_t count = 0;
    // The group's values, when the list is read as records, and where in their words the next
    // value goes and the room ends: the words are set as the values come, not sized first.
    std::shared_ptr<ValueRecords> records;
    std::uint64_t* next = nullptr;
    std::uint64_t* limit = nullptr;
    bool tooLong = false;
  };

  explicit PathGroups(const std::function<bool(std::string_view)>& accepts) : accepts_(accepts) {}

  // The next value's path; its group.
  Group& note(capnp::Text::Reader text) {
    const std::string_view path(text.begin(), text.size());
    // A value's path is most often the one before it, or the one before that where two paths
    // alternate, else one of the few the list holds.
    std::uint32_t group = last_;
    if (groups_.empty() || !samePath(groups_[last_].path, path)) {
      if (beforeLast_ != last_ && samePath(groups_[beforeLast_].path, path)) {
        group = beforeLast_;
      } else {
        group = find(path);
      }
      beforeLast_ = last_;
      last_ = group;
    }
    auto& found = groups_[group];
    ++found.count;
    if (!found.accepted && !found.tooLong) {
      ++refused_.count;
    }
    return found;
  }

  // The next value's path, its place noted for `sortByGroup`.
  void noteInOrder(capnp::Text::Reader text) {
    note(text);
    groupOf_.push_back(last_);
  }
  // The next value is left out of every group.
  void skipInOrder() {
    groupOf_.push_back(skipped);
    skipping_ = true;
  }

  [[gnu::noinline]] void restart() {
    groups_.clear();
    groupOf_.clear();
    byPath_.clear();
    refused_ = {};
    last_ = 0;
    beforeLast_ = 0;
    skipping_ = false;
  }

  std::vector<Group>& groups() noexcept { return groups_; }
  FairQueue::Refused& refused() noexcept { return refused_; }
  // Whether the list is all of one accepted path, so that its copy needs no cutting.
  bool whole() const noexcept { return groups_.size() == 1 && groups_[0].accepted && !skipping_; }

  // The indices of the values noted in order, of each group in order, group after group, and
  // where the indices of each group start (one more entry than groups, the last the end).
  void sortByGroup(std::vector<std::uint32_t>& order, std::vector<std::uint32_t>& starts) const {
    starts.assign(groups_.size() + 1, 0);
    for (std::size_t g = 0; g < groups_.size(); ++g) {
      starts[g + 1] = starts[g] + groups_[g].count;
    }
    order.resize(starts.back());
    std::vector<std::uint32_t> next(starts.begin(), starts.end() - 1);
    for (std::uint32_t i = 0; i < groupOf_.size(); ++i) {
      if (groupOf_[i] != skipped) {
        order[next[groupOf_[i]]++] = i;
      }
    }
  }

private:
  // Lists of many paths are looked up by hash; a few are compared one by one.
  static constexpr std::size_t comparedPaths = 8;
  static constexpr std::uint32_t skipped = ~std::uint32_t{0};

  [[gnu::noinline]] std::uint32_t find(std::string_view path) {
    if (byPath_.empty()) {
      for (std::uint32_t g = 0; g < groups_.size(); ++g) {
        if (groups_[g].path == path) {
          return g;
        }
      }
    } else if (const auto found = byPath_.find(path); found != byPath_.end()) {
      return found->second;
    }
    const auto group = static_cast<std::uint32_t>(groups_.size());
    const bool within = accepts_(path);
    const bool tooLong = within && path.size() > maxEventPathBytes;
    groups_.push_back(Group{path, within && !tooLong, 0, nullptr});
    groups_.back().tooLong = tooLong;
    if (!within && refused_.count == 0) {
      refused_.example = path;
    }
    if (!byPath_.empty()) {
      byPath_.emplace(path, group);
    } else if (groups_.size() > comparedPaths) {
      for (std::uint32_t g = 0; g < groups_.size(); ++g) {
        byPath_.emplace(groups_[g].path, g);
      }
    }
    return group;
  }

  const std::function<bool(std::string_view)>& accepts_;
  std::vector<Group> groups_;
  std::vector<std::uint32_t> groupOf_;
  std::unordered_map<std::string_view, std::uint32_t> byPath_;
  FairQueue::Refused refused_;
  // The groups of the last value and of the last value of another path.
  std::uint32_t last_ = 0;
  std::uint32_t beforeLast_ = 0;
  bool skipping_ = false;
};

// A received list read into the copies of its accepted paths, not yet queued. Its paths
// refer into the list, or into the copy it keeps.
struct ReadList final : FairQueue::Read {
  explicit ReadList(std::function<bool(std::string_view)> accepts)
      : accepts(std::move(accepts)), paths(this->accepts) {}
  ReadList(const ReadList&) = delete;
  ReadList& operator=(const ReadList&) = delete;

  std::function<bool(std::string_view)> accepts;
  PathGroups paths;
  std::vector<ValueBatch> batches;
  std::shared_ptr<CountingMessageBuilder> whole;
  // The path of each value that no poll could hand out.
  std::vector<std::string_view> undeliverable;
};

}  // namespace vornak::detail
