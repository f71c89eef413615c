/*
 * Keeps one loss record per path from poll to poll and runs each item of data through it, marking
 * sample loss and raising it where the flags ask for that. The check leaves checked_ on the item's
 * entry, which continueStream() and noteStreamEnd() then use, so both must follow the check of the
 * item whose node they are given. endPoll() drops idle entries and moves the poll number on.
 */
#include "qvInterface/qvCore/poll/MissingSampleHandler.hpp"

#include "foundation/api_error.hpp"
#include "logging/log_record.hpp"
#include "qvInterface/qvCore/poll/IdlePaths.hpp"
#include "qvInterface/qvCore/nodes/CoreTypes.hpp"

namespace vornak::detail {

MissingSampleHandler::MissingSampleHandler() { entries_.max_load_factor(1.0F); }

ContinuousTime& MissingSampleHandler::process(NodeData& data, PollFlags flags) {
  bool newLoss = false;
  ContinuousTime& time = check(data, flags, newLoss);
  // check() has already merged old and new marks here, so the record is complete when this throws,
  // and the path's next item raises only for a loss of its own.
  if (time.throwOnLoss && newLoss) {
    QV_THROW(ApiSampleLossException("Sample loss in '" + data.path() + "' detected."));
  }
  return time;
}

ContinuousTime& MissingSampleHandler::check(NodeData& data, PollFlags flags, bool& newLoss) {
  Impl& entry = entries_.try_emplace(data.path()).first->second;
  checked_ = &entry;
  entry.lastPoll = poll_;
  entry.setFlags(flags);
  ContinuousTime& time = entry.time();
  // `dataloss` stays set once a loss was seen; it is cleared while the item is checked so
  // that only a loss in this item raises.
  const bool lostBefore = time.dataloss;
  time.dataloss = false;
  try {
    data.accept(entry);
  } catch (...) {
    // A failed visit must not wipe out an earlier loss: with lostBefore true and no mark set
    // before the throw, dataloss goes back to true.
    time.dataloss = time.dataloss || lostBefore;
    throw;
  }
  newLoss = time.dataloss;
  time.dataloss = newLoss || lostBefore;
  return time;
}

void MissingSampleHandler::continueStream(QvNode& node) const {
  if (checked_ != nullptr && checked_->streamEnd) {
    node.continueStream(*checked_->streamEnd);
  }
}

void MissingSampleHandler::noteStreamEnd(const QvNode& node) {
  if (checked_ == nullptr) {
    return;
  }
  // A node that reports no end leaves the one noted before in place.
  if (auto end = node.streamEnd()) {
    checked_->streamEnd = end;
  }
}

void MissingSampleHandler::forgetStreamEnds() noexcept {
  for (auto& [path, entry] : entries_) {
    entry.streamEnd.reset();
  }
}

void MissingSampleHandler::erase(const std::vector<std::string>& paths) {
  // checked_ may point to an entry about to go, so it is cleared first; until the next check,
  // continueStream() and noteStreamEnd() do nothing.
  checked_ = nullptr;
  for (const std::string& path : paths) {
    entries_.erase(path);
  }
}

void MissingSampleHandler::endPoll(std::uint64_t poll) {
  checked_ = nullptr;
  std::erase_if(entries_, [poll](const auto& entry) { return idleSince(entry.second.lastPoll, poll); });
  poll_ = poll + 1;
}

void MissingSampleHandler::Impl::setFlags(PollFlags flags) noexcept {
  time_.detect = hasFlag(flags, PollFlags::DETECT);
  time_.throwOnLoss = hasFlag(flags, PollFlags::THROW);
  time_.fill = hasFlag(flags, PollFlags::FILL);
}

void MissingSampleHandler::Impl::logFillUnsupported() {
  if (time_.fill) {
    logging::warning() << "'fill' poll flag for potentially missing sample data ignored: the "
                          "feature is not supported for this device";
    // Holds for this item only: setFlags() sets it anew at the path's next check.
    time_.fill = false;
  }
}

void MissingSampleHandler::Impl::visit(std::vector<CoreDemodSample>& samples) {
  logFillUnsupported();
  if (samples.empty()) {
    return;
  }
  if (time_.detect) {
    std::vector<std::uint64_t> timestamps;
    timestamps.reserve(samples.size());
    for (const CoreDemodSample& sample : samples) {
      timestamps.push_back(sample.timestamp);
    }
    // Must run before lastTimestamp is overwritten below: the detector gets the record as the
    // path's previous item left it.
    detector_.missingTimestamps(timestamps, time_);
  }
  // Also while detecting: the record is copied into the node, whose newest time stamp then
  // stamps the device's current time.
  time_.lastTimestamp = samples.back().timestamp;
}

}  // namespace vornak::detail

namespace vornak::detail {

void MissingSampleHandler::Impl::visit(std::vector<WqtDemodulatorVectorData>& vectors) {
  logFillUnsupported();
  if (time_.detect) {
    for (const WqtDemodulatorVectorData& vector : vectors) {
      const WqtDemodulatorVectorExtraHeader& header = vector.extraHeader();
      detector_.detectVectorTransferGap(header.timestamp, header.dt, vector.getXyView().count,
                                        time_);
    }
  }
  noteLast(vectors);
}

}  // namespace vornak::detail
