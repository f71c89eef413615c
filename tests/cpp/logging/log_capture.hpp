/*
 * Gives tests a view of what logging produces and puts the process-wide logger back afterwards.
 * One class adds its own sink to the Boost.Log core and hands out copies of the records, another
 * swaps the stream buffer of std::clog, and both undo this in their destructors. The reset runs on
 * entry and again on exit, so a test neither inherits nor leaves logger state.
 */
#pragma once

#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/expressions/message.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/make_shared.hpp>

#include "logging/logger.hpp"
#include "logging/throttled_log_record.hpp"

namespace vornak::test {

struct CapturedRecord {
  logging::Severity severity;
  std::string message;
};

// Collects every record the logging core passes on, while it lives.
class RecordCapture {
  // With synchronized_feeding the frontend serializes the calls of consume, so the vector needs no
  // mutex of its own.
  class Backend
      : public boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
  public:
    void consume(const boost::log::record_view& record) {
      const auto severity = boost::log::extract<logging::Severity>("Severity", record);
      const auto message = boost::log::extract<std::string>("Message", record);
      // A record that lacks an attribute is still kept, with severity -1 or an empty message.
      records.push_back({severity ? *severity : logging::Severity{-1}, message ? *message : ""});
    }
    std::vector<CapturedRecord> records;
  };
  using Sink = boost::log::sinks::synchronous_sink<Backend>;

public:
  RecordCapture() : sink_(boost::make_shared<Sink>()) { boost::log::core::get()->add_sink(sink_); }
  ~RecordCapture() { boost::log::core::get()->remove_sink(sink_); }
  RecordCapture(const RecordCapture&) = delete;
  RecordCapture& operator=(const RecordCapture&) = delete;

  // The locked pointer lives until the copy is made, so no thread can append meanwhile.
  std::vector<CapturedRecord> records() const { return sink_->locked_backend()->records; }

private:
  boost::shared_ptr<Sink> sink_;
};

// Redirects std::clog, where the console sink writes, while it lives.
class ClogCapture {
public:
  ClogCapture() : old_(std::clog.rdbuf(text_.rdbuf())) {}
  ~ClogCapture() { std::clog.rdbuf(old_); }
  ClogCapture(const ClogCapture&) = delete;
  ClogCapture& operator=(const ClogCapture&) = delete;

  std::string text() const { return text_.str(); }
  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::istringstream in(text_.str());
    for (std::string line; std::getline(in, line);) {
      result.push_back(line);
    }
    return result;
  }

private:
  // Must stay declared before old_, whose initializer already uses this stream's buffer.
  std::ostringstream text_;
  std::streambuf* old_;
};

// Leaves the process-wide logger as a fresh process has it, whatever a test did.
class LoggerReset {
public:
  LoggerReset() { reset(); }
  ~LoggerReset() { reset(); }

private:
  static void reset() {
    // Closing comes first because setting the path while logging is on would restart it.
    logging::closeLogs();
    logging::setLogPathApplication("");
    logging::setLogLevel(logging::Severity::status);
    logging::detail::LoggerThrottle::clear();
  }
};

}  // namespace vornak::test
