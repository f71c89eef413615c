#include "py_poll_columns.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <typeinfo>
#include <utility>

namespace vornak::python {

std::size_t ColumnSizes::recent(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto found = sizes_.find(path);
  if (found == sizes_.end()) {
    return 0;
  }
  const auto& values = found->second.values;
  return *std::max_element(values.begin(), values.end());
}

void ColumnSizes::remember(const std::string& path, std::size_t values) {
  std::lock_guard lock(mutex_);
  auto& recent = sizes_[path];
  recent.values[recent.next] = values;
  recent.next = (recent.next + 1) % recentPolls;
  recent.lastPoll = poll_;
}

void ColumnSizes::endPoll() {
  std::lock_guard lock(mutex_);
  const std::uint64_t poll = poll_++;
  std::erase_if(sizes_, [poll](const auto& entry) { return detail::idleSince(entry.second.lastPoll, poll); });
}

void ColumnSizes::clear() {
  std::lock_guard lock(mutex_);
  sizes_.clear();
}

std::size_t ColumnSizes::paths() const {
  std::lock_guard lock(mutex_);
  return sizes_.size();
}

Columns::~Columns() {
  settle();
  for (std::size_t i = 0; i < kind_.fields; ++i) {
    if (columns_[i] != nullptr) {
      // What the columns hold now, which a cut may have counted down to less than they once
      // held: a block's pages are counted short rather than as more than are in memory.
      blocks_.giveBack(columns_[i], count_ * kind_.elementSizes[i]);
    }
  }
}

void Columns::settle() noexcept {
  for (std::size_t i = 0; i < kind_.fields; ++i) {
    ahead_[i].stop();
  }
  for (std::size_t i = 0; i < kind_.fields; ++i) {
    void* reached = ahead_[i].settle();
    if (reached != nullptr && columns_[i] != nullptr) {
      blocks_.provided(columns_[i], static_cast<std::size_t>(static_cast<std::uint8_t*>(reached) -
                                                             static_cast<std::uint8_t*>(columns_[i])));
    }
  }
}

void* const* Columns::reserve(std::size_t values) {
  if (values <= capacity_) {
    return columns_.data();
  }
  // A poll longer than its columns doubles them, so that a long poll grows them only a few
  // times; the first room is for a quarter more than the recent polls, so that a poll a little
  // longer does not grow them at all.
  const std::size_t wanted = std::max({values, recent_ + recent_ / 4, 2 * capacity_});
  const std::size_t widest = kind_.widest;
  // The room is what the blocks hold, which the pool makes larger than asked for: counted as
  // only what was asked, a poll a little longer than the recent ones would grow its columns
  // while the ones it has could still take its values.
  std::size_t room = SIZE_MAX;
  std::size_t provided = SIZE_MAX;
  if (capacity_ > 0) {
    // Growing may move a column's pages: none may be provided meanwhile. The values written
    // stay where they are, in pages already there.
    settle();
    for (std::size_t i = 0; i < kind_.fields; ++i) {
      const auto grown = blocks_.grow(path_, columns_[i], wanted * widest, count_ * kind_.elementSizes[i]);
      columns_[i] = grown.data;
      room = std::min(room, grown.capacity / widest);
      provided = std::min(provided, grown.inMemory / kind_.elementSizes[i]);
    }
    capacity_ = room;
    provided_ = provided;
    return columns_.data();
  }
  // The widest columns choose first: the pool hands them the blocks written the furthest, which
  // a narrow column would write only half of, leaving the next wide one to fault in the rest.
  // A wide column asks for a block written as far as the room it wishes for, else the one
  // written the furthest. A narrower one asks only for how far it reached in the recent polls'
  // longest, without the quarter more: the least written block that reaches that, such as one
  // that a narrow column of as long a poll wrote, leaves the blocks written further for the wide
  // columns of this poll and the next.
  const std::size_t reached = std::max(values, recent_);
  std::array<ArrayMemory::Block, maxFields> taken{};
  try {
    for (std::size_t k = 0; k < kind_.fields; ++k) {
      const std::size_t i = kind_.widestFirst[k];
      // Every column of a path takes as much as its widest: the pool hands a path's blocks to
      // any of its columns, and a block whose pages a narrower column left unwritten would have
      // them faulted in again by a wider one. The room only has to hold what arrived so far: a
      // kept block smaller than the recent polls' longest still holds a shorter poll in pages
      // already written, which fresh memory would not.
      const std::size_t reach = kind_.elementSizes[i] == widest ? wanted : reached;
      taken[i] = blocks_.take(path_, {values * widest, wanted * widest, reach * kind_.elementSizes[i]});
      room = std::min(room, taken[i].capacity / widest);
    }
  } catch (...) {
    for (const auto& block : taken) {
      if (block.data != nullptr) {
        blocks_.giveBack(block.data, 0);
      }
    }
    throw;
  }
  for (std::size_t i = 0; i < kind_.fields; ++i) {
    columns_[i] = taken[i].data;
    provided = std::min(provided, taken[i].inMemory / kind_.elementSizes[i]);
  }
  capacity_ = room;
  provided_ = provided;
  return columns_.data();
}

void Columns::written(std::size_t count) {
  count_ = count;
  // The pages stay a sixteenth of what the columns hold ahead of them, and at least a MiB of
  // the widest column: a stream's longest polls creep up a few per cent at a time, and its
  // first polls start with none in place. Asked for in steps of the same size, so that the
  // providing threads have a step in hand while the writer works through the one before.
  constexpr std::size_t leastAhead = std::size_t{1} << 20;
  const std::size_t lead = std::max(count / 16, leastAhead / kind_.widest);
  if (count + lead <= provided_ || provided_ >= capacity_) {
    return;
  }
  const std::size_t from = std::max(provided_, count);
  const std::size_t to = std::min(capacity_, count + 2 * lead);
  for (std::size_t i = 0; i < kind_.fields; ++i) {
    const std::size_t size = kind_.elementSizes[i];
    ahead_[i].provide(static_cast<std::uint8_t*>(columns_[i]) + from * size, (to - from) * size);
  }
  provided_ = to;
}

void Columns::eraseFront(std::size_t count) {
  count = std::min(count, count_);
  for (std::size_t i = 0; i < kind_.fields; ++i) {
    const std::size_t size = kind_.elementSizes[i];
    auto* column = static_cast<std::uint8_t*>(columns_[i]);
    std::memmove(column, column + count * size, (count_ - count) * size);
  }
  count_ -= count;
}

void Columns::adopt(std::size_t index) {
  // The arrays are the caller's: no page of them may be provided any more.
  settle();
  ArrayMemory::adopt(columns_[index]);
}

void Columns::adopted(std::size_t index, void* data, std::size_t bytes) {
  if (data == columns_[index]) {
    columns_[index] = nullptr;
    // The arrays own what they took, these columns hold nothing more for anyone.
    count_ = 0;
    capacity_ = 0;
    provided_ = 0;
  } else if (bytes != 0) {
    std::memcpy(data, columns_[index], bytes);
  }
}

namespace {

// Gives the node's newest chunk a column store when it holds samples of `Sample`.
template <class Sample>
bool keepIn(QvNode& node, const ArrayMemory::Blocks& blocks, const std::string& path, std::size_t recent) {
  if (typeid(node) != typeid(qvData<Sample>)) {
    return false;
  }
  auto& chunk = static_cast<qvData<Sample>&>(node).getLastDataChunk();
  if (chunk.store || !chunk.data.empty()) {
    return false;
  }
  chunk.store = std::make_unique<ColumnStore<Sample>>(blocks, path, recent);
  return true;
}

}  // namespace

bool PollColumns::keepValues(const std::string& path, QvNode& node) {
  // A node whose values the poll does not return as one array a field (a chunked one, or a
  // bare value without time stamps) keeps its values itself.
  if (!node.isTimestamped() || node.isChunked() || node.empty()) {
    return false;
  }
  const std::size_t recent = sizes_.recent(path);
  return keepIn<CoreDemodSample>(node, blocks_, path, recent) || keepIn<CoreAuxInSample>(node, blocks_, path, recent) ||
         keepIn<CoreDioSample>(node, blocks_, path, recent) ||
         keepIn<CoreImpedanceSample>(node, blocks_, path, recent) ||
         keepIn<CoreCounterSample>(node, blocks_, path, recent) ||
         keepIn<CoreTriggerSample>(node, blocks_, path, recent) || keepIn<CoreComplex>(node, blocks_, path, recent);
}

void PollColumns::remember(const CoreNodeTree& tree) {
  for (const auto& [path, node] : tree) {
    if (node && node->newestChunkValues() > 0) {
      sizes_.remember(path, node->newestChunkValues());
    }
  }
  sizes_.endPoll();
}

}  // namespace vornak::python
