#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <memory_resource>
#include <string>
#include <utility>
#include <vector>

#include "io/session/message_type.hpp"

namespace vornak {

class SessionBufferReleaser;

// A run of queued sequences that lie in one buffer, as the releaser follows it: its sequences
// report their release here, so that the buffer goes back when the last of them is released.
struct SessionBufferRun {
  SessionBufferReleaser* releaser;
  uint32_t bufferId;
  bool handedBack;
  uint64_t begin;  // positions count every sequence the queue ever held
  uint64_t end;
  uint64_t unreleased;
};

// One received block as the stream decoder hands it over. The data is not owned: it lies in
// the read buffer or temporary buffer named by bufferId, which is kept until the sequence
// and every sequence of the same buffer are released.
class SessionRawSequence {
public:
  enum Status : uint16_t {
    released = 1,
    bufferReleased = 2,
    scopeFrame = 4,
    inUse = 8,
  };

  SessionRawSequence(MessageType type, uint32_t length, uint16_t reference, const uint8_t* start,
                     std::string path, uint32_t bufferId, uint16_t status, uint64_t serial)
      : type_(type),
        length_(length),
        reference_(reference),
        start_(start),
        path_(std::move(path)),
        serial_(serial),
        bufferId_(bufferId),
        status_(status) {}

  MessageType type() const noexcept { return type_; }
  // Data bytes: the block without header and, for path types, without the path.
  uint32_t length() const noexcept { return length_; }
  uint16_t reference() const noexcept { return reference_; }
  const uint8_t* start() const noexcept { return start_; }
  const uint8_t* end() const noexcept { return start_ == nullptr ? nullptr : start_ + length_; }
  const std::string& path() const noexcept { return path_; }
  uint32_t bufferId() const noexcept { return bufferId_; }
  uint64_t serial() const noexcept { return serial_; }

  // The block's bytes were copied to `start` in the buffer `bufferId`, before the queue's
  // releaser or anyone else had seen the sequence.
  void moveTo(uint32_t bufferId, const uint8_t* start) noexcept {
    bufferId_ = bufferId;
    start_ = start;
  }

  void markReleased() noexcept {
    if (!isReleased()) {
      status_ |= released;
      if (run_.run != nullptr) {
        reportRelease(*run_.run);
      }
    }
  }
  bool isReleased() const noexcept { return (status_ & released) != 0; }
  void markBufferReleased() noexcept { status_ |= bufferReleased; }
  bool isBufferReleased() const noexcept { return (status_ & bufferReleased) != 0; }
  void markScopeFrame() noexcept { status_ |= scopeFrame; }
  bool isScopeFrame() const noexcept { return (status_ & scopeFrame) != 0; }
  void markInUse() noexcept { status_ |= inUse; }
  void markNotInUse() noexcept { status_ &= static_cast<uint16_t>(~inUse); }
  bool isInUsed() const noexcept { return (status_ & inUse) != 0; }

private:
  friend class SessionBufferReleaser;
  static void reportRelease(SessionBufferRun& run) noexcept;

