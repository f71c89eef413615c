#include "io/protocol/session/client-async/fair_queue.hpp"

#include <algorithm>

#include <capnp/any.h>

#include "qvInterface/qvCore/Exception.hpp"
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

// A message sized for `words` in one segment, so that the copy allocates once.
std::unique_ptr<capnp::MallocMessageBuilder> messageFor(std::uint64_t words) {
  return std::make_unique<capnp::MallocMessageBuilder>(
      static_cast<unsigned>(std::min<std::uint64_t>(words + 1, 1u << 29)),
      capnp::AllocationStrategy::GROW_HEURISTICALLY);
}

}  // namespace

// ---- PathQueue::Iterator ------------------------------------------------------------------

FairQueue::PathQueue::Iterator& FairQueue::PathQueue::Iterator::operator=(const Iterator& other) {
  queue_ = other.queue_;
  batch_ = other.batch_;
  index_ = other.index_;
  current_.reset();
  return *this;
}

detail::QueuedValue& FairQueue::PathQueue::Iterator::operator*() const {
  const auto& batches = queue_->batches_;
  if (batch_ == 0 && index_ == batches.front().next) {
    return queue_->head();
  }
  if (!current_) {
    current_.emplace(batches[batch_].values[index_]);
  }
  return *current_;
}

FairQueue::PathQueue::Iterator& FairQueue::PathQueue::Iterator::operator++() {
  current_.reset();
  const auto& batches = queue_->batches_;
  if (++index_ >= batches[batch_].values.size()) {
    ++batch_;
    index_ = batch_ < batches.size() ? batches[batch_].next : 0;
  }
  return *this;
}

// ---- PathQueue ----------------------------------------------------------------------------

FairQueue::PathQueue::PathQueue(std::string path, unsigned long long byteLimit, Totals* totals)
    : path_(std::move(path)), byteLimit_(byteLimit), totals_(totals) {}

FairQueue::PathQueue::Iterator FairQueue::PathQueue::begin() {
  return batches_.empty() ? end() : Iterator(*this, 0, batches_.front().next);
}

FairQueue::PathQueue::Iterator FairQueue::PathQueue::end() {
  return Iterator(*this, batches_.size(), 0);
}

detail::QueuedValue& FairQueue::PathQueue::head() {
  if (!head_) {
    const auto& front = batches_.front();
    head_.emplace(front.values[front.next]);
  }
  return *head_;
}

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
  detail::ValueBatch batch;
  if (begin == 0 && end == values.size()) {
    const std::uint64_t words = values.totalSize().wordCount;
    batch.message = messageFor(words);
    auto root = batch.message->initRoot<capnp::AnyPointer>();
    root.setAs<ValueList>(values);
    batch.values = root.getAs<ValueList>().asReader();
    batch.bytes = words * 8;
  } else {
    // Part of a list that also holds other paths, or values the threshold refused.
    std::uint64_t words = 1;
    for (std::uint32_t i = begin; i < end; ++i) {
      words += values[i].totalSize().wordCount;
    }
    batch.message = messageFor(words);
    auto list = batch.message->initRoot<capnp::AnyPointer>().initAs<ValueList>(end - begin);
    for (std::uint32_t i = begin; i < end; ++i) {
      list.setWithCaveats(i - begin, values[i]);
    }
    batch.values = list.asReader();
    batch.bytes = words * 8;
  }
  append(std::move(batch), end - begin);
}

void FairQueue::PathQueue::append(detail::ValueBatch&& batch, std::uint32_t count) {
  batch.cumulativeSize = total_;
  total_ += batch.bytes;
  size_ += count;
  if (totals_ != nullptr) {
    totals_->bytes += batch.bytes;
  }
  batches_.push_back(std::move(batch));
  capQueueSize();
}

std::uint64_t FairQueue::PathQueue::bytesHeld() const noexcept {
  return batches_.empty() ? 0 : total_ - batches_.front().cumulativeSize;
}

void FairQueue::PathQueue::popFront() {
  auto& front = batches_.front();
  size_ -= front.remaining();
  if (totals_ != nullptr) {
    totals_->bytes -= front.bytes;
  }
  batches_.pop_front();
  head_.reset();
}

bool FairQueue::PathQueue::dropOldest() {
  if (batches_.empty()) {
    return false;
  }
  if (totals_ != nullptr) {
    totals_->lostValues += batches_.front().remaining();
  }
  popFront();
  return true;
}

void FairQueue::PathQueue::capQueueSize() {
  while (bytesHeld() > byteLimit_ && dropOldest()) {
  }
}

void FairQueue::PathQueue::consume(std::size_t n) {
  while (n > 0 && !batches_.empty()) {
    auto& front = batches_.front();
    const std::size_t taken = std::min<std::size_t>(n, front.remaining());
    n -= taken;
    if (taken == front.remaining()) {
      popFront();
    } else {
      front.next += static_cast<std::uint32_t>(taken);
      size_ -= taken;
      head_.reset();
    }
  }
}

void FairQueue::PathQueue::filterDataOlderThan(std::uint64_t timestamp) {
  while (!batches_.empty()) {
    auto& front = batches_.front();
    const std::uint32_t end = front.values.size();
    const std::uint32_t kept = firstAtOrAfter(front, front.next, end, timestamp);
    if (kept < end) {
      if (kept > front.next) {
        size_ -= kept - front.next;
        front.next = kept;
        head_.reset();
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
  queue.push(value);
  announce(queue);
}

void FairQueue::pushRun(std::string_view path, ValueList::Reader values, std::uint32_t begin,
                        std::uint32_t end) {
  PathQueue& queue = getQueue(std::string(path));
  queue.push(values, begin, end);
  announce(queue);
}

void FairQueue::announce(PathQueue& queue) {
  // Also when the value was dropped: a waiting consumer then finds the path empty and waits on.
  available_.add(queue.path(), std::ref(queue));
  capTotalSize();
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
  if (queue.empty()) {
    available_.erase(queue.path());
  }
}

void FairQueue::consume(PathQueue& queue, QVEvent& event) {
  std::uint64_t used = 0;
  try {
    used = deserializer_->fillEvent(queue.path(), queue.begin(), queue.end(), event);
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
    consume(*queue, event);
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
          // Another consumer may have emptied it between the wake-up and this turn.
          if (!queue.empty()) {
            consume(queue, event);
          }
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
