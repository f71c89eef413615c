#include "py_poll_columns.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace vornak::python {
namespace {

// The kinds of nodes whose values are written into columns while they arrive.
const std::array<const PollColumns::Kind*, 7> filledKinds = {
    &PollColumns::kindOf<CoreDemodSample>,     &PollColumns::kindOf<CoreAuxInSample>,
    &PollColumns::kindOf<CoreDioSample>,       &PollColumns::kindOf<CoreImpedanceSample>,
    &PollColumns::kindOf<CoreCounterSample>,   &PollColumns::kindOf<CoreTriggerSample>,
    &PollColumns::kindOf<CoreComplex>};

thread_local PollColumns* converting = nullptr;

}  // namespace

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
}

void ColumnSizes::clear() {
  std::lock_guard lock(mutex_);
  sizes_.clear();
}

PollColumns::Filled::~Filled() {
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i] != nullptr) {
      // What the columns hold now, which an adoption or a rewrite may have counted down to less
      // than they once held: a block's pages are counted short rather than as more than the
      // system has provided.
      memory_.giveBack(columns_[i], kind_ == nullptr ? 0 : count_ * kind_->elementSizes[i]);
    }
  }
}

void PollColumns::Filled::reserve(std::size_t values, std::size_t recent) {
  if (values <= capacity_) {
    return;
  }
  // A poll longer than its columns doubles them, so that a long poll grows them only a few
  // times; a quarter more than the recent polls, so that a poll a little longer does not.
  const std::size_t wanted = std::max({values, recent + recent / 4, 2 * capacity_});
  const std::size_t widest = kind_->widest;
  // The room is what the blocks hold, which the pool makes larger than asked for: counted as
  // only what was asked, a poll a little longer than the recent ones would grow its columns
  // while the ones it has could still take its values.
  std::size_t room = SIZE_MAX;
  if (capacity_ > 0) {
    // The values written stay where they are, in pages already provided.
    std::size_t provided = SIZE_MAX;
    for (std::size_t i = 0; i < kind_->fields; ++i) {
      const auto grown = memory_.grow(path_, columns_[i], wanted * widest, count_ * kind_->elementSizes[i]);
      columns_[i] = grown.data;
      room = std::min(room, grown.capacity / widest);
      provided = std::min(provided, grown.inMemory / kind_->elementSizes[i]);
    }
    capacity_ = room;
    provided_ = provided;
    return;
  }
  // The widest columns choose first: the pool hands them the blocks written the furthest, which
  // a narrow column would write only half of, leaving the next wide one to fault in the rest.
  // A wide column asks for a block written as far as the room it wishes for, else the one
  // written the furthest. A narrower one asks only for how far it reached in the recent polls'
  // longest, without the quarter more: the least written block that reaches that, such as one
  // that a narrow column of as long a poll wrote, leaves the blocks written further for the wide
  // columns of this poll and the next.
  const std::size_t reached = std::max(values, recent);
  std::array<ArrayMemory::Block, maxFields> taken{};
  try {
    for (std::size_t k = 0; k < kind_->fields; ++k) {
      const std::size_t i = kind_->widestFirst[k];
      // Every column of a path takes as much as its widest: the pool hands a path's blocks to
      // any of its columns, and a block whose pages a narrower column left unwritten would have
      // them faulted in again by a wider one. The room only has to hold what arrived so far: a
      // kept block smaller than the recent polls' longest still holds a shorter poll in pages
      // already written, which fresh memory would not.
      const std::size_t reach = kind_->elementSizes[i] == widest ? wanted : reached;
      taken[i] = memory_.take(path_, {values * widest, wanted * widest, reach * kind_->elementSizes[i]});
      room = std::min(room, taken[i].capacity / widest);
    }
  } catch (...) {
    for (const auto& block : taken) {
      if (block.data != nullptr) {
        memory_.giveBack(block.data, 0);
      }
    }
    throw;
  }
  provided_ = SIZE_MAX;
  for (std::size_t i = 0; i < kind_->fields; ++i) {
    if (columns_[i] != nullptr) {
      memory_.giveBack(columns_[i], count_ * kind_->elementSizes[i]);
    }
    columns_[i] = taken[i].data;
    provided_ = std::min(provided_, taken[i].inMemory / kind_->elementSizes[i]);
  }
  capacity_ = room;
}

