/*
 * Carries poll settings between continuity records and keeps the newest time stamp, warning when
 * time runs backwards.
 */
#include "qvInterface/qvCore/nodes/ContinuousTime.hpp"

#include <fmt/format.h>

#include "logging/log_record.hpp"

namespace vornak {

void cloneSettings(const ContinuousTime& from, ContinuousTime& to) {
  to.detect = from.detect;
  to.fill = from.fill;
  to.throwOnLoss = from.throwOnLoss;
  to.lastTimestamp = from.lastTimestamp;
}

void logIllegalTimestamp(std::uint64_t timestamp, std::uint64_t last) {
  logging::warning() << "Illegal timestamp " << fmt::format("0x{:016x} < 0x{:016x}", timestamp, last)
                     << " (last) detected.";
}

void updateLastTimestamp(ContinuousTime& record, std::uint64_t timestamp) {
  if (timestamp < record.lastTimestamp) {
    logIllegalTimestamp(timestamp, record.lastTimestamp);
  }
  // Stored even after a warning: with 100 stored, 90 warns and replaces it, so a following 95
  // passes silently. Equal stamps never warn.
  record.lastTimestamp = timestamp;
}

}  // namespace vornak
