#pragma once

// The boost.log side of the logger, for code that installs sinks or reads the logger's state.
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include <boost/filesystem/path.hpp>
#include <boost/log/attributes/attribute_name.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/sinks/basic_sink_frontend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>

#include "logging/severity.hpp"

namespace vornak::logging {

boost::shared_ptr<boost::log::core> getLogger();

namespace detail {

// The core, held by the library itself: boost.log's own reference to it is a static that the end
// of the program destroys while module and session threads may still log.
boost::log::core& core();

// The names records carry, resolved once. Resolving a name from its text reads boost.log's
// repository of names, which the end of the program destroys as well; the ids stay valid.
struct AttributeNames {
  boost::log::attribute_name severity{"Severity"};
  boost::log::attribute_name threadName{"ThreadName"};
  boost::log::attribute_name timeStamp{"TimeStamp"};
  boost::log::attribute_name lineId{"LineID"};
  boost::log::attribute_name threadId{"ThreadID"};
};
const AttributeNames& attributeNames();

// Registers, once, the end of logging at the program's exit: no record opens after it, and the
// records still being written are waited for, briefly, before the sinks are closed, so that
// neither outlives the statics of boost.log that the exit destroys next.
void registerCloseAtExit();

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
