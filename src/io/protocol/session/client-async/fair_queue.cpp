#include "io/protocol/session/client-async/fair_queue.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>

#include <capnp/any.h>

#include "foundation/Exception.hpp"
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

// The words of a scalar value with a path of a few dozen characters: the first segment of a
// copied run is sized by it, and larger values make the copy take more segments.
constexpr std::uint64_t typicalValueWords = 12;

// A message sized for `words` in one segment, so that the copy allocates once.
std::shared_ptr<capnp::MallocMessageBuilder> messageFor(std::uint64_t words) {
  return std::make_shared<capnp::MallocMessageBuilder>(
      static_cast<unsigned>(std::min<std::uint64_t>(words + 1, 1u << 29)),
      capnp::AllocationStrategy::GROW_HEURISTICALLY);
}

}  // namespace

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

FairQueue::PathQueue::PathQueue(std::string path, unsigned long long byteLimit, Totals* totals)
    : path_(std::move(path)), byteLimit_(byteLimit), totals_(totals) {}

FairQueue::PathQueue::Iterator FairQueue::PathQueue::begin() { return Iterator::begin(runs_); }

FairQueue::PathQueue::Iterator FairQueue::PathQueue::end() { return Iterator::end(runs_); }

bool FairQueue::PathQueue::acceptable(const AnnotatedValue::Reader& value) const {
  return value.getMetadata().getTimestamp() >= threshold_;
}

void FairQueue::PathQueue::push(AnnotatedValue::Reader value) {
  if (!acceptable(value)) {
    return;
  }
  const std::uint64_t words = value.totalSize().wordCount;
  detail::ValueBatch batch;
  batch.message = messageFor(words + 1);
  auto list = batch.message->initRoot<capnp::AnyPointer>().initAs<ValueList>(1);
  list.setWithCaveats(0, value);
  batch.values = list.asReader();
  batch.end = 1;
  batch.bytes = words * 8;
  append(std::move(batch), 1);
}

void FairQueue::PathQueue::push(ValueList::Reader values, std::uint32_t begin,
                                std::uint32_t end) {
  if (threshold_ > 0 && begin < end) {
    detail::ValueBatch received;
    received.values = values;
    begin = firstAtOrAfter(received, begin, end, threshold_);
  }
  if (begin >= end) {
    return;
  }
  // The size is what the copy takes, so that the received message, whose pointers may cross
  // segments, is walked only once.
  detail::ValueBatch batch;
  batch.message = messageFor(static_cast<std::uint64_t>(end - begin) * typicalValueWords);
  auto root = batch.message->initRoot<capnp::AnyPointer>();
  if (begin == 0 && end == values.size()) {
    root.setAs<ValueList>(values);
    batch.values = root.getAs<ValueList>().asReader();
  } else {
    // Part of a list that also holds other paths, or values the threshold refused.
    auto list = root.initAs<ValueList>(end - begin);
    for (std::uint32_t i = begin; i < end; ++i) {
      list.setWithCaveats(i - begin, values[i]);
    }
    batch.values = list.asReader();
  }
  batch.end = batch.values.size();
  batch.bytes = batch.message->sizeInWords() * sizeof(capnp::word);
  append(std::move(batch), end - begin);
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
  batch.cumulativeSize = total_;
  total_ += batch.bytes;
  size_ += count;
  if (totals_ != nullptr) {
    totals_->bytes += batch.bytes;
  }
  runs_.batches.push_back(std::move(batch));
  capQueueSize();
}

std::uint64_t FairQueue::PathQueue::bytesHeld() const noexcept {
  return runs_.batches.empty() ? 0 : total_ - runs_.batches.front().cumulativeSize;
}

void FairQueue::PathQueue::forget(std::size_t removed, std::uint64_t freedBytes) {
  size_ -= removed;
  if (totals_ != nullptr) {
    totals_->bytes -= freedBytes;
  }
}

void FairQueue::PathQueue::popFront() {
  auto& front = runs_.batches.front();
  forget(front.remaining(), front.bytes);
  runs_.batches.pop_front();
  runs_.head.reset();
}

