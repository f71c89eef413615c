#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "foundation/source_file_name.hpp"
#include "logging/severity.hpp"

namespace vornak::logging {

// Whether records can be opened at all: false until initLogs, and again after closeLogs.
bool isEnabled();

// Writes a message that must be seen even when logging does not work: a log record of
// severity error when possible, and always a line on standard error.
void tryToLogErrorMessage(const std::string& text) noexcept;

namespace detail {

// One message being written; emitted when the object ends. A record that no sink accepts
// stays closed and costs nothing beyond its construction.
class LogRecord {
public:
  explicit LogRecord(Severity severity);
  ~LogRecord();
  LogRecord(const LogRecord&) = delete;
  LogRecord& operator=(const LogRecord&) = delete;

  explicit operator bool() const noexcept { return stream_ != nullptr; }

  template <typename T>
  LogRecord& operator<<(const T& value) {
    if (stream_) {
      *stream_ << value;
    }
    return *this;
  }

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::ostream* stream_ = nullptr;
};

}  // namespace detail

// The usual way to log: `logging::warning() << "text " << value;`, emitted at the end of
// the full expression.
inline detail::LogRecord record(Severity severity) { return detail::LogRecord{severity}; }
inline detail::LogRecord trace() { return detail::LogRecord{Severity::trace}; }
inline detail::LogRecord debug() { return detail::LogRecord{Severity::debug}; }
inline detail::LogRecord info() { return detail::LogRecord{Severity::info}; }
inline detail::LogRecord status() { return detail::LogRecord{Severity::status}; }
inline detail::LogRecord warning() { return detail::LogRecord{Severity::warning}; }
inline detail::LogRecord error() { return detail::LogRecord{Severity::error}; }
inline detail::LogRecord fatal() { return detail::LogRecord{Severity::fatal}; }

}  // namespace vornak::logging
