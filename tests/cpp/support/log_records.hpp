#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "logging/log_capture.hpp"
#include "logging/logger.hpp"

namespace vornak::test {

// Logging on at every severity, the console silenced, and every record kept for inspection.
class LogRecords {
public:
  LogRecords() {
    logging::initLogs("test", "", false);
    logging::setLogLevel(logging::Severity::trace);
    capture_.emplace();
  }

  std::vector<CapturedRecord> all() const { return capture_->records(); }
  std::size_t count(logging::Severity severity, const std::string& message) const {
    const auto records = all();
    return static_cast<std::size_t>(std::count_if(
        records.begin(), records.end(),
        [&](const CapturedRecord& r) { return r.severity == severity && r.message == message; }));
  }
  std::size_t countContaining(const std::string& part) const {
    const auto records = all();
    return static_cast<std::size_t>(std::count_if(
        records.begin(), records.end(),
        [&](const CapturedRecord& r) { return r.message.find(part) != std::string::npos; }));
  }

private:
  LoggerReset reset_;
  ClogCapture console_;
  std::optional<RecordCapture> capture_;  // after initLogs, which replaces the sinks
};

}  // namespace vornak::test
