#pragma once

// The boost.log side of the logger, for code that installs sinks or reads the logger's state.
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include <boost/filesystem/path.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/sinks/basic_sink_frontend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>

#include "logging/severity.hpp"

namespace vornak::logging {

boost::shared_ptr<boost::log::core> getLogger();

namespace detail {

// "TimeStamp", "LineID" and "ThreadID", added to the core once per process.
void addLoggerAttributes();
bool hasLoggerAttributes();
void addThreadLoggerAttributes(const std::string& name);

// Installs the line format with the given time format and a filter that accepts records of at
// least the severity `minimumLevel` returns at that moment.
void configureSink(boost::log::sinks::basic_formatting_sink_frontend<char>& sink,
                   std::function<Severity()> minimumLevel, const std::string& timeFormat);

// A sink writing to `os`, which must outlive it; neither formatted, filtered nor installed.
boost::shared_ptr<boost::log::sinks::synchronous_sink<boost::log::sinks::text_ostream_backend>>
makeOstreamSink(std::ostream& os);

// The folder log files go to, created when missing, or an empty path when there is no usable
// one. Unlike the start of file logging it leaves the application log path alone, so that a
// reader of the folder never undoes a path the user has set meanwhile.
boost::filesystem::path findLogDirectory(const std::string& appName, const std::string& logPath);

// Application name and log path argument of the last successful start of file logging.
std::string lastAppName();
std::string lastLogPath();

}  // namespace detail
}  // namespace vornak::logging
