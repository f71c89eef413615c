#include "io/protocol/session/broker/client/fair_queue.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <iterator>
#include <span>
#include <unordered_map>

#include <capnp/any.h>

#include <fmt/format.h>

#include "foundation/Exception.hpp"
#include "io/protocol/capnp/session/session_protocol.hpp"
#include "io/protocol/session/capnp/client/received_list.hpp"
#include "io/protocol/session/broker/client/path_groups.hpp"
#include "io/protocol/session/broker/client/received_records.hpp"
#include "logging/log_record.hpp"
#include "utils/kj/timeouts.hpp"

namespace vornak {

namespace {

// The first index in [begin, end) whose time stamp is at or above `threshold`; the values of
// one path arrive in ascending time-stamp order.
std::uint32_t firstAtOrAfter(const detail::ValueBatch& batch, std::uint32_t begin,
                             std::uint32_t end, std::uint64_t threshold) {
  while (begin < end) {
    const std::uint32_t middle = begin + (end - begin) / 2;
    if (batch.timestampAt(middle) < threshold) {
      begin = middle + 1;
    } else {
      end = middle;
    }
  }
  return begin;
}

// A message whose first segment takes `words`, so that a copy of that size allocates once: a
// message of several segments keeps a table of them besides.
std::shared_ptr<detail::CountingMessageBuilder> messageFor(std::uint64_t words) {
  return std::make_shared<detail::CountingMessageBuilder>(
      static_cast<unsigned>(std::min<std::uint64_t>(words + 1, 1u << 29)),
      capnp::AllocationStrategy::GROW_HEURISTICALLY);
}

// A batch of a message copy, charged what the copy allocated.
detail::ValueBatch messageBatch(std::shared_ptr<detail::CountingMessageBuilder> message,
                                capnp::List<vornak_capnp::AnnotatedValue>::Reader values) {
  detail::ValueBatch batch;
  batch.bytes = message->allocatedBytes() + FairQueue::batchOverheadBytes;
  batch.message = std::move(message);
  batch.values = values;
  batch.end = values.size();
  return batch;
}

// The values at `indices` of a list, in that order, in a message of their own sized to hold
// them.
detail::ValueBatch messageOf(capnp::List<vornak_capnp::AnnotatedValue>::Reader values,
                             std::span<const std::uint32_t> indices) {
  std::uint64_t words = 2;  // the root pointer and the list's tag
  for (const std::uint32_t i : indices) {
    words += values[i].totalSize().wordCount;
  }
  auto message = messageFor(words);
  auto list = message->initRoot<capnp::AnyPointer>()
                  .initAs<capnp::List<vornak_capnp::AnnotatedValue>>(
                      static_cast<unsigned>(indices.size()));
  for (std::uint32_t i = 0; i < indices.size(); ++i) {
    list.setWithCaveats(i, values[indices[i]]);
  }
  return messageBatch(std::move(message), list.asReader());
}

using Value = vornak_capnp::Value;

}  // namespace

bool FairQueue::undeliverable(const AnnotatedValue::Reader& value) {
  const auto number = value.getValue();
  return number.isVectorData() && number.getVectorData().getValueType() == 0;
}

// ---- ValueRuns and the iterator over them ---------------------------------------------------

namespace detail {

QueuedValue& ValueRuns::headValue() {
  if (!head) {
    const auto& front = batches.front();
    head.emplace(front.values[front.next]);
  }
  return *head;
}

std::size_t ValueRuns::consume(std::size_t n, std::vector<ValueBatch>& freed) {
  std::size_t removed = 0;
  while (removed < n && !batches.empty()) {
    auto& front = batches.front();
    const std::size_t taken = std::min<std::size_t>(n - removed, front.remaining());
    removed += taken;
    head.reset();
    if (taken == front.remaining()) {
      freed.push_back(std::move(front));
      batches.pop_front();
    } else {
      front.next += static_cast<std::uint32_t>(taken);
    }
  }
  return removed;
}

}  // namespace detail

FairQueue::PathQueue::Iterator& FairQueue::PathQueue::Iterator::operator=(const Iterator& other) {
  runs_ = other.runs_;
  batch_ = other.batch_;
  index_ = other.index_;
  current_.reset();
  return *this;
}

detail::QueuedValue& FairQueue::PathQueue::Iterator::operator*() const {
  const auto& batches = runs_->batches;
  if (batch_ == 0 && index_ == batches.front().next) {
    return runs_->headValue();
  }
  if (!current_) {
    current_.emplace(batches[batch_].values[index_]);
  }
  return *current_;
}

FairQueue::PathQueue::Iterator& FairQueue::PathQueue::Iterator::operator++() {
  current_.reset();
  const auto& batches = runs_->batches;
  if (++index_ >= batches[batch_].end) {
    ++batch_;
    index_ = batch_ < batches.size() ? batches[batch_].next : 0;
  }
  return *this;
}

// ---- PathQueue ----------------------------------------------------------------------------

FairQueue::PathQueue::PathQueue(std::string path, unsigned long long byteLimit, FairQueue* owner)
    : path_(std::move(path)), byteLimit_(byteLimit), owner_(owner) {}

FairQueue::PathQueue::Iterator FairQueue::PathQueue::begin() { return Iterator::begin(runs_); }

FairQueue::PathQueue::Iterator FairQueue::PathQueue::end() { return Iterator::end(runs_); }

bool FairQueue::PathQueue::acceptable(const AnnotatedValue::Reader& value) const {
  return value.getMetadata().getTimestamp() >= threshold_;
}

void FairQueue::PathQueue::push(AnnotatedValue::Reader value) {
  if (!acceptable(value)) {
    return;
  }
  // The root pointer and the list's tag besides the value.
  auto message = messageFor(value.totalSize().wordCount + 2);
  auto list = message->initRoot<capnp::AnyPointer>().initAs<ValueList>(1);
  list.setWithCaveats(0, value);
  append(messageBatch(std::move(message), list.asReader()), 1);
}

void FairQueue::PathQueue::push(detail::ValueBatch&& batch, std::uint32_t begin,
                                std::uint32_t end, std::uint64_t bytes) {
  if (threshold_ > 0 && begin < end) {
    begin = firstAtOrAfter(batch, begin, end, threshold_);
  }
  if (begin >= end) {
    return;
  }
  batch.next = begin;
  batch.end = end;
  batch.bytes = bytes;
  append(std::move(batch), end - begin);
}

void FairQueue::PathQueue::append(detail::ValueBatch&& batch, std::uint32_t count) {
  const std::uint64_t before = held_;
  held_ += batch.bytes;
  size_ += count;
  runs_.batches.push_back(std::move(batch));
  if (owner_ != nullptr) {
    owner_->resized(*this, before);
  }
  capQueueSize();
}

void FairQueue::PathQueue::forget(std::size_t removed, std::uint64_t freedBytes) {
  const std::uint64_t before = held_;
  size_ -= removed;
  held_ -= freedBytes;
  if (owner_ != nullptr) {
    owner_->resized(*this, before);
    if (size_ == 0) {
      owner_->emptied(*this);
    }
  }
}

void FairQueue::PathQueue::popFront() {
  auto front = std::move(runs_.batches.front());
  runs_.batches.pop_front();
  runs_.head.reset();
  forget(front.remaining(), front.bytes);
}

bool FairQueue::PathQueue::dropOldest() {
  if (runs_.batches.empty()) {
    return false;
  }
  if (owner_ != nullptr) {
    owner_->lost(*this, runs_.batches.front().remaining());
  }
  popFront();
  return true;
}

void FairQueue::PathQueue::returnRuns(detail::ValueRuns&& rest, std::size_t removed,
                                      std::uint64_t freedBytes) {
  if (!rest.batches.empty()) {
    std::move(runs_.batches.begin(), runs_.batches.end(), std::back_inserter(rest.batches));
    runs_.batches = std::move(rest.batches);
    runs_.head = std::move(rest.head);
  }
  forget(removed, freedBytes);
}

void FairQueue::PathQueue::capQueueSize() {
  while (bytesHeld() > byteLimit_ && dropOldest()) {
  }
}

void FairQueue::PathQueue::consume(std::size_t n) {
  std::vector<detail::ValueBatch> freed;
  const std::size_t removed = runs_.consume(n, freed);
  std::uint64_t freedBytes = 0;
  for (const auto& batch : freed) {
    freedBytes += batch.bytes;
  }
  forget(removed, freedBytes);
}

void FairQueue::PathQueue::filterDataOlderThan(std::uint64_t timestamp) {
  threshold_ = timestamp;
  while (!runs_.batches.empty()) {
    auto& front = runs_.batches.front();
    const std::uint32_t end = front.end;
    const std::uint32_t kept = firstAtOrAfter(front, front.next, end, timestamp);
    if (kept < end) {
      if (kept > front.next) {
        // The batch's copy stays until its last value goes, and so does its charge.
        const std::size_t dropped = kept - front.next;
        front.next = kept;
        runs_.head.reset();
        forget(dropped, 0);
      }
      break;
    }
    popFront();
  }
}

// ---- FairQueue ----------------------------------------------------------------------------

FairQueue::FairQueue(kj::Timer& timer, std::unique_ptr<CapnpApiDeserializer> deserializer,
                     unsigned long long byteLimitPerPath, unsigned long long totalByteLimit)
    : byteLimitPerPath_(byteLimitPerPath),
      totalByteLimit_(totalByteLimit == 0 ? byteLimitPerPath : totalByteLimit),
      timer_(timer),
      losses_(timer, logging::Severity::warning,
              "Dropped streamed values that were not polled in time",
              fmt::format(". The client keeps at most {} bytes of streamed values, and at most "
                          "{} bytes of one path.",
                          totalByteLimit_, byteLimitPerPath_)),
      refusedValues_(timer, logging::Severity::error,
                     "Dropped vector values of value type 0 from the data server, which name no "
                     "kind of value"),
      tooLongPaths_(timer, logging::Severity::warning,
                    fmt::format("Dropped streamed values whose paths are longer than {} bytes, "
                                "which no polled event can hold",
                                detail::maxEventPathBytes)),
      deserializer_(std::move(deserializer)) {}

std::uint64_t FairQueue::pathCost(std::string_view path) {
  // The texts: the queue's path, the index entry's path and component, the rotation's key.
  return pathOverheadBytes + 4 * path.size();
}

FairQueue::PathQueue& FairQueue::getQueue(const std::string& path) {
  auto [node, inserted] = index_.addPath(path);
  auto& slot = node.data();
  // Also a node made earlier as the parent of another path, or the root for the empty path,
  // gets its queue here.
  if (!slot) {
    std::lock_guard lock(valuesMutex_);
    slot.emplace(path, byteLimitPerPath_, this);
    slot->node_ = &node;
    slot->threshold_ = deviceThreshold(path);
    bySize_.emplace(0, &*slot);
    totals_.bytes += pathCost(path);
    ++paths_;
  }
  return *slot;
}

std::uint64_t FairQueue::deviceThreshold(std::string_view path) const {
  const auto tokens = tokenizePath(path);
  if (tokens.empty()) {
    return 0;
  }
  const auto found = deviceThresholds_.find(*tokens.begin());
  return found == deviceThresholds_.end() ? 0 : found->second;
}

void FairQueue::filterDataOlderThan(std::string_view device, std::uint64_t timestamp) {
  deviceThresholds_.insert_or_assign(std::string(device), timestamp);
  visit(device, [timestamp](PathQueue& queue) { queue.filterDataOlderThan(timestamp); });
}

void FairQueue::resized(PathQueue& queue, std::uint64_t before) {
  if (before == queue.held_) {
    return;
  }
  bySize_.erase({before, &queue});
  bySize_.emplace(queue.held_, &queue);
  totals_.bytes = totals_.bytes - before + queue.held_;
}

void FairQueue::emptied(PathQueue& queue) {
  if (!queue.listedEmpty_) {
    queue.listedEmpty_ = true;
    emptied_.push_back(&queue);
  }
}

void FairQueue::lost(const PathQueue& queue, std::uint64_t count) {
  totals_.lostValues += count;
  losses_.count(queue.path(), count);
}

void FairQueue::reportLosses() { losses_.report(); }

void FairQueue::forgetEmptied() {
  std::vector<Index::Node*> released;
  for (PathQueue* queue : std::exchange(emptied_, {})) {
    queue->listedEmpty_ = false;
    if (queue->empty() && !queue->pinned_) {
      released.push_back(&forget(*queue));
    }
  }
  prune(std::move(released));
}

FairQueue::Index::Node& FairQueue::forget(PathQueue& queue) {
  if (noted_ && noted_->queue == &queue) {
    noted_.reset();
  }
  available_.erase(queue.path());
  bySize_.erase({queue.held_, &queue});
  totals_.bytes -= queue.held_ + pathCost(queue.path());
  --paths_;
  // The queue lives in its node: nothing of it may be used once the node's data is reset.
  auto* node = static_cast<Index::Node*>(queue.node_);
  node->data().reset();
  return *node;
}

void FairQueue::prune(std::vector<Index::Node*> nodes) {
  // Level by level, the children of one parent together: the total limit forgets thousands of
  // sibling paths at once, and removed one by one each would move all the siblings after it.
  while (!nodes.empty()) {
    std::erase_if(nodes, [this](const Index::Node* node) {
      return node == &index_.root() || node->hasChildren() || node->data();
    });
    const std::less<const Index::Node*> before;
    std::sort(nodes.begin(), nodes.end(), [&before](const Index::Node* a, const Index::Node* b) {
      return a->parent() != b->parent() ? before(a->parent(), b->parent()) : before(a, b);
    });
    nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
    std::vector<Index::Node*> parents;
    for (auto first = nodes.begin(); first != nodes.end();) {
      Index::Node* parent = (*first)->parent();
      const auto last = std::find_if(first, nodes.end(), [parent](const Index::Node* node) {
        return node->parent() != parent;
      });
      if (last - first == 1) {
        parent->removeChild(**first);
      } else {
        parent->removeChildrenIf([first, last, &before](const Index::Node& child) {
          return std::binary_search(first, last, &child, before);
        });
      }
      parents.push_back(parent);
      first = last;
    }
    nodes = std::move(parents);
  }
}

template <typename Push>
void FairQueue::pushInto(const std::string& path, Push&& push) {
  PathQueue& queue = getQueue(path);
  {
    std::lock_guard lock(valuesMutex_);
    try {
      push(queue);
    } catch (...) {
      // A value that cannot be read leaves no queue behind.
      if (queue.empty()) {
        emptied(queue);
        forgetEmptied();
      }
      throw;
    }
    if (queue.empty()) {
      emptied(queue);
    }
    capTotalSize();
    announce(queue);
    forgetEmptied();
  }
  reportLosses();
}

void FairQueue::refuseUndeliverable(std::string_view path) { refusedValues_.count(path); }

void FairQueue::push(AnnotatedValue::Reader value) {
  const auto text = value.getMetadata().getPath();
  if (undeliverable(value)) {
    refuseUndeliverable(std::string_view(text.begin(), text.size()));
    refusedValues_.report();
    return;
  }
  if (text.size() > detail::maxEventPathBytes) {
    // Queued, it would fail the poll that reached it and cost the values polled beside it.
    tooLongPaths_.count(std::string_view(text.begin(), text.size()));
    tooLongPaths_.report();
    return;
  }
  pushInto(std::string(text.begin(), text.size()), [&](PathQueue& queue) { queue.push(value); });
}

FairQueue::Refused FairQueue::pushList(ValueList::Reader received,
                                      const std::function<bool(std::string_view)>& accepts) {
  if (received.size() == 0) {
    return {};
  }
  if (!holdsItsElements<AnnotatedValue>(received)) {
    return Refused{received.size(), {}};
  }
  detail::ReadList read(accepts);
  readList(received, read);
  return pushRead(read);
}

kj::Maybe<kj::Promise<std::unique_ptr<FairQueue::Read>>> FairQueue::readApart(
    ValueList::Reader received, std::function<bool(std::string_view)> accepts) {
  if (received.size() < readApartFrom || !holdsItsElements<AnnotatedValue>(received)) {
    return nullptr;
  }
  auto read = std::make_unique<detail::ReadList>(std::move(accepts));
  detail::ReadList& into = *read;
  // The continuation keeps what the job writes into; dropping the promise waits for a job
  // that has begun before it lets go of that.
  return reader_.run([received, &into] { readList(received, into); })
      .then([read = std::move(read)]() mutable -> std::unique_ptr<Read> { return std::move(read); });
}

void FairQueue::readList(ValueList::Reader received, detail::ReadList& read) {
  // The received message, whose pointers may cross segments, is read once: into records of
  // each accepted path, or else into a copy of its own whose paths are then read. A list of one
  // accepted path, the usual one, keeps that copy; any other list gives the values of each
  // accepted path a copy of their own, one per path however the paths alternate, so that
  // nothing refused, and no path dropped, stays behind in a copy another path keeps.
  detail::PathGroups& paths = read.paths;
  if (detail::readAsRecords(received, paths)) {
    for (auto& group : paths.groups()) {
      if (group.accepted) {
        // In a list of several paths, the room that the first path was given for the others'
        // values, or that a later path grew into, is given back.
        group.records->data.shrink_to_fit();
        read.batches.push_back(detail::recordsBatch(std::move(group.records)));
      }
    }
    return;
  }
  // Sized by the list's own size (the root pointer besides), so that the copy takes one
  // segment; what it allocates is what it is charged.
  auto whole = messageFor(received.totalSize().wordCount + 1);
  auto root = whole->initRoot<capnp::AnyPointer>();
  root.setAs<ValueList>(received);
  const ValueList::Reader copied = root.getAs<ValueList>().asReader();
  const std::uint32_t count = copied.size();
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto path = copied[i].getMetadata().getPath();
    if (undeliverable(copied[i])) {
      // Dropped where it arrives: queued, it would be charged and never handed out.
      paths.skipInOrder();
      read.undeliverable.emplace_back(path.begin(), path.size());
      continue;
    }
    paths.noteInOrder(path);
  }
  // The paths are read from the copy: it goes with the read, not before.
  read.whole = whole;
  if (paths.whole()) {
    read.batches.push_back(messageBatch(whole, copied));
    return;
  }
  std::vector<std::uint32_t> order;
  std::vector<std::uint32_t> starts;
  paths.sortByGroup(order, starts);
  for (std::size_t g = 0; g < paths.groups().size(); ++g) {
    if (paths.groups()[g].accepted) {
      read.batches.push_back(messageOf(
          copied, std::span<const std::uint32_t>(order).subspan(starts[g], starts[g + 1] - starts[g])));
    }
  }
}

