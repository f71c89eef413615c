#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <numeric>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "py_array_memory.hpp"
#include "py_sample_fields.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeTree.hpp"
#include "qvInterface/qvCore/nodes/ValueStore.hpp"
#include "qvInterface/qvCore/poll/AppendedValuesSink.hpp"
#include "qvInterface/qvCore/poll/IdlePaths.hpp"
#include "utils/provided_pages.hpp"
#include "utils/shared_work.hpp"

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
  // A poll has ended: paths that brought nothing in the last `recentPolls` polls are forgotten,
  // so that ever-new paths do not pile up.
  void endPoll();
  void clear();
  std::size_t paths() const;

  static constexpr std::size_t recentPolls = detail::idlePolls;

private:
  struct Recent {
    std::array<std::size_t, recentPolls> values{};
    std::size_t next = 0;
    std::uint64_t lastPoll = 0;
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Recent> sizes_;
  // The poll under way.
  std::uint64_t poll_ = 1;
};

// The arrays of one node's values, one column a field, filled while the poll receives: each
// block of samples is written into them straight from the connection's receive buffer, between
// two reads of the connection, and the conversion only wraps them as the arrays of the result.
// A long poll would otherwise read every value back once the recording time is over, from
// memory rather than from the cache, and leave the connection unread meanwhile, so that the
// server's stream stalls for a good part of every poll. Columns are memory of the poll arrays'
// pool (ArrayMemory), reused from poll to poll; the pages a poll writes beyond those already in
// memory are provided ahead of it on threads of their own (utils::PagesAhead).
class Columns {
public:
  static constexpr std::size_t maxFields = 10;
  // What the columns of a sample type are.
  struct Kind {
    std::size_t fields;
    std::array<std::size_t, maxFields> elementSizes;
    // The largest element size, the bytes of one sample over all columns, and the columns in
    // order of element size, largest first (ties in field order).
    std::size_t widest;
    std::size_t rowBytes;
    std::array<std::size_t, maxFields> widestFirst;
  };

  // `recent`: the most values of the path's recent polls (ColumnSizes).
  Columns(ArrayMemory::Blocks blocks, std::string path, const Kind& kind, std::size_t recent)
      : blocks_(std::move(blocks)), path_(std::move(path)), kind_(kind), recent_(recent) {}
  // Gives back the columns that no array took.
  ~Columns();
  Columns(const Columns&) = delete;
  Columns& operator=(const Columns&) = delete;

  std::size_t size() const noexcept { return count_; }
  // The columns, with room for at least `values` values; they may have moved.
  void* const* reserve(std::size_t values);
  void* const* columns() const noexcept { return columns_.data(); }
  // Columns of more bytes than this, all together, are written around the cache: they do not fit
  // in it, and their lines would be read from memory only to be overwritten.
  bool aroundCache() const noexcept { return capacity_ * kind_.rowBytes > writtenAroundCacheFrom; }
  // The columns hold `count` values now: keeps their pages ahead of them.
  void written(std::size_t count);
  void eraseFront(std::size_t count);

  // For the conversion: hands column `index` to the next array made on this thread
  // (ArrayMemory::adopt).
  void adopt(std::size_t index);
  // The array made after `adopt` got `data`: the column itself, which the array owns from now
  // on, or other memory, which is given the column's first `bytes`. Once an array owns a
  // column, the values are the arrays' and these columns hold none.
  void adopted(std::size_t index, void* data, std::size_t bytes);

  static constexpr std::size_t writtenAroundCacheFrom = std::size_t{8} << 20;

private:
  // Stops providing pages, and notes how far they are in memory.
  void settle() noexcept;

  ArrayMemory::Blocks blocks_;
  std::string path_;
  const Kind& kind_;
  std::size_t recent_;
  std::size_t count_ = 0;  // values held
  std::size_t capacity_ = 0;
  std::size_t provided_ = 0;  // values whose pages every column has in memory, or asked for
  std::array<void*, maxFields> columns_{};
  std::array<utils::PagesAhead, maxFields> ahead_;
};

