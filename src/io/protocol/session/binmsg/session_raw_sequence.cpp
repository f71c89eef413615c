/*
 * Tracks positions and buffer ownership in a queue of raw sequences that loses entries at its
 * front. An index corrects itself by comparing the front's serial with the one it saw last. The
 * releaser groups neighbouring sequences that share a buffer into runs, hands a buffer back once
 * its whole run is released, and then pops the finished front.
 */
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
    // With index 5, last serial 10 and front serial 12, two entries are gone and the index becomes
    // 3.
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

void SessionBufferReleaser::follow(const SessionRawSequences& queue) {
  // A queue cleared behind our back (a new session, a failed connect) starts afresh.
  const bool known = !runs_.empty() && !queue.empty() && queue.front().serial() == frontSerial_ &&
                     popped_ + queue.size() >= seen_;
  if (!known) {
    runs_.clear();
    popped_ = 0;
    seen_ = 0;
  }
  for (; seen_ < popped_ + queue.size(); ++seen_) {
    const auto id = queue[seen_ - popped_].bufferId();
    if (!runs_.empty() && !runs_.back().handedBack && runs_.back().bufferId == id) {
      runs_.back().end = seen_ + 1;
    } else {
      // Positions count from the last fresh start, so `position - popped_` is the place in the
      // queue.
      runs_.push_back(Run{id, false, seen_, seen_, seen_ + 1});
    }
  }
}

void SessionBufferReleaser::operator()(SessionRawSequences& queue,
                                       const std::function<void(uint16_t bufferId)>& release) {
  follow(queue);
  for (auto& run : runs_) {
    if (run.handedBack) {
      continue;
    }
    // `released` keeps its place between calls, so sequences already found released are not
    // checked again.
    while (run.released < run.end && queue[run.released - popped_].isReleased()) {
      ++run.released;
    }
    if (run.released == run.end) {
      release(run.bufferId);
      for (auto at = run.begin; at < run.end; ++at) {
        queue[at - popped_].markBufferReleased();
      }
      run.handedBack = true;
    }
  }
  // A later run may be handed back first, but its sequences stay queued until those before them
  // go.
  while (!queue.empty() && queue.front().isBufferReleased()) {
    queue.pop_front();
    ++popped_;
  }
  while (!runs_.empty() && runs_.front().end <= popped_) {
    runs_.pop_front();
  }
  if (!queue.empty()) {
    frontSerial_ = queue.front().serial();
  }
}

void reportCorruptedData() {
  static const std::string message =
      "Corrupted data detected in the communication between an API session and the data server.";
  logging::error() << message;
  QV_THROW(Exception(message));
}

}  // namespace vornak