FairQueue::Refused FairQueue::pushRead(Read& given) {
  auto& read = static_cast<detail::ReadList&>(given);
  if (!read.undeliverable.empty()) {
    for (const std::string_view path : read.undeliverable) {
      refuseUndeliverable(path);
    }
    refusedValues_.report();
  }
  detail::PathGroups& paths = read.paths;
  for (const auto& group : paths.groups()) {
    if (group.tooLong) {
      tooLongPaths_.count(group.path, group.count);
    }
  }
  tooLongPaths_.report();
  // Only now, with every copy made, are queues made for the paths: a list that fails to be
  // read leaves none behind.
  std::vector<std::string_view> accepted;
  for (const auto& group : paths.groups()) {
    if (group.accepted) {
      accepted.push_back(group.path);
    }
  }
  // Thousands of new paths of one list enter the index together, so that each one does not
  // move the entries after it.
  if (accepted.size() > 1) {
    index_.addPaths(accepted);
  }
  std::vector<PathQueue*> queues;
  for (const std::string_view path : accepted) {
    queues.push_back(&getQueue(std::string(path)));
  }
  auto& batches = read.batches;
  {
    std::lock_guard lock(valuesMutex_);
    for (std::size_t i = 0; i < batches.size(); ++i) {
      auto& batch = batches[i];
      // A path's copy starts at its first value; a whole list's starts at 0 anyway.
      const std::uint64_t bytes = batch.bytes;
      const std::uint32_t end = batch.end;
      queues[i]->push(std::move(batch), 0, end, bytes);
      if (queues[i]->empty()) {
        emptied(*queues[i]);
      }
    }
    capTotalSize();
    for (PathQueue* queue : queues) {
      announce(*queue);
    }
    forgetEmptied();
  }
  reportLosses();
  return std::move(paths.refused());
}