// A node's values kept in columns (detail::ValueStore), for a sample type whose fields each
// become an array of the poll's result.
template <class Sample>
class ColumnStore final : public detail::ValueStore<Sample> {
public:
  static const Columns::Kind kind;

  ColumnStore(ArrayMemory::Blocks blocks, std::string path, std::size_t recent)
      : columns_(std::move(blocks), std::move(path), kind, recent) {}

  Columns& columns() noexcept { return columns_; }

  std::size_t size() const noexcept override { return columns_.size(); }
  void appendRecords(const std::uint8_t* records, std::size_t count) override {
    if constexpr (detail::isRecordLayout<Sample>) {
      write(RecordsAt<Sample>{records, columns_.size()}, count);
    } else {
      // Records of another layout become samples first, a few at a time in the nearest cache.
      const detail::RecordSpan<typename detail::EventRecord<Sample>::type> span{records, count};
      std::array<Sample, 64> samples;
      for (std::size_t done = 0; done < count;) {
        const std::size_t n = std::min(samples.size(), count - done);
        for (std::size_t k = 0; k < n; ++k) {
          samples[k] = Sample(span[done + k]);
        }
        write(SamplesAt<Sample>{samples.data(), columns_.size()}, n);
        done += n;
      }
    }
  }
  // The blocks of a run go in with one fence and one look at the pages ahead, not one each.
  // A long run written around the cache is shared with a helper thread in pieces (SharedWork):
  // the writes wait on memory, and one core has only so many of its lines on their way.
  void appendRecordBlocks(std::span<const ReceivedBlock> blocks) override {
    if constexpr (detail::isRecordLayout<Sample>) {
      std::size_t count = 0;
      for (const ReceivedBlock& block : blocks) {
        count += block.count;
      }
      if (count == 0) {
        return;
      }
      const std::size_t from = columns_.size();
      void* const* columns = columns_.reserve(from + count);
      if (columns_.aroundCache() && count * sizeof(Sample) >= 2 * sharedPieceBytes) {
        writeShared(blocks, from, count, columns);
      } else if (writeBlocks(blocks, from, columns)) {
        fenceStreamedColumns();
      }
      columns_.written(from + count);
    } else {
      detail::ValueStore<Sample>::appendRecordBlocks(blocks);
    }
  }
  void append(const Sample* values, std::size_t count) override {
    write(SamplesAt<Sample>{values, columns_.size()}, count);
  }
  std::uint64_t timestamp(std::size_t index) const override {
    static_assert(std::is_same_v<typename std::tuple_element_t<0, SampleFields<Sample>>::type, std::uint64_t>);
    return static_cast<const std::uint64_t*>(columns_.columns()[0])[index];
  }
  void eraseFront(std::size_t count) override { columns_.eraseFront(count); }
  void copyTo(std::vector<Sample>& values) const override {
    values.reserve(values.size() + columns_.size());
    for (std::size_t k = 0; k < columns_.size(); ++k) {
      values.push_back(readColumns<Sample>(columns_.columns(), k));
    }
  }

private:
  // The records of a run written in pieces of about this many bytes, at most maxSharedPieces.
  static constexpr std::size_t sharedPieceBytes = std::size_t{64} << 10;
  static constexpr std::size_t maxSharedPieces = 128;

  // The blocks into the columns from value `at` on; true when streaming stores wait for their
  // fence.
  bool writeBlocks(std::span<const ReceivedBlock> blocks, std::size_t at, void* const* columns) {
    bool streamed = false;
    // The records were written into the receive buffer on the receiving thread's core, and
    // come from its cache or from memory; the line fetcher's own guesses keep too few of their
    // lines on their way. The blocks a few KiB further on in the run, which have all arrived,
    // are asked for while this one is written. Only those: the buffer's bytes past the run
    // may be the ones the receiving thread is writing.
    std::size_t asked = 0;       // blocks [0, asked) were asked for
    std::size_t askedBytes = 0;  // the records of those from the one being written on
    for (const ReceivedBlock& block : blocks) {
      const std::size_t bytes = std::size_t{block.count} * sizeof(Sample);
      for (; asked < blocks.size() && askedBytes < bytes + recordsAhead; ++asked) {
        // A longer block's later records are asked for as its tiles are written.
        const std::size_t ahead = std::size_t{blocks[asked].count} * sizeof(Sample);
        prefetchForRead(blocks[asked].bytes, ahead, recordsAhead);
        askedBytes += ahead;
      }
      streamed = writeAt(RecordsAt<Sample>{block.bytes, at}, at, block.count, columns) || streamed;
      at += block.count;
      askedBytes -= bytes;
    }
    return streamed;
  }

