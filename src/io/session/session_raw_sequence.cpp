/*
 * Groups neighbouring sequences that share a receive buffer into runs, and hands a buffer back
 * once its whole run is released. A release only lowers the run's count and, at zero, lists the
 * run as finished; the next releaser call takes in new sequences, hands back the finished runs'
 * buffers, then pops the queue's front. Run bounds count from the last fresh start, so subtracting
 * popped_ gives the queue index.
 */
#include "io/session/session_raw_sequence.hpp"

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
    // With index 5 and a front serial gone from 10 to 13, three were popped and the index becomes
    // 2; at 3 or less it becomes 0, the new front.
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

void SessionRawSequence::reportRelease(SessionBufferRun& run) noexcept {
  if (--run.unreleased == 0) {
    run.releaser->finished_.push_back(&run);
  }
}

void SessionBufferReleaser::follow(SessionRawSequences& queue) {
  // A queue cleared behind our back (a new session, a failed connect) starts afresh.
  const bool known = !runs_.empty() && !queue.empty() && queue.front().serial() == frontSerial_ &&
                     popped_ + queue.size() >= seen_;
  if (!known) {
    // Detached before the runs are destroyed, as these pointers would otherwise dangle.
    for (auto& sequence : queue) {
      sequence.run_.run = nullptr;
    }
    runs_.clear();
    finished_.clear();
    popped_ = 0;
    seen_ = 0;
  }
  for (; seen_ < popped_ + queue.size(); ++seen_) {
    auto& sequence = queue[seen_ - popped_];
    const auto id = sequence.bufferId();
    // A buffer read into again returns under the same id, so a handed-back run takes no more
    // sequences.
    if (runs_.empty() || runs_.back().handedBack || runs_.back().bufferId != id) {
      runs_.push_back(SessionBufferRun{this, id, false, seen_, seen_, 0});
    }
    auto& run = runs_.back();
    // A run already at zero is listed; only a new run whose first sequence arrives released needs
    // listing here.
    const bool wasFinished = run.begin != run.end && run.unreleased == 0;
    run.end = seen_ + 1;
    sequence.run_.run = &run;
    if (!sequence.isReleased()) {
      ++run.unreleased;
    } else if (run.unreleased == 0 && !wasFinished) {
      finished_.push_back(&run);
    }
  }
}

void SessionBufferReleaser::operator()(SessionRawSequences& queue,
                                       const std::function<void(uint32_t bufferId)>& release) {
  follow(queue);
  // A run may be reported more than once, and may have taken new sequences since it was.
  for (auto* run : finished_) {
    if (run->handedBack || run->unreleased != 0) {
      continue;
    }
    release(run->bufferId);
    for (auto at = run->begin; at < run->end; ++at) {
      queue[at - popped_].markBufferReleased();
    }
    run->handedBack = true;
  }
  finished_.clear();
  // With runs [0,3) and [3,5), the second may finish first: its buffer goes back at once, but its
  // sequences stay queued until the first run's are popped.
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
  // Releases report from noexcept code: each run finishes at most once before the next call.
  finished_.reserve(runs_.size());
}

void reportCorruptedData() {
  constexpr char message[] = "Corrupted data detected in the communication between an API session and the data server.";
  logging::error() << message;
  QV_THROW(Exception(message));
}

}  // namespace vornak
