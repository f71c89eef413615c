/*
 * Hooks a synchronous Boost.Log sink into the logging core for the life of one object, so that a
 * test can search what was logged meanwhile. Records arrive in consume() on the thread that logs
 * them; messages() copies the list out under the sink's lock, and the searches work on such a
 * copy.
 */
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/make_shared.hpp>

#include "logging/logger.hpp"

namespace vornak::test {

// Collects the messages the logging core passes on while it lives, with logging on and the
// common level lowered so that nothing is filtered out before it reaches the core; the console
// stays quiet.
class LogCapture {
  class Backend : public boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
  public:
    void consume(const boost::log::record_view& record) {
      const auto message = boost::log::extract<std::string>("Message", record);
      // A record without a string message adds an empty entry, so there is one entry per record.
      messages.push_back(message ? *message : std::string());
    }
    std::vector<std::string> messages;
  };
  using Sink = boost::log::sinks::synchronous_sink<Backend>;

public:
  // The level is read in the initializer list, before the body changes it, so the destructor can
  // put it back.
  explicit LogCapture(logging::Severity level = logging::Severity::trace)
      : previousLevel_(logging::getLogLevel()), sink_(boost::make_shared<Sink>()) {
    logging::initLogs("test_session", "", false);
    logging::setLogLevel(level);
    logging::setLogLevelConsole(logging::Severity::fatal);
    boost::log::core::get()->add_sink(sink_);
  }
  ~LogCapture() {
    boost::log::core::get()->remove_sink(sink_);
    logging::setLogLevel(previousLevel_);
  }
  // A copy would remove the same sink and restore the level a second time.
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> messages() const { return sink_->locked_backend()->messages; }
  // Counts messages, not occurrences: "a a" counts once for "a".
  std::size_t count(const std::string& part) const {
    auto all = messages();
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const std::string& m) {
      return m.find(part) != std::string::npos;
    }));
  }
  bool contains(const std::string& part) const { return count(part) != 0; }

private:
  logging::Severity previousLevel_;
  boost::shared_ptr<Sink> sink_;
};

}  // namespace vornak::test