bool FairQueue::PathQueue::dropOldest() {
  if (runs_.batches.empty()) {
    return false;
  }
  if (totals_ != nullptr) {
    totals_->lostValues += runs_.batches.front().remaining();
  }
  popFront();
  return true;
}

void FairQueue::PathQueue::returnRuns(detail::ValueRuns&& rest, std::size_t removed,
                                      std::uint64_t freedBytes) {
  forget(removed, freedBytes);
  if (rest.batches.empty()) {
    return;
  }
  std::move(runs_.batches.begin(), runs_.batches.end(), std::back_inserter(rest.batches));
  runs_.batches = std::move(rest.batches);
  runs_.head = std::move(rest.head);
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
  while (!runs_.batches.empty()) {
    auto& front = runs_.batches.front();
    const std::uint32_t end = front.end;
    const std::uint32_t kept = firstAtOrAfter(front, front.next, end, timestamp);
    if (kept < end) {
      if (kept > front.next) {
        size_ -= kept - front.next;
        front.next = kept;
        runs_.head.reset();
      }
      break;
    }
    popFront();
  }
  threshold_ = timestamp;
}

// ---- FairQueue ----------------------------------------------------------------------------

FairQueue::FairQueue(kj::Timer& timer, std::unique_ptr<CapnpApiDeserializer> deserializer,
                     unsigned long long byteLimitPerPath, unsigned long long totalByteLimit)
    : byteLimitPerPath_(byteLimitPerPath),
      totalByteLimit_(totalByteLimit == 0 ? byteLimitPerPath : totalByteLimit),
      timer_(timer),
      deserializer_(std::move(deserializer)) {}

FairQueue::PathQueue& FairQueue::getQueue(const std::string& path) {
  auto& slot = index_.addPath(path).first.data();
  // Also a node made earlier as the parent of another path, or the root for the empty path,
  // gets its queue here.
  if (!slot) {
    slot.emplace(path, byteLimitPerPath_, &totals_);
  }
  return *slot;
}

void FairQueue::push(AnnotatedValue::Reader value) {
  const auto text = value.getMetadata().getPath();
  PathQueue& queue = getQueue(std::string(text.begin(), text.size()));
  {
    std::lock_guard lock(valuesMutex_);
    queue.push(value);
    capTotalSize();
  }
  announce(queue);
}

void FairQueue::pushRun(std::string_view path, ValueList::Reader values, std::uint32_t begin,
                        std::uint32_t end) {
  PathQueue& queue = getQueue(std::string(path));
  {
    std::lock_guard lock(valuesMutex_);
    queue.push(values, begin, end);
    capTotalSize();
  }
  announce(queue);
}

namespace {

using Value = vornak_capnp::Value;

// Cuts a list into runs of one path, in order, and counts the values of refused paths.
class RunFinder {
public:
  struct Run {
    FairQueue::PathQueue* queue;
    std::uint32_t begin;
    std::uint32_t end;
  };

  RunFinder(FairQueue& queue, const std::function<bool(std::string_view)>& accepts)
      : queue_(queue), accepts_(accepts) {}

  void note(std::uint32_t index, capnp::Text::Reader text) {
    const std::string_view path(text.begin(), text.size());
    if (index > 0 && path == current_) {
      if (accepted_) {
        runs_.back().end = index + 1;
      } else {
        ++refused_.count;
      }
      return;
    }
    current_ = path;
    accepted_ = accepts_(path);
    if (accepted_) {
      runs_.push_back(Run{&queue_.getQueue(std::string(path)), index, index + 1});
    } else if (refused_.count++ == 0) {
      refused_.example = path;
    }
  }

  void restart() {
    runs_.clear();
    refused_ = {};
  }