void FairQueue::announce(PathQueue& queue) {
  if (!queue.empty()) {
    available_.add(queue.path(), std::ref(queue));
  }
}

void FairQueue::capTotalSize() {
  // From the largest path down, past those whose values are lent to a polling thread.
  auto next = bySize_.rbegin();
  while (totals_.bytes > totalByteLimit_ && next != bySize_.rend()) {
    PathQueue& largest = *next->second;
    if (largest.dropOldest()) {
      next = bySize_.rbegin();
    } else {
      ++next;
    }
  }
}

FairQueue::PathQueue* FairQueue::nextData() {
  std::lock_guard lock(valuesMutex_);
  PathQueue* found = nullptr;
  while (!available_.empty()) {
    const auto entry = available_.next();
    PathQueue& queue = entry->second.get();
    if (!queue.empty()) {
      found = &queue;
      break;
    }
    available_.erase(entry->first);
    emptied(queue);
  }
  forgetEmptied();
  return found;
}

kj::Promise<utils::ts::ExceptionOr<void>> FairQueue::populateWhenData(QVEvent& event) {
  return available_.waitNotEmpty().then(
      [this, &event]() -> kj::Promise<utils::ts::ExceptionOr<void>> {
        PathQueue* queue = nextData();
        if (queue == nullptr) {
          return populateWhenData(event);
        }
        utils::ts::ExceptionOr<void> result = utils::ts::ok();
        try {
          populateFrom(*queue, event);
        } catch (...) {
          result = utils::ts::wrapCurrentException();
        }
        handleRemainingData(*queue);
        reportLosses();
        return result;
      });
}

