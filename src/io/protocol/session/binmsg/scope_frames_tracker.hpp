#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "io/session/session_raw_sequence.hpp"
#include "qvTypes.h"
#include "utils/interval_timer.hpp"

namespace vornak {

// Frame types of scope packets; bit 2 only selects the longer header.
enum class ScopeFrameType : uint32_t {
  invalid = 0,
  packed12 = 1,
  int16 = 2,
  packed24 = 3,
  invalidEx = 4,
  packed12Ex = 5,
  int16Ex = 6,
  packed24Ex = 7,
};

uint32_t scopeFrameHeaderSize(ScopeFrameType type) noexcept;

// Reassembles the scope packets of one streamed scope path into one event per block: checks
// each packet, decides whether it starts a shot, continues it or must wait, fills gaps and
// missing trigger context with zeros and trims samples beyond the shot's length. Packets
// waiting for their block stay in the connection's queue, marked as scope frames.
class ScopeFramesTracker {
public:
  // The queue and the clock belong to the connection and outlive the tracker.
  ScopeFramesTracker(SessionRawSequences& queue, std::shared_ptr<utils::TimeTracker> time, std::string path,
                     QVAPIVersion_enum apiLevel, std::chrono::milliseconds continuationTimeout);
  ~ScopeFramesTracker();

  // `index` is one past the packet just read. True when the event was filled with a block.
  bool process(QVEvent& event, SessionRawSequenceQueueIndex& index);
  // True when pending samples were returned because the continuation time-out expired or a
  // continuous shot has pending samples.
  bool hasTimeoutExpired(QVEvent& event);

  struct ScopePacket;
  struct ScopeFrame;
  struct ShotState;
  struct BlockState;

private:
  enum Check { wait = 0, decode = 1, discard = 2 };

  // `serial` identifies the packet's raw sequence.
  Check checkScopeSeq(const ScopePacket& packet, uint64_t serial, SessionRawSequenceQueueIndex& index);
  bool decodeScope(QVEvent& event);
  void decodePacket(int16_t* out16, int32_t* out32, const ScopePacket& packet);
  uint64_t discardMissingFrames(uint64_t missing);
  bool buildEvent(QVEvent& event);
  bool buildOldEvent(QVEvent& event);
  Check emit(SessionRawSequenceQueueIndex& index);
  void waitForContinuation(SessionRawSequenceQueueIndex& index);

  SessionRawSequences& queue_;
  std::shared_ptr<utils::TimeTracker> time_;
  std::string path_;
  QVAPIVersion_enum apiLevel_;
  int state_ = 0;
  std::chrono::milliseconds continuationTimeout_;
  // Until the tracker first waits, the timer runs on a clock of its own that nothing
  // advances, so it cannot expire.
  utils::IntervalTimer continuation_;
  bool continuationArmed_ = false;
  SessionRawSequenceQueueIndex endIndex_;
  SessionRawSequenceQueueIndex beginIndex_;
  std::unique_ptr<ShotState> shot_;
  std::unique_ptr<BlockState> block_;
};

}  // namespace vornak
