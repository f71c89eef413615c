#include "io/protocol/session/binmsg/session_raw_sequence.hpp"

#include <ostream>

#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"

namespace vornak {

void SessionRawSequenceQueueIndex::adjust(const SessionRawSequences& queue) noexcept {
  if (queue.empty()) {
    index_ = 0;
    return;
  }
  auto front = queue.front().serial();
  if (initialised_) {
    auto popped = front - lastKnownSerial_;
    index_ = popped >= index_ ? 0 : index_ - popped;
  } else {
    initialised_ = true;
  }
  lastKnownSerial_ = front;
}

void SessionRawSequenceQueueIndex::print(std::ostream& os) const { os << index_; }

std::ostream& operator<<(std::ostream& os, const SessionRawSequenceQueueIndex& index) {
  index.print(os);
  return os;
}

void releaseSessionBuffers(SessionRawSequences& queue,
                           const std::function<void(uint16_t bufferId)>& release) {
  auto runStart = queue.begin();
  while (runStart != queue.end()) {
    auto id = runStart->bufferId();
    bool qualifies = true;
    auto runEnd = runStart;
    for (; runEnd != queue.end() && runEnd->bufferId() == id; ++runEnd) {
      qualifies = qualifies && runEnd->isReleased() && !runEnd->isBufferReleased();
    }
    if (qualifies) {
      release(id);
      for (auto it = runStart; it != runEnd; ++it) {
        it->markBufferReleased();
      }
    }
    runStart = runEnd;
  }
  while (!queue.empty() && queue.front().isBufferReleased()) {
    queue.pop_front();
  }
}

void reportCorruptedData() {
  static const std::string message =
      "Corrupted data detected in the communication between an API session and the data server.";
  logging::error() << message;
  QV_THROW(Exception(message));
}

}  // namespace vornak
