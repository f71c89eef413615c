#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "foundation/Exception.hpp"
#include "qvInterface/qvCore/nodes/ContinuousTime.hpp"

namespace vornak::detail {

// A gap between two samples that is no whole number of spacings: the samples after it cannot
// be placed on the grid. Carries the missing time stamps listed before that gap and the index
// of the sample that ends it (0 for the gap from the previous block to the first sample).
class InvalidTimeDeltaException : public Exception {
public:
  InvalidTimeDeltaException(std::vector<std::uint64_t> missingTimestamps, std::size_t index)
      : missingTimestamps_(std::move(missingTimestamps)), index_(index) {}

  const std::vector<std::uint64_t>& missingTimestamps() const noexcept {
    return missingTimestamps_;
  }
  std::size_t index() const noexcept { return index_; }

private:
  std::vector<std::uint64_t> missingTimestamps_;
  std::size_t index_;
};

// Learns the regular spacing of one stream, classifies each spacing as regular, as a gap
// (samples lost) or as a change of rate, and lists the time stamps that are missing. It spans
// blocks: the step from one block's last sample to the next block's first is judged too.
class SampleLossDetector {
public:
  // Judges a block of sample time stamps against `record` (when its detect or fill flag is set)
  // and remembers the block's last time stamp. Lists the missing time stamps in ascending order
  // when filling is on and a loss was confirmed. Throws InvalidTimeDeltaException at a gap that
  // is no whole number of spacings; the block's last time stamp is remembered all the same, so
  // the next block is judged from there.
  std::vector<std::uint64_t> missingTimestamps(const std::vector<std::uint64_t>& timestamps,
                                               ContinuousTime& record);

  // A vector transfer of `count` samples spaced `dt` apart, starting at `timestamp`: a loss when
  // it does not start one spacing after the previous transfer's last sample. The spacing of
  // the transfer becomes the record's `mindelta`, a different one marks a rate change.
  void detectVectorTransferGap(std::uint64_t timestamp, std::uint64_t dt, std::size_t count,
                               ContinuousTime& record);

  // The steps of the two operations above on their own: the judgement of a block's first
  // spacing (regardless of the flags), the listing of missing time stamps (regardless of the
  // flags and of a confirmed loss) and the vector-transfer check. None remembers anything.
  void checkAgainstPreviousEvent(std::uint64_t firstTimestamp, ContinuousTime& record) const;
  std::vector<std::uint64_t> detectMissingTimestamps(const std::vector<std::uint64_t>& timestamps,
                                                     ContinuousTime& record) const;
  void doDetectVectorTransferGap(std::uint64_t timestamp, std::uint64_t dt,
                                 ContinuousTime& record) const;

  bool hasPrevious() const noexcept { return previous_.has_value(); }
  std::uint64_t last() const noexcept { return previous_.value_or(0); }
  // The next block is judged from `last`, the last time stamp of a block another detector saw.
  void continueAfter(std::uint64_t last) noexcept { previous_ = last; }

  // Spacings may differ from the learned one by this many ticks and still count as regular.
  static constexpr std::uint64_t blockStartTolerance = 15;
  static constexpr std::uint64_t inBlockTolerance = 16;
  // One gap is filled with at most this many steps (so at most 9999 missing samples).
  static constexpr std::uint64_t maxStepsPerGap = 10000;
  // A block is given at most this many missing samples in all; a broken clock could otherwise
  // ask for hundreds of millions of them.
  static constexpr std::size_t maxMissingPerBlock = 100000;

private:
  static std::vector<std::uint64_t> listMissing(const std::vector<std::uint64_t>& timestamps,
                                                std::optional<std::uint64_t> previous,
                                                ContinuousTime& record);

  std::optional<std::uint64_t> previous_;
};

}  // namespace vornak::detail
