#pragma once

#include <string>

#include <boost/thread/lock_types.hpp>
#include <boost/thread/shared_mutex.hpp>

#include "logging/log_record.hpp"
#include "logging/severity.hpp"

namespace vornak::logging {

// Starts logging: statistics and console sinks, and a file sink when asked, writing
// "<appName>_YYYYMMDD_NNNNN.log" into `logPath` or, when that is empty, "/tmp/<appName>Log_<USER>".
// Calling it again replaces the sinks of the earlier call. False only when the console sink
// could not be made; a failing file sink is reported on standard error.
bool initLogs(const std::string& appName, const std::string& logPath, bool enableFileLogging);
// The application log path, with file logging.
bool initLogs(const std::string& appName);
bool initLogs();
// Flushes and removes every sink and disables logging; harmless when repeated.
void closeLogs();

// The common level is what callers consult; the sinks filter on the console and file levels.
// setLogLevel sets all three.
void setLogLevel(Severity level);
void setLogLevelConsole(Severity level);
void setLogLevelFile(Severity level);
Severity getLogLevel();
Severity getLogLevelConsole();
Severity getLogLevelFile();

// Restarts logging into the new folder when logging is on.
void setLogPathApplication(const std::string& path);
std::string getLogPathApplication();

// Names the calling thread in log records; a thread keeps the first name it was given.
void setThreadName(const std::string& name);

namespace detail {
boost::shared_mutex& levelMutex();
}  // namespace detail

// Changes the common log level for the guard's lifetime; sink levels stay as they are. Holds
// the level lock in upgrade mode meanwhile: other threads read levels, but setting one waits
// for the guard to end, so the owning thread must not set a level itself.
class ScopedLogLevelChange {
public:
  explicit ScopedLogLevelChange(Severity level);
  ~ScopedLogLevelChange();
  ScopedLogLevelChange(const ScopedLogLevelChange&) = delete;
  ScopedLogLevelChange& operator=(const ScopedLogLevelChange&) = delete;

private:
  boost::upgrade_lock<boost::shared_mutex> lock_;
  Severity previous_;
};

}  // namespace vornak::logging