void PollColumns::Filled::update(std::size_t atLeast, bool receiving) {
  const void* values = kind_->newest(*node_);
  if (values == nullptr) {
    return;
  }
  const std::size_t count = kind_->count(values);
  if (values != values_ || count < count_) {
    values_ = values;
    count_ = 0;
  }
  received_ = std::max(received_, count);
  if (count - count_ < std::max<std::size_t>(atLeast, 1)) {
    return;
  }
  reserve(count, 0);
  // While the poll appends what it receives, the columns' pages stay a quarter ahead of what they
  // hold, provided a sixteenth at a time: a stream's longest polls creep up a few per cent at a
  // time, and each would otherwise have its few per cent more faulted in page by page. Not in the
  // conversion after it: the caller waits for the result then.
  if (const std::size_t ahead = count + count / 4; receiving && ahead > provided_ && provided_ < capacity_) {
    const std::size_t extent = std::min(capacity_, ahead + ahead / 16);
    std::size_t provided = SIZE_MAX;
    for (std::size_t i = 0; i < kind_->fields; ++i) {
      const std::size_t size = kind_->elementSizes[i];
      provided = std::min(provided, memory_.provide(columns_[i], extent * size) / size);
    }
    provided_ = provided;
  }
  if (capacity_ * kind_->rowBytes > writtenAroundCacheFrom) {
    kind_->writeAroundCache(values, count_, count, columns_.data());
  } else {
    kind_->write(values, count_, count, columns_.data());
  }
  count_ = count;
}

void PollColumns::Filled::adopt(std::size_t index) { ArrayMemory::adopt(columns_[index]); }

void PollColumns::Filled::adopted(std::size_t index, void* data, std::size_t bytes) {
  if (data == columns_[index]) {
    columns_[index] = nullptr;
    // The arrays own what they took: these columns serve no other conversion.
    values_ = nullptr;
    count_ = 0;
    capacity_ = 0;
  } else if (bytes != 0) {
    std::memcpy(data, columns_[index], bytes);
  }
}

PollColumns::~PollColumns() {
  for (const auto& entry : entries_) {
    if (entry->kind_ != nullptr && entry->received_ > 0) {
      sizes_.remember(entry->path_, entry->received_);
    }
  }
}

PollColumns::Filled* PollColumns::entryOf(const std::string& path, const QvNode& node) {
  if (last_ != nullptr && last_->node_ == &node) {
    return last_;
  }
  for (const auto& entry : entries_) {
    if (entry->node_ == &node) {
      return last_ = entry.get();
    }
  }
  // A node whose values the poll does not return as one array a field (a chunked one, or a
  // bare value without time stamps) keeps no columns.
  const Kind* kind = nullptr;
  if (node.isTimestamped() && !node.isChunked()) {
    const auto found = std::find_if(filledKinds.begin(), filledKinds.end(),
                                    [&](const Kind* candidate) {
                                      return candidate->holds(node) && candidate->newest(node) != nullptr;
                                    });
    kind = found == filledKinds.end() ? nullptr : *found;
  }
  entries_.push_back(std::make_unique<Filled>(memory_, path, node, kind));
  return last_ = entries_.back().get();
}

void PollColumns::appended(const std::string& path, const QvNode& node) {
  Filled& entry = *entryOf(path, node);
  if (entry.kind_ == nullptr) {
    return;
  }
  const void* values = entry.kind_->newest(node);
  if (values == nullptr) {
    return;
  }
  if (entry.capacity_ == 0) {
    entry.reserve(std::max<std::size_t>(entry.kind_->count(values), 1), sizes_.recent(path));
  }
  entry.update(writtenAtOnce, true);
}

void PollColumns::rewritten() {
  for (const auto& entry : entries_) {
    entry->count_ = 0;
  }
}

PollColumns::Converting::Converting(PollColumns& columns) { converting = &columns; }
PollColumns::Converting::~Converting() { converting = nullptr; }

PollColumns::Filled* PollColumns::filled(const void* values, const Kind& kind) {
  if (converting == nullptr) {
    return nullptr;
  }
  for (const auto& entry : converting->entries_) {
    if (entry->kind_ == &kind && entry->values_ == values) {
      entry->update();
      return entry->capacity_ >= kind.count(values) ? entry.get() : nullptr;
    }
  }
  return nullptr;
}

}  // namespace vornak::python
