#include "logging/log_record.hpp"

#include <iostream>

#include <boost/log/core/core.hpp>
#include <boost/log/core/record.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_logger.hpp>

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
      boost::log::core::get()->set_logging_enabled(false);
    }
  } catch (...) {
    std::cerr << "Error: Caught exception during logging initialization." << std::endl;
  }
  return true;
}();

}  // namespace

bool isEnabled() { return boost::log::core::get()->get_logging_enabled(); }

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

struct LogRecord::Impl {
  explicit Impl(boost::log::record&& opened) : record(std::move(opened)), stream(record) {}
  boost::log::record record;
  boost::log::record_ostream stream;
};

LogRecord::LogRecord(Severity severity) {
  auto& logger = qvLogger();
  if (!boost::log::core::get()->get_logging_enabled()) {
    return;
  }
  boost::log::record opened = logger.open_record(boost::log::keywords::severity = severity);
  if (opened) {
    impl_ = std::make_unique<Impl>(std::move(opened));
    stream_ = &impl_->stream.stream();
  }
}

LogRecord::~LogRecord() {
  if (!impl_) {
    return;
  }
  try {
    impl_->stream.flush();
    impl_->stream.detach_from_record();
    boost::log::core::get()->push_record(std::move(impl_->record));
  } catch (const std::exception& e) {
    // A failing sink (a full disk under the file sink) must not take the writer down.
    try {
      std::cerr << "Error: Caught exception '" << e.what() << "' while writing a log record."
                << std::endl;
    } catch (...) {
    }
  } catch (...) {
  }
}

}  // namespace detail
}  // namespace vornak::logging
