#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

#include "qvInterface/qvCore/poll/PollSession.hpp"
#include "qvInterface/qvCore/waves/WqtVectorData.hpp"
#include "qvTypes.h"

namespace vornak::detail {

// Turns the demodulator vectors of the WQT family (value type 72: bursts of raw (x, y) pairs,
// possibly split over several transfer blocks) into ordinary demodulator-sample events of at
// most 65536 samples each, so that the trigger search and the resampler need no second input
// kind. Vectors are collected per path until complete and handed out in order.
class WqtEventProcessor {
public:
  // Samples of one output event: its value area holds exactly this many demodulator samples.
  static constexpr std::uint64_t maxSamplesPerEvent = 65536;

  // The session answers time base and maximum demodulator rate; it must outlive the processor.
  explicit WqtEventProcessor(PollSession& session);

  // Feeds one polled event; only demodulator-vector events are taken, any event creates the
  // (idle) entry of its path. QVAPIException "Cannot convert the sample spacing of <path> to
  // ticks." when the device clock gives no whole tick count per sample; the vector is dropped.
  void process(const QVEvent& event);
  // Fills `event` with the next demodulator samples of some path; false (event unchanged)
  // when no vector is complete.
  bool readNext(QVEvent& event);
  // Resets a demodulator-vector event (which then counts as consumed); false for any other.
  static bool eraseWqtData(QVEvent& event);
  // Forgets the path's entry, letter case ignored, with pending vectors and partial transfers.
  void erase(const std::string& path);
  void clear() { entries_.clear(); }

private:
  class Impl {
  public:
    Impl() : vectors_(1) {}
    void process(const QVEvent& event, PollSession& session);
    bool readNext(QVEvent& event);

  private:
    // The last vector is being assembled; the ones before it are complete, oldest first.
    std::deque<WqtDemodulatorVectorData> vectors_;
    std::uint64_t readOffset_ = 0;  // pairs of the oldest complete vector handed out
  };

  std::unordered_map<std::string, Impl> entries_;
  PollSession& session_;
};

}  // namespace vornak::detail
