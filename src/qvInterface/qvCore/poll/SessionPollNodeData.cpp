#include "qvInterface/qvCore/poll/SessionPollNodeData.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>

#include "logging/log_record.hpp"
#include "qvInterface/qvCore/nodes/CoreEvent.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeFactory.hpp"

namespace vornak::detail {

namespace {

// An event item with its own copy of the event, which the session's event record, overwritten
// by every poll, cannot hold for it. An item of received blocks keeps them apart in the copy, so
// that each is still judged on its own.
class KeptEvent final : public NodeData {
public:
  KeptEvent(std::string path, const QVEvent& event, std::span<const ReceivedBlock> blocks)
      : NodeData(std::move(path)), event_(new QVEvent(event)) {
    // The records point into the copy's data area where they pointed into the original's.
    const auto* records = static_cast<const std::uint8_t*>(event.records.untyped);
    if (records >= event.data && records < event.data + sizeof event.data) {
      event_->records.untyped = event_->data + (records - event.data);
    }
    blocks_.reserve(blocks.size());
    for (const ReceivedBlock& block : blocks) {
      blocks_.push_back({event_->data + (block.bytes - event.data), block.size, block.count});
    }
  }

  void accept(NodeDataVisitor& visitor) override {
    if (blocks_.empty()) {
      visitor.visit(*event_);
      return;
    }
    ReceivedEvent received(*event_, ReceivedRecords{blocks_});
    visitor.visit(received);
  }
  std::size_t blocks() const noexcept override { return std::max<std::size_t>(blocks_.size(), 1); }

private:
  std::unique_ptr<QVEvent> event_;
  std::vector<ReceivedBlock> blocks_;
};

// The event an item refers to, if it is an event item, and where its received blocks lie in it.
class EventOfItem final : public NodeDataVisitor {
public:
  void visit(const QVEvent& found) override { event = &found; }
  void visit(ReceivedEvent& received) override {
    event = &received.event();
    blocks = received.records().blocks;
  }

  const QVEvent* event = nullptr;
  std::span<const ReceivedBlock> blocks;
};

}  // namespace

std::unique_ptr<NodeData> SessionPollNodeData::execute(std::chrono::milliseconds timeout, Lending lending,
                                                       const CoreNodeTree* tree) {
  if (kept_) {
    retrying_ = true;
    return std::move(kept_);
  }
  retrying_ = false;
  // What the connection holds already is handed over without reading the clock, which a
  // stream of small blocks would otherwise read once more for every block.
  if (std::unique_ptr<NodeData> data = pollOne(std::chrono::milliseconds(0), lending, tree)) {
    return data;
  }
  if (timeout <= std::chrono::milliseconds(0)) {
    return nullptr;
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + timeout;
  std::chrono::milliseconds remaining = timeout;
  while (true) {
    std::unique_ptr<NodeData> data = pollOne(remaining, lending, tree);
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

std::unique_ptr<NodeData> SessionPollNodeData::pollOne(std::chrono::milliseconds timeout, Lending lending,
                                                       const CoreNodeTree* tree) {
  ReceivedRecords records;
  if (lending != Lending::none) {
    session_.pollReceived(event_, records, timeout, lending);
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
    unknownType_.add(path);
    reportDrops();
    return nullptr;
  }
  // The connection gives paths in lower case already; the fold only guards other connections.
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
    lastEntry_ = &entry->second;
    lastProcessor_ = entry->second.processor.get();
    lastValueType_ = entry->second.valueType;
  }
  lastEntry_->lastPoll = poll_;
  // A block of another kind than the path's processor holds records of another layout, which
  // neither that processor nor the path's node may read as their own. Within a poll that holds
  // a node of the path, the node's kind stays and the block goes; otherwise the path takes the
  // new kind, as a node may change its type between two polls.
  if (event_.valueType != lastValueType_ &&
      !CoreNodeFactory::sameNodeType(event_.valueType, lastValueType_, QV_API_LEVEL5) &&
      !CoreNodeFactory::sameNodeType(event_.valueType, lastValueType_, QV_API_LEVEL6)) {
    if (tree != nullptr) {
      const auto held = tree->find(*lastKey_);
      if (held != tree->end() && held->second) {
        otherKind_.add(*lastKey_, records.held() ? records.blocks.size() : 1);
        reportDrops();
        return nullptr;
      }
    }
    lastEntry_->processor =
        makeQvEventProcessor(*lastKey_, event_.valueType, convertWqtDemodVectorToSamples_, session_);
    lastEntry_->valueType = event_.valueType;
    lastProcessor_ = lastEntry_->processor.get();
    lastValueType_ = event_.valueType;
  }
  if (records.held()) {
    return lastProcessor_->process(*lastKey_, ReceivedEvent(event_, records));
  }
  return lastProcessor_->process(event_);
}

void SessionPollNodeData::reportDrops() {
  unknownType_.report(logging::Severity::error,
                      "Dropped blocks from the data server of value types that no node keeps");
  otherKind_.report(logging::Severity::error,
                    "Dropped values of another type than the values this poll holds of their "
                    "path",
                    " (a later poll takes the new type).");
  unmade_.report(logging::Severity::error, "Dropped items of data whose node could not be made");
}

void SessionPollNodeData::droppedOfOtherKind(const std::string& path, std::size_t blocks) {
  otherKind_.add(path, blocks);
  reportDrops();
}

void SessionPollNodeData::endPoll(std::uint64_t poll) {
  forgetLast();
  std::erase_if(processors_, [poll](const auto& entry) { return idleSince(entry.second.lastPoll, poll); });
  std::erase_if(refusals_, [poll](const auto& entry) { return idleSince(entry.second.lastPoll, poll); });
  poll_ = poll + 1;
  reportDrops();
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
  refusal->second.lastPoll = poll_;
  drop(path);
  return false;
}

void SessionPollNodeData::drop(const std::string& path) {
  unmade_.add(path);
  reportDrops();
}

bool SessionPollNodeData::keep(std::unique_ptr<NodeData> data) {
  const bool retried = std::exchange(retrying_, false);
  auto [refusal, first] = refusals_.try_emplace(data->path());
  refusal->second.lastTry = std::chrono::steady_clock::now();
  refusal->second.lastPoll = poll_;
  if (!first || retried) {
    drop(data->path());
    return false;
  }
  EventOfItem event;
  data->accept(event);
  if (event.event != nullptr) {
    data = std::make_unique<KeptEvent>(data->path(), *event.event, event.blocks);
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
