// Placeholder logger until the boost.log back end lands: same interface, console only.
#include <atomic>
#include <iostream>
#include <mutex>
#include <sstream>

#include "logging/logger.hpp"

namespace vornak::logging {
namespace {
std::atomic<bool> enabled{false};
// One level serves as both the common and the console level, so setLogLevelConsole also changes
// what getLogLevel returns.
std::atomic<Severity> level{Severity::status};
std::mutex outMutex;
// Indexed by the severity's number, 0 to 6, so the order must match the enumeration.
constexpr const char* names[] = {"trace", "debug", "info", "status", "warning", "error", "fatal"};
}  // namespace

std::string toString(Severity s) {
  auto i = static_cast<int>(s);
  return i >= 0 && i <= 6 ? names[i] : "";
}
std::ostream& operator<<(std::ostream& os, Severity s) { return os << toString(s); }
std::istream& operator>>(std::istream& is, Severity& s) { return is; }
void forEachSeverity(const std::function<void(Severity, std::string_view)>& fn) {
  for (int i = 0; i <= 6; ++i) fn(static_cast<Severity>(i), names[i]);
}

bool isEnabled() { return enabled; }
void tryToLogErrorMessage(const std::string& text) noexcept { std::cerr << text << "\n"; }
std::string makeCanonicalSourceFileName(const std::string& file) { return file; }

namespace detail {
struct LogRecord::Impl {
  Severity severity;
  std::ostringstream text;
};
// Decides once, at construction, whether the message is kept: with the level at status, an info
// record leaves stream_ null and each << on it does nothing. A later level change does not affect
// a record already made.
LogRecord::LogRecord(Severity severity) {
  if (enabled && severity >= level.load()) {
    impl_ = std::make_unique<Impl>();
    impl_->severity = severity;
    stream_ = &impl_->text;
  }
}
LogRecord::~LogRecord() {
  if (impl_) {
    // The text gathers in the record's own buffer and goes out here under one lock, so records of
    // different threads do not mix within a line.
    std::lock_guard lock(outMutex);
    std::clog << "[" << impl_->severity << "] " << impl_->text.str() << "\n";
  }
}
}  // namespace detail

bool initLogs(const std::string&, const std::string&, bool) { enabled = true; return true; }
bool initLogs(const std::string& appName) { return initLogs(appName, "", true); }
bool initLogs() { return initLogs("zeVevido"); }
void closeLogs() { enabled = false; }
void setLogLevel(Severity l) { level = l; }
void setLogLevelConsole(Severity l) { level = l; }
// There is no file output here, so a file level has nothing to act on.
void setLogLevelFile(Severity) {}
Severity getLogLevel() { return level; }
Severity getLogLevelConsole() { return level; }
Severity getLogLevelFile() { return level; }
void setLogPathApplication(const std::string&) {}
std::string getLogPathApplication() { return {}; }
void setThreadName(const std::string&) {}
// lock_ is default-constructed and owns no mutex; the old level is saved before the new one is
// stored.
ScopedLogLevelChange::ScopedLogLevelChange(Severity l) : previous_(level) { level = l; }
ScopedLogLevelChange::~ScopedLogLevelChange() { level = previous_; }

}  // namespace vornak::logging
