#include "logging/log_record.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

#include <boost/log/core/core.hpp>
#include <boost/log/core/record.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_logger.hpp>

#include "logging/logger.hpp"
#include "logging/logger_core.hpp"

namespace vornak::logging {
namespace {

using QvLogger = boost::log::sources::severity_logger_mt<Severity>;

// Never destroyed, so that records made by static destructors at exit still find it.
QvLogger& qvLogger() {
  static auto* const logger = new QvLogger();
  return *logger;
}

// No record may be opened before initLogs; boost.log's core starts enabled.
const bool disabledAtLoad = [] {
  try {
    if (!detail::hasLoggerAttributes()) {
      detail::core().set_logging_enabled(false);
    }
  } catch (...) {
    std::cerr << "Error: Caught exception during logging initialization." << std::endl;
  }
  return true;
}();

// Set when the exit begins. A record counts itself from before it opens until it is pushed, so
// that the exit can wait until none is left inside boost.log.
std::atomic<bool> exiting{false};
std::atomic<int> recordsInFlight{0};

bool enterRecord() {
  recordsInFlight.fetch_add(1);
  if (exiting.load()) {
    recordsInFlight.fetch_sub(1);
    return false;
  }
  return true;
}

void leaveRecord() { recordsInFlight.fetch_sub(1); }

// A record takes microseconds; one held up longer (a sink writing to a stalled pipe) is not
// waited for past this, so that the exit never hangs on it.
constexpr auto recordsAtExitWait = std::chrono::seconds(1);

void endLoggingAtExit() {
  exiting.store(true);
  const auto deadline = std::chrono::steady_clock::now() + recordsAtExitWait;
  while (recordsInFlight.load() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  closeLogs();
}

}  // namespace

bool isEnabled() { return detail::core().get_logging_enabled(); }

void tryToLogErrorMessage(const std::string& text) noexcept {
  try {
    error() << text;
  } catch (...) {
  }
  try {
    std::cerr << text << "\n";
  } catch (...) {
  }
}

namespace detail {

void registerCloseAtExit() {
  // Handlers run in the reverse order of their registration: boost.log's statics used by a
  // record (the logger's names, the repository of names) are made first, so that they are
  // destroyed after this handler has run.
  static std::once_flag registered;
  std::call_once(registered, [] {
    qvLogger();
    std::atexit(endLoggingAtExit);
  });
}

struct LogRecord::Impl {
  explicit Impl(boost::log::record&& opened) : record(std::move(opened)), stream(record) {}
  boost::log::record record;
  boost::log::record_ostream stream;
};

// A record holds its count from before it opens until it is pushed: it exists while impl_ does.
LogRecord::LogRecord(Severity severity) {
  auto& logger = qvLogger();
  if (!core().get_logging_enabled() || !enterRecord()) {
    return;
  }
  try {
    boost::log::record opened = logger.open_record(boost::log::keywords::severity = severity);
    if (opened) {
      impl_ = std::make_unique<Impl>(std::move(opened));
      stream_ = &impl_->stream.stream();
    }
  } catch (...) {
    leaveRecord();
    throw;
  }
  if (!impl_) {
    leaveRecord();
  }
}

LogRecord::~LogRecord() {
  if (!impl_) {
    return;
  }
  try {
    impl_->stream.flush();
    impl_->stream.detach_from_record();
    core().push_record(std::move(impl_->record));
  } catch (const std::exception& e) {
    // A failing sink (a full disk under the file sink) must not take the writer down.
    try {
      std::cerr << "Error: Caught exception '" << e.what() << "' while writing a log record."
                << std::endl;
    } catch (...) {
    }
  } catch (...) {
  }
  impl_.reset();
  leaveRecord();
}

}  // namespace detail
}  // namespace vornak::logging
