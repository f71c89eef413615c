#pragma once

#include <iostream>
#include <sstream>
#include <string>

#include "logging/logger.hpp"

namespace vornak::test {

// Turns logging on (console only) and collects what the process logger writes to its console
// stream while the object lives, so that a test can look for a message.
class LogCapture {
public:
  explicit LogCapture(logging::Severity level = logging::Severity::trace)
      : previousLevel_(logging::getLogLevel()), previousBuffer_(std::clog.rdbuf(text_.rdbuf())) {
    logging::initLogs("test", "", false);
    logging::setLogLevel(level);
  }
  ~LogCapture() {
    std::clog.rdbuf(previousBuffer_);
    logging::setLogLevel(previousLevel_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const { return text_.str(); }
  bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }
  std::size_t count(const std::string& part) const {
    std::size_t n = 0;
    auto all = text();
    for (auto pos = all.find(part); pos != std::string::npos; pos = all.find(part, pos + 1)) {
      ++n;
    }
    return n;
  }

private:
  logging::Severity previousLevel_;
  std::ostringstream text_;
  std::streambuf* previousBuffer_;
};

}  // namespace vornak::test
