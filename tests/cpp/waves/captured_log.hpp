#pragma once

#include <string>
#include <vector>

#include "logging/log_capture.hpp"
#include "logging/logger.hpp"

namespace vornak::test {

// Turns the console logger on (console output captured, no file) and collects every record
// while it lives.
class CapturedLog {
public:
  CapturedLog() { logging::initLogs("vornakTest", "", false); }

  std::vector<std::string> at(logging::Severity severity) const {
    std::vector<std::string> result;
    for (const auto& r : capture_.records()) {
      if (r.severity == severity) {
        result.push_back(r.message);
      }
    }
    return result;
  }
  std::vector<std::string> errors() const { return at(logging::Severity::error); }
  std::vector<std::string> warnings() const { return at(logging::Severity::warning); }

private:
  LoggerReset reset_;
  ClogCapture console_;
  RecordCapture capture_;
};

}  // namespace vornak::test