void FairQueue::handleRemainingData(PathQueue& queue) {
  std::lock_guard lock(valuesMutex_);
  if (queue.empty()) {
    available_.erase(queue.path());
    emptied(queue);
  }
  forgetEmptied();
}

void FairQueue::populateFrom(PathQueue& queue, QVEvent& event) {
  std::lock_guard lock(valuesMutex_);
  if (fillingLeftToCaller_) {
    if (noted_ && noted_->queue != &queue) {
      // A poll that never came to fill its event lets go of its queue.
      noted_->queue->pinned_ = false;
      if (noted_->queue->empty()) {
        emptied(*noted_->queue);
      }
    }
    noted_ = Noted{&event, &queue};
    queue.pinned_ = true;
    return;
  }
  // Another consumer may have emptied it between the wake-up and this turn.
  if (!queue.empty()) {
    consume(queue, event);
  }
}

void FairQueue::completePopulate(QVEvent& event) {
  std::unique_lock lock(valuesMutex_);
  if (!noted_ || noted_->event != &event) {
    return;
  }
  PathQueue& queue = *noted_->queue;
  noted_.reset();
  // A synchronisation may have filtered the values away meanwhile: then there is nothing.
  if (queue.empty()) {
    queue.pinned_ = false;
    emptied(queue);
    return;
  }
  // Filled without the lock, so that the loop goes on queueing what arrives meanwhile; the
  // queue stays pinned, so the loop does not forget it.
  detail::ValueRuns taken = queue.takeRuns();
  lock.unlock();
  std::exception_ptr failure;
  std::uint64_t used = 0;
  try {
    used = fill(queue.path(), taken, event);
  } catch (...) {
    // As in `consume`: the failing value goes, and only it.
    used = 1;
    failure = std::current_exception();
  }
  std::vector<detail::ValueBatch> freed;
  const std::size_t removed = taken.consume(used, freed);
  std::uint64_t freedBytes = 0;
  for (const auto& batch : freed) {
    freedBytes += batch.bytes;
  }
  lock.lock();
  queue.returnRuns(std::move(taken), removed, freedBytes);
  queue.pinned_ = false;
  if (queue.empty()) {
    // Forgotten by the loop, which alone changes the index.
    emptied(queue);
  }
  // What arrived while the values were lent may have gone past the limit.
  capTotalSize();
  lock.unlock();
  freed.clear();
  if (failure) {
    std::rethrow_exception(failure);
  }
}

