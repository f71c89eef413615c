#pragma once

#include <string>

#include "logging/log_record.hpp"
#include "logging/severity.hpp"

namespace vornak::logging {

// Starts logging: statistics and console sinks, and a file sink when asked. Calling it again
// replaces the sinks of the earlier call. False only when the console sink could not be made.
bool initLogs(const std::string& appName, const std::string& logPath, bool enableFileLogging);
bool initLogs(const std::string& appName);
bool initLogs();
void closeLogs();

void setLogLevel(Severity level);
void setLogLevelConsole(Severity level);
void setLogLevelFile(Severity level);
Severity getLogLevel();
Severity getLogLevelConsole();
Severity getLogLevelFile();

void setLogPathApplication(const std::string& path);
std::string getLogPathApplication();

// Names the calling thread in log records; a thread keeps the first name it was given.
void setThreadName(const std::string& name);

// Changes the common log level for the guard's lifetime; sink levels stay as they are.
class ScopedLogLevelChange {
public:
  explicit ScopedLogLevelChange(Severity level);
  ~ScopedLogLevelChange();
  ScopedLogLevelChange(const ScopedLogLevelChange&) = delete;
  ScopedLogLevelChange& operator=(const ScopedLogLevelChange&) = delete;

private:
  Severity previous_;
};

}  // namespace vornak::logging