  // Each piece is whole blocks and lands where the blocks before it end; each fences its own
  // streaming stores, on the thread that made them.
  // `count`: the values of all the blocks.
  void writeShared(std::span<const ReceivedBlock> blocks, std::size_t from, std::size_t count,
                   void* const* columns) {
    const std::size_t pieceBytes = std::max(sharedPieceBytes, count * sizeof(Sample) / maxSharedPieces + 1);
    struct Piece {
      std::size_t firstBlock;
      std::size_t at;
    };
    std::array<Piece, maxSharedPieces + 1> pieces;
    std::size_t made = 0;
    std::size_t inPiece = pieceBytes;
    std::size_t at = from;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      if (inPiece >= pieceBytes) {
        pieces[made++] = {b, at};
        inPiece = 0;
      }
      inPiece += std::size_t{blocks[b].count} * sizeof(Sample);
      at += blocks[b].count;
    }
    pieces[made] = {blocks.size(), at};
    utils::SharedWork::run(made, [&](std::size_t k) {
      const auto piece = blocks.subspan(pieces[k].firstBlock, pieces[k + 1].firstBlock - pieces[k].firstBlock);
      if (writeBlocks(piece, pieces[k].at, columns)) {
        fenceStreamedColumns();
      }
    });
  }

  template <class Source>
  void write(const Source& source, std::size_t count) {
    if (count == 0) {
      return;
    }
    const std::size_t from = columns_.size();
    void* const* columns = columns_.reserve(from + count);
    if (writeAt(source, from, count, columns)) {
      fenceStreamedColumns();
    }
    columns_.written(from + count);
  }
  // Values [from, from + count) into columns with room for them; true when streaming stores
  // wait for their fence.
  template <class Source>
  bool writeAt(const Source& source, std::size_t from, std::size_t count, void* const* columns) {
    if (columns_.aroundCache()) {
      return streamColumnsAroundCacheFrom<Sample>(source, from, from + count, columns);
    }
    writeColumnsFrom<Sample>(source, from, from + count, columns);
    return false;
  }

  Columns columns_;
};

template <class Sample>
const Columns::Kind ColumnStore<Sample>::kind = [] {
  Columns::Kind kind{};
  kind.fields = fieldCount<Sample>;
  static_assert(fieldCount<Sample> <= Columns::maxFields);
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
  return kind;
}();

// The columns a node's newest chunk keeps its values in, when it does; null otherwise.
template <class Sample>
Columns* columnsOf(const qvDataChunk<Sample>& chunk) {
  auto* store = dynamic_cast<ColumnStore<Sample>*>(chunk.store.get());
  return store == nullptr ? nullptr : &store->columns();
}

// The poll's sink: the nodes a poll makes for streams whose fields become one array each keep
// their values in columns (ColumnStore), not in records of their own.
class PollColumns final : public vornak::detail::AppendedValuesSink {
public:
  // `sizes` must outlive the columns' poll.
  PollColumns(ArrayMemory::Blocks blocks, ColumnSizes& sizes) : blocks_(std::move(blocks)), sizes_(sizes) {}

  bool keepValues(const std::string& path, QvNode& node) override;
  void appended(const std::string&, const QvNode&) override {}
  // The columns follow the cuts themselves.
  void rewritten() override {}

  // Remembers how many values each path of the polled tree held, for the next poll's columns.
  void remember(const CoreNodeTree& tree);

private:
  ArrayMemory::Blocks blocks_;
  ColumnSizes& sizes_;
};

}  // namespace vornak::python
