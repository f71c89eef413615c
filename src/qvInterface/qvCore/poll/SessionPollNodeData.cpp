#include "qvInterface/qvCore/poll/SessionPollNodeData.hpp"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "logging/log_record.hpp"
#include "qvInterface/qvCore/nodes/CoreEvent.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeFactory.hpp"

namespace vornak::detail {

namespace {

// An event item with its own copy of the event, which the session's event record, overwritten
// by every poll, cannot hold for it.
class KeptEvent final : public NodeData {
public:
  KeptEvent(std::string path, const QVEvent& event) : NodeData(std::move(path)), event_(new QVEvent(event)) {
    // The records point into the copy's data area where they pointed into the original's.
    const auto* records = static_cast<const std::uint8_t*>(event.records.untyped);
    if (records >= event.data && records < event.data + sizeof event.data) {
      event_->records.untyped = event_->data + (records - event.data);
    }
  }

  void accept(NodeDataVisitor& visitor) override { visitor.visit(*event_); }

private:
  std::unique_ptr<QVEvent> event_;
};

// The event an item refers to, if it is an event item.
class EventOfItem final : public NodeDataVisitor {
public:
  void visit(const QVEvent& found) override { event = &found; }

  const QVEvent* event = nullptr;
};

}  // namespace

std::unique_ptr<NodeData> SessionPollNodeData::execute(std::chrono::milliseconds timeout, bool receivedInPlace) {
  if (kept_) {
    retrying_ = true;
    return std::move(kept_);
  }
  retrying_ = false;
  // What the connection holds already is handed over without reading the clock, which a
  // stream of small blocks would otherwise read once more for every block.
  if (std::unique_ptr<NodeData> data = pollOne(std::chrono::milliseconds(0), receivedInPlace)) {
    return data;
  }
  if (timeout <= std::chrono::milliseconds(0)) {
    return nullptr;
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + timeout;
  std::chrono::milliseconds remaining = timeout;
  while (true) {
    std::unique_ptr<NodeData> data = pollOne(remaining, receivedInPlace);
    if (data) {
      return data;
    }
    const Clock::time_point now = Clock::now();
    if (now > deadline) {
      return nullptr;
    }
    remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
  }
}

std::unique_ptr<NodeData> SessionPollNodeData::pollOne(std::chrono::milliseconds timeout, bool receivedInPlace) {
  ReceivedRecords records;
  if (receivedInPlace) {
    session_.pollReceived(event_, records, timeout);
  } else {
    session_.pollData(event_, timeout);
  }
  if (!isValid(event_)) {
    return nullptr;
  }
  // Replies to asynchronous requests pass as they are, whatever processor their path has.
  if (event_.valueType == QV_VALUE_TYPE_ASYNC_REPLY) {
    return std::make_unique<QvEventHolder>(event_);
  }
  const std::string_view path(event_.path, ::strnlen(event_.path, sizeof(event_.path)));
  if (!CoreNodeFactory::knowsValueType(event_.valueType)) {
    dropBlock(path, "no node keeps values of that type");
    return nullptr;
  }
  // A path keeps the processor chosen by the value type of its first event. The connection
  // gives paths in lower case already; the fold only guards other connections.
  if (lastProcessor_ == nullptr || path != lastPath_) {
    const std::string lower = getPathLower(event_);
    auto [entry, inserted] = processors_.try_emplace(lower);
    if (inserted) {
      try {
        entry->second.processor = makeQvEventProcessor(
            entry->first, event_.valueType, convertWqtDemodVectorToSamples_, session_);
        entry->second.valueType = event_.valueType;
      } catch (...) {
        processors_.erase(entry);
        throw;
      }
    }
    lastPath_.assign(path);
    lastKey_ = &entry->first;
    lastProcessor_ = entry->second.processor.get();
    lastValueType_ = entry->second.valueType;
  }
  // A block of another kind than the path's first holds records of another layout, which
  // neither the path's processor nor its node may read as their own.
  if (event_.valueType != lastValueType_ &&
      !CoreNodeFactory::sameNodeType(event_.valueType, lastValueType_, QV_API_LEVEL5) &&
      !CoreNodeFactory::sameNodeType(event_.valueType, lastValueType_, QV_API_LEVEL6)) {
    dropBlock(path, "the path's values are of type " + std::to_string(lastValueType_));
    return nullptr;
  }
  if (records.held()) {
    return lastProcessor_->process(*lastKey_, ReceivedEvent(event_, records));
  }
  return lastProcessor_->process(event_);
}

void SessionPollNodeData::dropBlock(std::string_view path, const std::string& why) const {
  logging::error() << "Dropped a block of value type " << event_.valueType << " of '" << path
                   << "' from the data server: " << why << ".";
}

bool SessionPollNodeData::mayMakeNode(const std::string& path) {
  if (retrying_ || refusals_.empty()) {
    return true;
  }
  const auto refusal = refusals_.find(path);
  const auto now = std::chrono::steady_clock::now();
  if (refusal == refusals_.end() || now - refusal->second.lastTry >= retryInterval) {
    return true;
  }
  drop(*refusal, now);
  return false;
}

void SessionPollNodeData::drop(std::pair<const std::string, Refusal>& refusal,
                               std::chrono::steady_clock::time_point now) {
  // Logged for the first item dropped, then at most once a second with the count since.
  ++refusal.second.dropped;
  if (!refusal.second.lastLog || now - *refusal.second.lastLog >= retryInterval) {
    logging::error() << "Dropped " << refusal.second.dropped << " item(s) of data of '"
                     << refusal.first << "': its node could not be made.";
    refusal.second.lastLog = now;
    refusal.second.dropped = 0;
  }
}

bool SessionPollNodeData::keep(std::unique_ptr<NodeData> data) {
  const bool retried = std::exchange(retrying_, false);
  auto [refusal, first] = refusals_.try_emplace(data->path());
  const auto now = std::chrono::steady_clock::now();
  refusal->second.lastTry = now;
  if (!first || retried) {
    drop(*refusal, now);
    return false;
  }
  EventOfItem event;
  data->accept(event);
  if (event.event != nullptr) {
    data = std::make_unique<KeptEvent>(data->path(), *event.event);
  }
  kept_ = std::move(data);
  return true;
}

void SessionPollNodeData::nodeMade(const std::string& path) {
  if (!refusals_.empty()) {
    refusals_.erase(path);
  }
}

void SessionPollNodeData::releaseProcessors() noexcept {
  forgetLast();
  processors_.clear();
  kept_.reset();
  refusals_.clear();
}

void SessionPollNodeData::configure(bool convertWqtDemodVectorToSamples) {
  forgetLast();
  processors_.clear();
  convertWqtDemodVectorToSamples_ = convertWqtDemodVectorToSamples;
}

void SessionPollNodeData::releaseProcessors(const std::vector<std::string>& paths) {
  forgetLast();
  for (const std::string& path : paths) {
    processors_.erase(path);
    refusals_.erase(path);
    if (kept_ && detail::asciiEqualIgnoreCase(kept_->path(), path)) {
      kept_.reset();
    }
  }
}

}  // namespace vornak::detail