  const std::vector<Run>& runs() const noexcept { return runs_; }
  FairQueue::Refused& refused() noexcept { return refused_; }

private:
  FairQueue& queue_;
  const std::function<bool(std::string_view)>& accepts_;
  std::vector<Run> runs_;
  FairQueue::Refused refused_;
  std::string_view current_;
  bool accepted_ = false;
};

// The list as records, with its runs noted, when every value is a time-stamped integer or
// every value a double; null otherwise. Reads each value once.
std::shared_ptr<detail::ScalarRecords> asScalarRecords(
    capnp::List<vornak_capnp::AnnotatedValue>::Reader values, RunFinder& runs) {
  const auto first = values[0].getValue().which();
  if (first != Value::INT64 && first != Value::DOUBLE) {
    return nullptr;
  }
  auto scalars = std::make_shared<detail::ScalarRecords>();
  scalars->member = first;
  scalars->records.resize(values.size());
  detail::ScalarRecord* record = scalars->records.data();
  std::uint32_t index = 0;
  for (const auto value : values) {
    const auto member = value.getValue();
    if (member.which() != first) {
      runs.restart();
      return nullptr;
    }
    const auto metadata = value.getMetadata();
    record->timestamp = metadata.getTimestamp();
    if (first == Value::DOUBLE) {
      const double number = member.getDouble();
      std::memcpy(&record->bits, &number, sizeof number);
    } else {
      const std::int64_t number = member.getInt64();
      std::memcpy(&record->bits, &number, sizeof number);
    }
    runs.note(index++, metadata.getPath());
    ++record;
  }
  return scalars;
}

}  // namespace

FairQueue::Refused FairQueue::pushList(ValueList::Reader received,
                                      const std::function<bool(std::string_view)>& accepts) {
  const std::uint32_t count = received.size();
  if (count == 0) {
    return {};
  }
  // The received message, whose pointers may cross segments, is walked once: into records,
  // or else into a message of its own whose paths are then read.
  RunFinder finder(*this, accepts);
  detail::ValueBatch copy;
  copy.scalars = asScalarRecords(received, finder);
  std::uint64_t bytes = 0;
  if (copy.scalars) {
    bytes = copy.scalars->records.size() * sizeof(detail::ScalarRecord);
  } else {
    copy.message = messageFor(static_cast<std::uint64_t>(count) * typicalValueWords);
    auto root = copy.message->initRoot<capnp::AnyPointer>();
    root.setAs<ValueList>(received);
    copy.values = root.getAs<ValueList>().asReader();
    bytes = copy.message->sizeInWords() * sizeof(capnp::word);
    for (std::uint32_t i = 0; i < count; ++i) {
      finder.note(i, copy.values[i].getMetadata().getPath());
    }
  }
  {
    std::lock_guard lock(valuesMutex_);
    for (const auto& run : finder.runs()) {
      // Each run holds its share of the copy; the shares add up to the whole.
      const std::uint64_t share = bytes * (run.end - run.begin) / count;
      run.queue->push(detail::ValueBatch(copy), run.begin, run.end, share);
    }
    capTotalSize();
  }
  for (const auto& run : finder.runs()) {
    announce(*run.queue);
  }
  return std::move(finder.refused());
}

void FairQueue::announce(PathQueue& queue) {
  // Also when the value was dropped: a waiting consumer then finds the path empty and waits on.
  available_.add(queue.path(), std::ref(queue));
}

void FairQueue::capTotalSize() {
  while (totals_.bytes > totalByteLimit_) {
    PathQueue* largest = nullptr;
    for (auto entry = available_.begin(); entry != available_.end(); ++entry) {
      PathQueue& queue = entry->second.get();
      if (largest == nullptr || queue.bytesHeld() > largest->bytesHeld()) {
        largest = &queue;
      }
    }
    if (largest == nullptr || !largest->dropOldest()) {
      return;
    }
  }
}

FairQueue::PathQueue* FairQueue::nextData() {
  std::lock_guard lock(valuesMutex_);
  while (!available_.empty()) {
    const auto entry = available_.next();
    PathQueue& queue = entry->second.get();
    if (!queue.empty()) {
      return &queue;
    }
    available_.erase(entry->first);
  }
  return nullptr;
}

kj::Promise<std::reference_wrapper<FairQueue::PathQueue>> FairQueue::waitData() {
  return available_.waitNotEmpty().then(
      [this]() -> kj::Promise<std::reference_wrapper<PathQueue>> {
        if (PathQueue* queue = nextData()) {
          return std::ref(*queue);
        }
        return waitData();
      });
}

void FairQueue::handleRemainingData(PathQueue& queue) {
  std::unique_lock lock(valuesMutex_);
  const bool empty = queue.empty();
  lock.unlock();
  if (empty) {
    available_.erase(queue.path());
  }
}

