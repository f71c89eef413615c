#include "io/protocol/session/client-async/fair_queue.hpp"

#include <algorithm>

#include "foundation/Exception.hpp"
#include "utils/kj/timeouts.hpp"

namespace vornak {

FairQueue::PathQueue::PathQueue(std::string path, unsigned long long byteLimit)
    : path_(std::move(path)), byteLimit_(byteLimit) {}

bool FairQueue::PathQueue::acceptable(const AnnotatedValue::Reader& value) const {
  return value.getMetadata().getTimestamp() >= threshold_;
}

void FairQueue::PathQueue::push(AnnotatedValue::Reader value) {
  if (!acceptable(value)) {
    return;
  }
  const std::uint64_t bytes = value.totalSize().wordCount * 8;
  values_.emplace_back(value, total_);
  total_ += bytes;
  capQueueSize();
}

std::uint64_t FairQueue::PathQueue::bytesHeld() const noexcept {
  return values_.empty() ? 0 : total_ - values_.front().cumulativeSize();
}

void FairQueue::PathQueue::capQueueSize() {
  while (!values_.empty() && bytesHeld() > byteLimit_) {
    values_.pop_front();
  }
}

void FairQueue::PathQueue::consume(std::size_t n) {
  values_.erase(values_.begin(), values_.begin() + std::min(n, values_.size()));
}

void FairQueue::PathQueue::filterDataOlderThan(std::uint64_t timestamp) {
  const auto firstKept = std::partition_point(
      values_.begin(), values_.end(),
      [timestamp](const auto& value) { return value.timestamp() < timestamp; });
  values_.erase(values_.begin(), firstKept);
  threshold_ = timestamp;
}

FairQueue::FairQueue(kj::Timer& timer, std::unique_ptr<CapnpApiDeserializer> deserializer,
                     unsigned long long byteLimitPerPath)
    : byteLimitPerPath_(byteLimitPerPath),
      timer_(timer),
      deserializer_(std::move(deserializer)) {}

FairQueue::PathQueue& FairQueue::getQueue(const std::string& path) {
  auto& slot = index_.addPath(path).first.data();
  // Also a node made earlier as the parent of another path, or the root for the empty path,
  // gets its queue here.
  if (!slot) {
    slot.emplace(path, byteLimitPerPath_);
  }
  return *slot;
}

void FairQueue::push(AnnotatedValue::Reader value) {
  const auto text = value.getMetadata().getPath();
  std::string path(text.begin(), text.size());
  PathQueue& queue = getQueue(path);
  queue.push(value);
  available_.add(std::move(path), std::ref(queue));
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