std::uint64_t FairQueue::fill(const std::string& path, detail::ValueRuns& runs,
                              QVEvent& event) const {
  const auto& front = runs.batches.front();
  const Value::Which member =
      front.records ? front.records->member : front.values[front.next].getValue().which();
  if (detail::recordWords(member) > 0) {
    return fillRecords(path, runs, member, event);
  }
  return deserializer_->fillEvent(path, PathQueue::Iterator::begin(runs),
                                  PathQueue::Iterator::end(runs), event);
}

std::uint64_t FairQueue::fillRecords(const std::string& path, detail::ValueRuns& runs,
                                     Value::Which member, QVEvent& event) const {
  const bool timestamped = deserializer_->apiLevel() >= QV_API_LEVEL4;
  // The event record is the tail of what records keep of a value.
  const std::uint32_t words = detail::recordWords(member);
  std::uint32_t skipped = 1;
  switch (member) {
    case Value::DOUBLE:
      event.valueType = timestamped ? QV_VALUE_TYPE_DOUBLE_DATA_TS : QV_VALUE_TYPE_DOUBLE_DATA;
      skipped = timestamped ? 0 : 1;
      break;
    case Value::INT64:
      event.valueType = timestamped ? QV_VALUE_TYPE_INTEGER_DATA_TS : QV_VALUE_TYPE_INTEGER_DATA;
      skipped = timestamped ? 0 : 1;
      break;
    case Value::COMPLEX:
      event.valueType = QV_VALUE_TYPE_COMPLEX_DATA;
      skipped = 0;
      break;
    case Value::CNT_SAMPLE: event.valueType = QV_VALUE_TYPE_CNT_SAMPLE; break;
    default: event.valueType = QV_VALUE_TYPE_TRIG_SAMPLE; break;
  }
  detail::setEventPath(path, event);
  event.records.untyped = event.data;
  const std::size_t stride = (words - skipped) * sizeof(std::uint64_t);
  const std::uint64_t limit = QV_EVENT_DATA_SIZE / stride;
  std::uint8_t* const data = event.data;
  // Through the batches that follow, records or messages, up to the first value of another
  // member, as the event filler does with the values one by one.
  std::uint64_t count = 0;
  for (const auto& batch : runs.batches) {
    if (batch.records) {
      if (batch.records->member != member) {
        break;
      }
      const auto take = std::min<std::uint64_t>(batch.remaining(), limit - count);
      const std::uint64_t* from = batch.records->at(batch.next);
      if (skipped == 0) {
        std::memcpy(data + count * stride, from, take * stride);
      } else {
        for (std::uint64_t i = 0; i < take; ++i) {
          std::memcpy(data + (count + i) * stride, from + i * words + skipped, stride);
        }
      }
      count += take;
      if (take < batch.remaining()) {
        break;
      }
      continue;
    }
    for (std::uint32_t i = batch.next; i < batch.end; ++i) {
      const auto value = batch.values[i];
      const auto number = value.getValue();
      if (count == limit || number.which() != member) {
        event.count = static_cast<std::uint32_t>(count);
        return count;
      }
      std::uint64_t record[1 + sizeof(QVTrigSample) / sizeof(std::uint64_t)];
      detail::writeValueRecord(value.getMetadata().getTimestamp(), number, member, record);
      std::memcpy(data + count * stride, record + skipped, stride);
      ++count;
    }
  }
  event.count = static_cast<std::uint32_t>(count);
  return count;
}