void FairQueue::populateFrom(PathQueue& queue, QVEvent& event) {
  std::lock_guard lock(valuesMutex_);
  if (fillingLeftToCaller_) {
    noted_ = Noted{&event, &queue};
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
    return;
  }
  // Filled without the lock, so that the loop goes on queueing what arrives meanwhile.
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
      front.scalars ? front.scalars->member : front.values[front.next].getValue().which();
  if (member == Value::INT64 || member == Value::DOUBLE) {
    return fillScalars(path, runs, member, event);
  }
  return deserializer_->fillEvent(path, PathQueue::Iterator::begin(runs),
                                  PathQueue::Iterator::end(runs), event);
}

std::uint64_t FairQueue::fillScalars(const std::string& path, detail::ValueRuns& runs,
                                     Value::Which member, QVEvent& event) const {
  const bool timestamped = deserializer_->apiLevel() >= QV_API_LEVEL4;
  if (member == Value::DOUBLE) {
    event.valueType = timestamped ? QV_VALUE_TYPE_DOUBLE_DATA_TS : QV_VALUE_TYPE_DOUBLE_DATA;
  } else {
    event.valueType = timestamped ? QV_VALUE_TYPE_INTEGER_DATA_TS : QV_VALUE_TYPE_INTEGER_DATA;
  }
  detail::setEventPath(path, event);
  event.records.untyped = event.data;
  const std::size_t stride = timestamped ? sizeof(detail::ScalarRecord) : sizeof(std::uint64_t);
  const std::uint64_t limit = QV_EVENT_DATA_SIZE / stride;
  std::uint8_t* const data = event.data;
  auto write = [&](std::uint64_t index, const detail::ScalarRecord& record) {
    std::memcpy(data + index * stride, timestamped ? static_cast<const void*>(&record)
                                                   : static_cast<const void*>(&record.bits),
                stride);
  };
  // Through the batches that follow, records or messages, up to the first value of another
  // member, as the event filler does with the values one by one.
  std::uint64_t count = 0;
  for (const auto& batch : runs.batches) {
    if (batch.scalars) {
      if (batch.scalars->member != member) {
        break;
      }
      const auto take = std::min<std::uint64_t>(batch.remaining(), limit - count);
      const detail::ScalarRecord* from = batch.scalars->records.data() + batch.next;
      if (timestamped) {
        std::memcpy(data + count * stride, from, take * stride);
      } else {
        for (std::uint64_t i = 0; i < take; ++i) {
          write(count + i, from[i]);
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
      detail::ScalarRecord record{value.getMetadata().getTimestamp(), 0};
      if (member == Value::DOUBLE) {
        const double bits = number.getDouble();
        std::memcpy(&record.bits, &bits, sizeof bits);
      } else {
        const std::int64_t bits = number.getInt64();
        std::memcpy(&record.bits, &bits, sizeof bits);
      }
      write(count++, record);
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
    populateFrom(*queue, event);
    return true;
  } catch (...) {
    return utils::ts::ExceptionOr<bool>(utils::ts::wrapCurrentException().exception());
  }
}

kj_asio::Hopefully<void> FairQueue::populate(QVEvent& event, std::chrono::milliseconds timeout) {
  const kj::TimePoint deadline = kj_asio::preciseDeadline(timeout);
  auto filled = waitData().then(
      [this, &event](std::reference_wrapper<PathQueue> found) -> utils::ts::ExceptionOr<void> {
        PathQueue& queue = found.get();
        utils::ts::ExceptionOr<void> result = utils::ts::ok();
        try {
          populateFrom(queue, event);
        } catch (...) {
          result = utils::ts::wrapCurrentException();
        }
        handleRemainingData(queue);
        return result;
      });
  auto expired = timer_.atTime(deadline).then([] { return utils::ts::ok(); });
  return kj_asio::Hopefully<void>(
      filled.exclusiveJoin(std::move(expired))
          .catch_([](kj::Exception&& e) -> utils::ts::ExceptionOr<void> {
            return utils::ts::wrapException(Exception(e.getDescription().cStr()));
          }));
}

}  // namespace vornak
