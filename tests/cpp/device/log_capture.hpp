#pragma once

#include <iostream>
#include <sstream>
#include <string>

#include "logging/logger.hpp"

namespace vornak::test {

// Shared by the device and node-property tests: turns logging on at trace level and collects
// what the process logger writes to its console stream while the object lives.
class LogCapture {
public:
  LogCapture()
      : previousLevel_(logging::getLogLevel()), previousBuffer_(std::clog.rdbuf(text_.rdbuf())) {
    logging::initLogs("test_device");
    logging::setLogLevel(logging::Severity::trace);
  }
  ~LogCapture() {
    std::clog.rdbuf(previousBuffer_);
    logging::setLogLevel(previousLevel_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const { return text_.str(); }
  std::size_t count(const std::string& needle) const {
    const std::string all = text();
    std::size_t n = 0;
    for (auto at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) {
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