  MessageType type_;
  uint32_t length_;
  uint16_t reference_;
  const uint8_t* start_;
  std::string path_;
  uint64_t serial_;
  uint32_t bufferId_;
  uint16_t status_;
  // A copy, made outside the queue, is no member of the original's run.
  struct RunLink {
    RunLink() = default;
    RunLink(const RunLink&) noexcept {}
    RunLink& operator=(const RunLink&) noexcept {
      run = nullptr;
      return *this;
    }
    SessionBufferRun* run = nullptr;
  };
  RunLink run_;
};

// What the stream decoder dropped because the memory to hold it was refused: the first bytes of
// the value blocks (where their paths lie) and the references of the replies.
struct UnheldBlocks {
  std::vector<std::vector<uint8_t>> valueHeads;
  std::vector<uint16_t> replies;
  bool empty() const noexcept { return valueHeads.empty() && replies.empty(); }
};

// The connection gives its queue memory that keeps the nodes of passed blocks for the next
// ones (see BinmsgConnection); a queue made without a resource takes the default one.
using SessionRawSequences = std::pmr::deque<SessionRawSequence>;

// Neither released nor held by someone else: free to be taken as a reply or a value.
inline bool isReadyForUse(const SessionRawSequence& s) noexcept {
  return !s.isReleased() && !s.isInUsed();
}

// Sole holder of one queued sequence; releases it when done.
class UniqueSessionRawSequence {
public:
  UniqueSessionRawSequence() = default;
  explicit UniqueSessionRawSequence(SessionRawSequence& sequence) : sequence_(&sequence) {
    sequence.markInUse();
  }
  UniqueSessionRawSequence(UniqueSessionRawSequence&& other) noexcept
      : sequence_(std::exchange(other.sequence_, nullptr)) {}
  UniqueSessionRawSequence& operator=(UniqueSessionRawSequence&& other) noexcept {
    if (this != &other) {
      reset();
      sequence_ = std::exchange(other.sequence_, nullptr);
    }
    return *this;
  }
  UniqueSessionRawSequence(const UniqueSessionRawSequence&) = delete;
  UniqueSessionRawSequence& operator=(const UniqueSessionRawSequence&) = delete;
  ~UniqueSessionRawSequence() { reset(); }

  SessionRawSequence& operator*() const noexcept { return *sequence_; }
  SessionRawSequence* operator->() const noexcept { return sequence_; }
  SessionRawSequence* get() const noexcept { return sequence_; }
  explicit operator bool() const noexcept { return sequence_ != nullptr; }

private:
  void reset() noexcept {
    if (sequence_ != nullptr) {
      sequence_->markReleased();
      sequence_->markNotInUse();
      sequence_ = nullptr;
    }
  }
  SessionRawSequence* sequence_ = nullptr;
};

// A position in the queue that keeps designating the same sequence while sequences are
// popped from the front: each user adjusts it before walking the queue.
class SessionRawSequenceQueueIndex {
public:
  void adjust(const SessionRawSequences& queue) noexcept;
  uint64_t lastKnownSerial() const noexcept { return lastKnownSerial_; }
  uint64_t operator()() const noexcept { return index_; }
  bool operator<(uint64_t n) const noexcept { return index_ < n; }
  SessionRawSequenceQueueIndex& operator++() noexcept {
    ++index_;
    return *this;
  }
  SessionRawSequenceQueueIndex& operator--() noexcept {
    --index_;
    return *this;
  }
  void print(std::ostream& os) const;

private:
  bool initialised_ = false;
  uint64_t lastKnownSerial_ = 0;
  uint64_t index_ = 0;
};

std::ostream& operator<<(std::ostream& os, const SessionRawSequenceQueueIndex& index);

// Hands back every buffer whose sequences are all released, then drops the finished
// sequences from the front of the queue. It runs after every read, while the queue may hold a
// whole stream behind a reply or value nobody has taken yet: it follows the queue's runs of one
// buffer, whose sequences report their release, so that a call costs the sequences that arrived
// or were released since the last one, not the whole queue. The queue must be emptied before
// its releaser goes, as its sequences point into it.
class SessionBufferReleaser {
public:
  SessionBufferReleaser() = default;
  SessionBufferReleaser(const SessionBufferReleaser&) = delete;
  SessionBufferReleaser& operator=(const SessionBufferReleaser&) = delete;

  void operator()(SessionRawSequences& queue, const std::function<void(uint32_t bufferId)>& release);

private:
  friend class SessionRawSequence;
  void follow(SessionRawSequences& queue);

  std::deque<SessionBufferRun> runs_;
  std::vector<SessionBufferRun*> finished_;
  uint64_t popped_ = 0;
  uint64_t seen_ = 0;
  uint64_t frontSerial_ = 0;
};

// For payloads that do not hold what their type requires: logs and throws.
[[noreturn]] void reportCorruptedData();

}  // namespace vornak
