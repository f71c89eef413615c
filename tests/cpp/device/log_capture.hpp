#pragma once

#include <iostream>
#include <sstream>
#include <string>

#include "logging/logger.hpp"

namespace vornak::test {

// Shared by the device and node-property tests. Turns logging on at trace level and collects what the console sink writes, whichever of the
// standard streams it uses.
class LogCapture {
public:
  LogCapture() : level_(logging::Severity::trace) {
    logging::initLogs("test");
    logging::setLogLevelConsole(logging::Severity::trace);
    clog_ = std::clog.rdbuf(text_.rdbuf());
    cerr_ = std::cerr.rdbuf(text_.rdbuf());
    cout_ = std::cout.rdbuf(text_.rdbuf());
  }
  ~LogCapture() {
    std::clog.rdbuf(clog_);
    std::cerr.rdbuf(cerr_);
    std::cout.rdbuf(cout_);
    logging::closeLogs();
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
  logging::ScopedLogLevelChange level_;
  std::ostringstream text_;
  std::streambuf* clog_;
  std::streambuf* cerr_;
  std::streambuf* cout_;
};

}  // namespace vornak::test
