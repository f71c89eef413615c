/*
 * Turns counted drops into log lines, either at once or through one delayed task. Each path that
 * may write asks counts_ for what is due; if counts remain, a timer task is armed to ask again.
 * The destructor writes what is still left, ahead of any interval.
 */
#include "utils/kj/drop_report.hpp"

#include <chrono>
#include <exception>
#include <utility>

#include "logging/exception_logging.hpp"
#include "logging/log_record.hpp"

namespace vornak::kj_asio {

DropReport::DropReport(kj::Timer& timer, logging::Severity severity, std::string head,
                       std::string tail)
    : timer_(timer), severity_(severity), head_(std::move(head)), tail_(std::move(tail)) {}

DropReport::~DropReport() {
  try {
    if (auto counts = counts_.takeAll()) {
      write(*counts);
    }
  } catch (...) {
    logException(logging::Severity::debug, std::current_exception(), "DropReport dtor");
  }
}

void DropReport::add(std::string_view path, std::uint64_t count, std::string tail) {
  counts_.add(path, count);
  // Set before writeDue, so a line written by this very call already ends with the new tail.
  tail_ = std::move(tail);
  writeDue();
}

void DropReport::write(const logging::DropCounts::Counts& counts) const {
  logging::record(severity_) << head_ << ":" << counts << tail_;
}

void DropReport::writeDue() {
  if (auto counts = counts_.takeDue()) {
    write(*counts);
  }
  if (counts_.empty() || armed_) {
    return;
  }
  armed_ = true;
  // A line is due one interval after the last at the latest.
  const auto interval =
      std::chrono::duration_cast<std::chrono::milliseconds>(logging::DropCounts::interval);
  // The continuation uses a bare `this`; tasks_ is the last member, so it is destroyed before the
  // fields used here.
  tasks_.fireAndForget(timer_.afterDelay(interval.count() * kj::MILLISECONDS).then([this] {
    // Cleared first, or writeDue would return early and counts still waiting would get no new
    // task.
    armed_ = false;
    writeDue();
  }),
                       "a delayed drop report", logging::Severity::debug);
}

}  // namespace vornak::kj_asio
