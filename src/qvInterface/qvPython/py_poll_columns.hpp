#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "py_array_memory.hpp"
#include "py_sample_fields.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/poll/AppendedValuesSink.hpp"

namespace vornak::python {

// How many values each path's recent polls held, kept from poll to poll so that the next poll's
// columns start with room for them. The largest of them counts: the lengths of a stream's polls
// wander with the machine's load, and a poll sized by a shorter last one would outgrow its
// columns and move them to fresh memory, twice as large, in the middle of the poll.
class ColumnSizes {
public:
  // The most values one of the path's last `recentPolls` polls that brought any held.
  std::size_t recent(const std::string& path) const;
  void remember(const std::string& path, std::size_t values);
  void clear();

  static constexpr std::size_t recentPolls = 8;

private:
  struct Recent {
    std::array<std::size_t, recentPolls> values{};
    std::size_t next = 0;
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Recent> sizes_;
};

// The arrays of one poll's result, filled while the poll receives. A long poll would otherwise
// read every value back from its node once the recording time is over, from memory rather than
// from the cache, and leave the connection unread meanwhile, so that the server's stream stalls
// for a good part of every poll. Here each block of samples goes into one column per field right
// after it is appended to its node, between two reads of the connection; the conversion then
// only wraps the columns as the arrays of the result. Columns are memory of the poll arrays'
// pool (ArrayMemory), reused from poll to poll.
//
// Only streams of samples whose fields become one array each are filled so. The node stays what
// the result is made from: values the columns do not hold yet are written at the conversion, and
// values that changed in the node after they were written (see `rewritten`) are written again.
class PollColumns final : public vornak::detail::AppendedValuesSink {
public:
  static constexpr std::size_t maxFields = 10;
  // What the columns of a sample type are and how a node of that type is read.
  struct Kind {
    std::size_t fields;
    std::array<std::size_t, maxFields> elementSizes;
    // The largest element size, the bytes of one sample over all columns, and the columns in
    // order of element size, largest first (ties in field order).
    std::size_t widest;
    std::size_t rowBytes;
    std::array<std::size_t, maxFields> widestFirst;
    // Whether a node is of this kind, which no node changes; asked once a node and poll.
    bool (*holds)(const QvNode& node);
    // The vector of values of the newest chunk of a node of this kind; null while it has none.
    // Asked for every block, so it does not look the node's type up again.
    const void* (*newest)(const QvNode& node);
    std::size_t (*count)(const void* values);
    void (*write)(const void* values, std::size_t from, std::size_t to, void* const* columns);
    // As `write`, around the cache (writeColumnsAroundCache), for columns larger than it.
    void (*writeAroundCache)(const void* values, std::size_t from, std::size_t to, void* const* columns);
  };

  // The columns of one path.
  class Filled {
  public:
    Filled(ArrayMemory& memory, std::string path, const QvNode& node, const Kind* kind)
        : memory_(memory), path_(std::move(path)), node_(&node), kind_(kind) {}
    ~Filled();
    Filled(const Filled&) = delete;
    Filled& operator=(const Filled&) = delete;

    // Hands column `index` to the next array made on this thread (ArrayMemory::adopt).
    void adopt(std::size_t index);
    // The array made after `adopt` got `data`: the column itself, which the array owns from now
    // on, or other memory, which is given the column's first `bytes`.
    void adopted(std::size_t index, void* data, std::size_t bytes);

  private:
    friend class PollColumns;
    // Writes what the columns do not hold yet of the node's newest chunk, once that is at least
    // `atLeast` values; `receiving` while the poll still receives.
    void update(std::size_t atLeast = 1, bool receiving = false);
    // Room for `values` values in every column; the first room a poll takes is for the most
    // values of the path's recent polls, `recent`, and a quarter more.
    void reserve(std::size_t values, std::size_t recent);

    ArrayMemory& memory_;
    std::string path_;
    const QvNode* node_;
    const Kind* kind_;  // null for a node whose values are not written into columns
    const void* values_ = nullptr;
    std::size_t count_ = 0;  // values written
    std::size_t capacity_ = 0;
    std::size_t provided_ = 0;  // values whose pages every column has in memory already
    std::size_t received_ = 0;  // the most values the node held
    std::array<void*, maxFields> columns_{};
  };