void FairQueue::consume(PathQueue& queue, QVEvent& event) {
  std::uint64_t used = 0;
  try {
    used = fill(queue.path(), queue.runs_, event);
  } catch (...) {
    // Only the first value of an event can fail (later ones of another kind end the event
    // instead), and it fails before anything of it is consumed. Left in place it would fail
    // every later poll of the path and hide the values behind it.
    queue.consume(1);
    throw;
  }
  queue.consume(used);
}

utils::ts::ExceptionOr<bool> FairQueue::tryPopulate(QVEvent& event) {
  try {
    PathQueue* queue = nextData();
    if (queue == nullptr) {
      return false;
    }
    utils::ts::ExceptionOr<bool> filled = true;
    try {
      populateFrom(*queue, event);
    } catch (...) {
      filled = utils::ts::ExceptionOr<bool>(utils::ts::wrapCurrentException().exception());
    }
    handleRemainingData(*queue);
    reportLosses();
    return filled;
  } catch (...) {
    return utils::ts::ExceptionOr<bool>(utils::ts::wrapCurrentException().exception());
  }
}

kj_asio::Hopefully<void> FairQueue::populate(QVEvent& event, std::chrono::milliseconds timeout) {
  const kj::TimePoint deadline = kj_asio::preciseDeadline(timeout);
  auto expired = timer_.atTime(deadline).then([] { return utils::ts::ok(); });
  return kj_asio::Hopefully<void>(
      populateWhenData(event)
          .exclusiveJoin(std::move(expired))
          .catch_([](kj::Exception&& e) -> utils::ts::ExceptionOr<void> {
            return utils::ts::wrapException(Exception(e.getDescription().cStr()));
          }));
}

}  // namespace vornak
