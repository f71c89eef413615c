#include "qvInterface/qvCore/nodes/SampleLossDetector.hpp"

#include <algorithm>

namespace vornak::detail {
namespace {

// b - a read as a signed number, so that a later b gives a positive result across a wrap.
std::int64_t signedDelta(std::uint64_t a, std::uint64_t b) { return static_cast<std::int64_t>(b - a); }

void regularSpacing(ContinuousTime& record) {
  // A deviation followed by a regular spacing: the deviation was a gap.
  if (record.pending) {
    record.pending = false;
    record.dataloss = true;
    record.blockloss = true;
  }
}

void judgeSpacing(std::int64_t spacing, std::uint64_t tolerance, ContinuousTime& record) {
  const std::uint64_t difference = static_cast<std::uint64_t>(spacing) - record.mindelta;
  const std::uint64_t magnitude =
      static_cast<std::int64_t>(difference) < 0 ? std::uint64_t{0} - difference : difference;
  if (magnitude <= tolerance) {
    regularSpacing(record);
  } else if (record.pending) {
    // Two deviations in a row: the rate changed.
    record.pending = false;
    record.mindelta = static_cast<std::uint64_t>(spacing);
    record.ratechange = true;
  } else {
    record.pending = true;
  }
}

void judgeBlockStart(std::uint64_t first, std::uint64_t previous, ContinuousTime& record) {
  if (first < previous) {
    logIllegalTimestamp(first, previous);
    return;
  }
  const std::uint64_t spacing = first - previous;
  if (record.mindelta == 0) {
    record.mindelta = spacing;
  } else {
    judgeSpacing(static_cast<std::int64_t>(spacing), SampleLossDetector::blockStartTolerance,
                 record);
  }
}

void judgeInsideBlock(const std::vector<std::uint64_t>& ts, ContinuousTime& record) {
  const std::size_t n = ts.size();
  if (n < 2) {
    return;
  }
  if (record.mindelta == 0 && ts[1] > ts[0]) {
    record.mindelta = ts[1] - ts[0];
  }
  if (record.mindelta * (n - 1) == ts[n - 1] - ts[0]) {
    // The whole block lies on the grid: one regular spacing, without the loop.
    regularSpacing(record);
    return;
  }
  for (std::size_t k = 1; k < n; ++k) {
    // Time running backwards is a broken stamp, not a spacing: judging it would turn it into
    // a deviation and the next regular step into a loss.
    if (ts[k] < ts[k - 1]) {
      logIllegalTimestamp(ts[k], ts[k - 1]);
      continue;
    }
    judgeSpacing(signedDelta(ts[k - 1], ts[k]), SampleLossDetector::inBlockTolerance, record);
  }
}

}  // namespace

std::vector<std::uint64_t> SampleLossDetector::missingTimestamps(
    const std::vector<std::uint64_t>& timestamps, ContinuousTime& record) {
  if (timestamps.empty()) {
    return {};
  }
  if (record.detect || record.fill) {
    if (previous_) {
      judgeBlockStart(timestamps.front(), *previous_, record);
    }
    judgeInsideBlock(timestamps, record);
  }
  const std::optional<std::uint64_t> previous = previous_;
  previous_ = timestamps.back();
  if (!record.fill || !record.dataloss || record.mindelta == 0) {
    return {};
  }
  return listMissing(timestamps, previous, record);
}

void SampleLossDetector::detectVectorTransferGap(std::uint64_t timestamp, std::uint64_t dt,
                                                 std::size_t count, ContinuousTime& record) {
  if (count == 0) {
    return;
  }
  if (record.detect) {
    doDetectVectorTransferGap(timestamp, dt, record);
  }
  // The last sample's time stamp, as for sample blocks: a gapless next transfer starts one
  // spacing later.
  previous_ = timestamp + dt * (count - 1);
}

void SampleLossDetector::checkAgainstPreviousEvent(std::uint64_t firstTimestamp,
                                                   ContinuousTime& record) const {
  if (previous_) {
    judgeBlockStart(firstTimestamp, *previous_, record);
  }
}

std::vector<std::uint64_t> SampleLossDetector::detectMissingTimestamps(
    const std::vector<std::uint64_t>& timestamps, ContinuousTime& record) const {
  if (timestamps.empty() || record.mindelta == 0) {
    return {};
  }
  return listMissing(timestamps, previous_, record);
}

void SampleLossDetector::doDetectVectorTransferGap(std::uint64_t timestamp, std::uint64_t dt,
                                                   ContinuousTime& record) const {
  if (previous_ && timestamp != *previous_ + dt) {
    record.dataloss = true;
    record.blockloss = true;
  }
  if (record.mindelta != 0 && record.mindelta != dt) {
    record.pending = false;
    record.ratechange = true;
  }
  record.mindelta = dt;
}

std::vector<std::uint64_t> SampleLossDetector::listMissing(
    const std::vector<std::uint64_t>& timestamps, std::optional<std::uint64_t> previous,
    ContinuousTime& record) {
  std::vector<std::uint64_t> result;
  if (record.ratechange) {
    // The grid is no longer known; nothing can be placed on it.
    record.invalidtimestamp = true;
    return result;
  }
  const std::uint64_t step = record.mindelta;
  // Marks the chunk as off the grid when not every missing sample could be listed.
  auto markCut = [&record] {
    record.invalidtimestamp = true;
    record.blockloss = true;
  };
  // False once the block's budget of missing samples is spent.
  auto addGap = [&](std::uint64_t from, std::uint64_t to, std::size_t index) {
    if (to < from || (to - from) % step != 0) {
      record.invalidtimestamp = true;
      QV_THROW(InvalidTimeDeltaException(std::move(result), index));
    }
    const std::uint64_t steps = (to - from) / step;
    if (steps < 2) {
      return true;
    }
    std::uint64_t missing = std::min(steps, maxStepsPerGap) - 1;
    if (steps > maxStepsPerGap) {
      markCut();
    }
    const std::size_t budget = maxMissingPerBlock - result.size();
    const bool withinBudget = missing <= budget;
    if (!withinBudget) {
      missing = budget;
      markCut();
    }
    for (std::uint64_t k = 1; k <= missing; ++k) {
      result.push_back(from + k * step);
    }
    return withinBudget;
  };
  if (previous && !addGap(*previous, timestamps.front(), 0)) {
    return result;
  }
  for (std::size_t i = 1; i < timestamps.size(); ++i) {
    if (!addGap(timestamps[i - 1], timestamps[i], i)) {
      break;
    }
  }
  return result;
}

}  // namespace vornak::detail