  // `memory` and `sizes` must outlive the columns.
  PollColumns(ArrayMemory& memory, ColumnSizes& sizes) : memory_(memory), sizes_(sizes) {}
  // Gives back the columns that no array took, and remembers how many values each path held.
  ~PollColumns() override;
  PollColumns(const PollColumns&) = delete;
  PollColumns& operator=(const PollColumns&) = delete;

  void appended(const std::string& path, const QvNode& node) override;
  void rewritten() override;

  // Values appended to a node wait until this many are to be written: small blocks are written
  // several at a time, still in the cache from their append, with whole cache lines of every
  // column and one call for them all. The conversion writes what still waits.
  static constexpr std::size_t writtenAtOnce = 64;
  // Columns of more bytes than this, all together, are written around the cache: they do not fit
  // in it, and their lines would be read from memory only to be overwritten.
  static constexpr std::size_t writtenAroundCacheFrom = std::size_t{8} << 20;

  // Marks the conversion of the tree that these columns were filled for, on this thread.
  class Converting {
  public:
    explicit Converting(PollColumns& columns);
    ~Converting();
    Converting(const Converting&) = delete;
    Converting& operator=(const Converting&) = delete;
  };

  // During a conversion marked on this thread: the columns that hold all of `values`, the vector
  // of a node's newest chunk, brought up to date; null when none were filled for them.
  template <class Sample>
  static Filled* filledFor(const std::vector<Sample>& values);

  template <class Sample>
  static const Kind kindOf;

private:
  Filled* entryOf(const std::string& path, const QvNode& node);
  static Filled* filled(const void* values, const Kind& kind);

  ArrayMemory& memory_;
  ColumnSizes& sizes_;
  std::vector<std::unique_ptr<Filled>> entries_;
  Filled* last_ = nullptr;
};

template <class Sample>
const PollColumns::Kind PollColumns::kindOf = [] {
  Kind kind{};
  kind.fields = fieldCount<Sample>;
  static_assert(fieldCount<Sample> <= maxFields);
  std::apply(
      [&](const auto&... field) {
        std::size_t index = 0;
        ((kind.elementSizes[index++] = sizeof(typename std::decay_t<decltype(field)>::type)), ...);
      },
      sampleFields(static_cast<const Sample*>(nullptr)));
  const auto sizes = kind.elementSizes.begin();
  kind.widest = *std::max_element(sizes, sizes + kind.fields);
  kind.rowBytes = std::accumulate(sizes, sizes + kind.fields, std::size_t{0});
  std::iota(kind.widestFirst.begin(), kind.widestFirst.begin() + kind.fields, std::size_t{0});
  std::stable_sort(kind.widestFirst.begin(), kind.widestFirst.begin() + kind.fields,
                   [&](std::size_t a, std::size_t b) { return kind.elementSizes[a] > kind.elementSizes[b]; });
  kind.holds = [](const QvNode& node) { return dynamic_cast<const qvData<Sample>*>(&node) != nullptr; };
  kind.newest = [](const QvNode& node) -> const void* {
    const auto& typed = static_cast<const qvData<Sample>&>(node);
    if (typed.begin() == typed.end()) {
      return nullptr;
    }
    return &typed.back()->data;
  };
  kind.count = [](const void* values) { return static_cast<const std::vector<Sample>*>(values)->size(); };
  kind.write = [](const void* values, std::size_t from, std::size_t to, void* const* columns) {
    writeColumns(static_cast<const std::vector<Sample>*>(values)->data(), from, to, columns);
  };
  kind.writeAroundCache = [](const void* values, std::size_t from, std::size_t to, void* const* columns) {
    writeColumnsAroundCache(static_cast<const std::vector<Sample>*>(values)->data(), from, to, columns);
  };
  return kind;
}();

template <class Sample>
PollColumns::Filled* PollColumns::filledFor(const std::vector<Sample>& values) {
  return filled(&values, kindOf<Sample>);
}

}  // namespace vornak::python
