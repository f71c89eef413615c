#include "qvInterface/qvCore/poll/SessionPollNodeData.hpp"

#include "qvInterface/qvCore/nodes/CoreEvent.hpp"

namespace vornak::detail {

std::unique_ptr<NodeData> SessionPollNodeData::execute(std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + timeout;
  std::chrono::milliseconds remaining = timeout;
  while (true) {
    std::unique_ptr<NodeData> data = pollOne(remaining);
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

std::unique_ptr<NodeData> SessionPollNodeData::pollOne(std::chrono::milliseconds timeout) {
  session_.pollData(event_, timeout);
  if (!isValid(event_)) {
    return nullptr;
  }
  // Replies to asynchronous requests pass as they are, whatever processor their path has.
  if (event_.valueType == QV_VALUE_TYPE_ASYNC_REPLY) {
    return std::make_unique<QvEventHolder>(event_);
  }
  // A path keeps the processor chosen by the value type of its first event.
  auto [entry, inserted] = processors_.try_emplace(getPathLower(event_));
  if (inserted) {
    try {
      entry->second = makeQvEventProcessor(entry->first, event_.valueType,
                                           convertWqtDemodVectorToSamples_, session_);
    } catch (...) {
      processors_.erase(entry);
      throw;
    }
  }
  return entry->second->process(event_);
}

void SessionPollNodeData::configure(bool convertWqtDemodVectorToSamples) {
  processors_.clear();
  convertWqtDemodVectorToSamples_ = convertWqtDemodVectorToSamples;
}

void SessionPollNodeData::releaseProcessors(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    processors_.erase(path);
  }
}

}  // namespace vornak::detail
