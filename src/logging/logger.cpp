/*
 * Sets up and tears down boost.log logging and keeps the levels and paths behind it. initLogs adds
 * the shared attributes once, swaps its earlier sinks for new statistics and console sinks,
 * enables logging and then tries the file sink; closeLogs removes the sinks and disables logging.
 * The console and file filters ask the level getters anew for each record they check, so a level
 * change acts without a restart. levelMutex guards the three levels, pathsMutex the three strings.
 */
#include "logging/logger.hpp"

#include <iostream>
#include <mutex>
#include <utility>

#include <boost/core/null_deleter.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/log/attributes/clock.hpp>
#include <boost/log/attributes/constant.hpp>
#include <boost/log/attributes/counter.hpp>
#include <boost/log/attributes/current_thread_id.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/expressions/formatters/wrap_formatter.hpp>
#include <boost/log/support/date_time.hpp>
#include <boost/log/utility/formatting_ostream.hpp>

#include "foundation/never_destroyed.hpp"
#include "logging/log_file_backend.hpp"
#include "logging/log_folder.hpp"
#include "logging/log_statistics.hpp"
#include "logging/logger_core.hpp"
#include "utils/filesystem/files.hpp"

namespace vornak::logging {
namespace {

namespace sinks = boost::log::sinks;

constexpr const char* consoleTimeFormat = "%H:%M.%S.%f";
constexpr const char* fileTimeFormat = "%Y-%m-%d %H:%M.%S.%f";
constexpr std::size_t threadNameWidth = 15;

Severity level = Severity::status;
Severity levelConsole = level;
Severity levelFile = level;

// Set-up runs on the interface threads, the history may run beside it: the strings get a lock
// of their own so that a reader never sees one half-written.
std::mutex pathsMutex;
std::string& logPathApplication = neverDestroyed<std::string>();
std::string& lastAppName = neverDestroyed<std::string>();
std::string& lastLogPath = neverDestroyed<std::string>();

// The sinks of the latest initLogs, removed again by the next one so that lines never double.
struct InstalledSinks {
  // The core owns the sinks. Weak references let a sink end as soon as the core drops it, instead
  // of being kept alive from here.
  boost::weak_ptr<sinks::sink> statistics;
  boost::weak_ptr<sinks::sink> console;
  boost::weak_ptr<sinks::sink> file;
};
InstalledSinks& installed = neverDestroyed<InstalledSinks>();

// Flushes each sink that is still alive before taking it out of the core, so that buffered lines
// are written first. Sinks added by other code stay, unlike in closeLogs.
void removeInstalledSinks() {
  auto& core = detail::core();
  for (auto* weak : {&installed.statistics, &installed.console, &installed.file}) {
    if (auto sink = weak->lock()) {
      sink->flush();
      core.remove_sink(sink);
    }
    weak->reset();
  }
}

// Pads names to threadNameWidth so that the columns line up: "main" gets 11 spaces, and
// "unnamed_thread", used for a thread without a name, gets one. A longer name is written in full
// and shifts the rest of its line.
void formatThreadName(const boost::log::record_view& record, boost::log::formatting_ostream& os) {
  const auto name = boost::log::extract<std::string>(detail::attributeNames().threadName, record);
  // The conditional yields a temporary string, which the reference keeps alive until the function
  // ends.
  const std::string& text = name ? name.get() : std::string("unnamed_thread");
  os << text;
  for (std::size_t i = text.size(); i < threadNameWidth; ++i) {
    os << ' ';
  }
}

void setLogPathApplicationValue(const std::string& path) {
  std::lock_guard lock(pathsMutex);
  logPathApplication = path;
}

// Creates the chosen folder, falling back to one beside the initial working directory, and
// checks that a log file can be made there; an empty path when there is no usable folder.
boost::filesystem::path usableLogDirectory(boost::filesystem::path directory,
                                           const std::string& appName) {
  // Only a failure to prepare the folder leads to the fallback; a prepared folder that fails the
  // file check below gives an empty path straight away.
  if (!detail::prepareLogDirectory(directory, true)) {
    std::cerr << "Warning: Could not create directory '" << directory
              << "'. Will try to log into the local directory.\n";
    // For "zeVevido" the fallback folder is "zeVevidoLog" and the file checked below is
    // "zeVevidoLog.log".
    directory = boost::filesystem::initial_path() / (appName + "Log");
    if (!detail::prepareLogDirectory(directory, false)) {
      std::cerr << "Warning: Could not get create directory '" << directory
                << "'. Will not be able to create the log file.\n";
      return {};
    }
  }
  if (!utils::filesystem::canCreateFileForWriting(directory / (appName + "Log.log"))) {
    std::cerr << "Warning: Could not access directory '" << directory
              << "'. Will not be able to create the log file.\n";
    return {};
  }
  return directory;
}

// As findLogDirectory, and remembers the chosen folder as the application log path.
boost::filesystem::path identifyLogDirectory(const std::string& appName,
                                             const std::string& logPath) {
  auto directory = detail::chooseLogDirectory(appName, logPath);
  // Stored before the folder is tried, so a fallback to the local directory does not change what
  // getLogPathApplication returns.
  setLogPathApplicationValue(directory.string());
  return usableLogDirectory(std::move(directory), appName);
}

// An unusable folder returns early and a std::exception becomes a warning, so initLogs still
// succeeds with its console sink.
void initFileLogging(const std::string& appName, const std::string& logPath) {
  try {
    const auto directory = identifyLogDirectory(appName, logPath);
    if (directory.empty()) {
      return;
    }
    auto backend = boost::make_shared<detail::LogFileBackend>(
        directory, appName, detail::LogFileBackend::Limits{});
    auto sink = boost::make_shared<sinks::synchronous_sink<detail::LogFileBackend>>(backend);
    detail::enforceMaxLogFilesLimit(appName, directory);
    backend->scanForFiles();
    // The formatter and filter go in before add_sink: logging is already enabled, and other
    // threads' records may reach the sink from the moment it is added.
    detail::configureSink(*sink, getLogLevelFile, fileTimeFormat);
    sink->flush();
    detail::core().add_sink(sink);
    installed.file = sink;
    std::cout << "Will log to directory '" << directory.string() << "'" << std::endl;
    // Locked only now because setLogPathApplicationValue, reached through identifyLogDirectory,
    // takes the same non-recursive mutex. Coming last, the assignments leave the earlier name and
    // path in place when the start fails.
    std::lock_guard lock(pathsMutex);
    lastAppName = appName;
    lastLogPath = logPath;
  } catch (const std::exception& e) {
    std::cerr << "Warning: Caught exception '" << e.what()
              << "' during file logging start. Will not log to file." << std::endl;
  }
}

// Returns the held pointer by reference, so core() changes no reference count, while getLogger
// copies it and shares ownership.
const boost::log::core_ptr& heldCore() {
  static const auto& held = neverDestroyed<boost::log::core_ptr>(boost::log::core::get());
  return held;
}

}  // namespace

namespace detail {

boost::log::core& core() { return *heldCore(); }

const AttributeNames& attributeNames() {
  static const AttributeNames names;
  return names;
}

boost::shared_mutex& levelMutex() {
  static auto& mutex = neverDestroyed<boost::shared_mutex>();
  return mutex;
}

void addLoggerAttributes() {
  const auto& names = attributeNames();
  core().add_global_attribute(names.timeStamp, boost::log::attributes::local_clock());
  core().add_global_attribute(names.lineId, boost::log::attributes::counter<std::uint32_t>(0, 1));
  core().add_global_attribute(names.threadId, boost::log::attributes::current_thread_id());
}

// The time stamp stands for all three global attributes, since addLoggerAttributes adds them
// together.
bool hasLoggerAttributes() {
  const auto attributes = core().get_global_attributes();
  return attributes.find(attributeNames().timeStamp) != attributes.end();
}

void addThreadLoggerAttributes(const std::string& name) {
  // boost.log does not replace an attribute that is already present, which is why a thread's first
  // name stays.
  core().add_thread_attribute(attributeNames().threadName,
                              boost::log::attributes::constant<std::string>(name));
}

void configureSink(sinks::basic_formatting_sink_frontend<char>& sink,
                   std::function<Severity()> minimumLevel, const std::string& timeFormat) {
  namespace expr = boost::log::expressions;
  const auto& names = attributeNames();
  sink.set_formatter(
      expr::stream << expr::format_date_time<boost::posix_time::ptime>(names.timeStamp, timeFormat)
                   << " [" << expr::attr<boost::log::attributes::current_thread_id::value_type>(names.threadId)
                   << "/" << expr::wrap_formatter(&formatThreadName) << "] ["
                   << expr::attr<std::uint32_t>(names.lineId) << "] [" << expr::attr<Severity>(names.severity)
                   << "] " << expr::smessage);
  // A record without a severity is rejected. With a minimum of status, info is dropped while
  // status and warning pass. The level getters take a shared lock, which the upgrade lock of a
  // ScopedLogLevelChange lets through, so a thread can log while it holds such a guard.
  sink.set_filter([minimumLevel = std::move(minimumLevel)](
                      const boost::log::attribute_value_set& values) {
    const auto severity = values[attributeNames().severity].extract<Severity>();
    return severity && *severity >= minimumLevel();
  });
}

boost::shared_ptr<sinks::synchronous_sink<sinks::text_ostream_backend>> makeOstreamSink(
    std::ostream& os) {
  auto backend = boost::make_shared<sinks::text_ostream_backend>();
  // The null deleter keeps the shared pointer from deleting a stream the sink does not own, such
  // as std::clog.
  backend->add_stream(boost::shared_ptr<std::ostream>(&os, boost::null_deleter()));
  return boost::make_shared<sinks::synchronous_sink<sinks::text_ostream_backend>>(backend);
}

boost::filesystem::path findLogDirectory(const std::string& appName, const std::string& logPath) {
  return usableLogDirectory(chooseLogDirectory(appName, logPath), appName);
}

std::string lastAppName() {
  std::lock_guard lock(pathsMutex);
  // The qualification is needed: inside detail, a plain lastAppName names this function and not
  // the string.
  return logging::lastAppName;
}

std::string lastLogPath() {
  std::lock_guard lock(pathsMutex);
  return logging::lastLogPath;
}

}  // namespace detail

boost::shared_ptr<boost::log::core> getLogger() { return heldCore(); }

bool initLogs(const std::string& appName, const std::string& logPath, bool enableFileLogging) {
  auto& core = detail::core();
  try {
    // Skipped on later starts. The thread that makes the first one is labelled "main" unless it
    // already has a name.
    if (!detail::hasLoggerAttributes()) {
      detail::addLoggerAttributes();
      detail::addThreadLoggerAttributes("main");
    }
    removeInstalledSinks();
    auto statistics = detail::makeStatisticsSink();
    core.add_sink(statistics);
    installed.statistics = statistics;
    auto console = detail::makeOstreamSink(std::clog);
    console->locked_backend()->auto_flush(true);
    detail::configureSink(*console, getLogLevelConsole, consoleTimeFormat);
    core.add_sink(console);
    installed.console = console;
  } catch (const std::exception& e) {
    std::cerr << "Error: Caught exception '" << e.what() << "' during console logging start."
              << std::endl;
    return false;
  }
  // Comes after both sinks are in place and before the file sink is tried, so console logging does
  // not depend on the file.
  core.set_logging_enabled(true);
  detail::registerCloseAtExit();
  if (enableFileLogging) {
    initFileLogging(appName, logPath);
  }
  return true;
}

bool initLogs(const std::string& appName) { return initLogs(appName, getLogPathApplication(), true); }

bool initLogs() { return initLogs("zeVevido"); }

// Flushes first so that buffered lines are written before their sinks go. This empties the core of
// sinks from other code too, and once the statistics sink has ended, getLogStatisticsJson returns
// an empty string.
void closeLogs() {
  auto& core = detail::core();
  core.flush();
  core.remove_all_sinks();
  core.set_logging_enabled(false);
  installed = {};
}

void setLogLevel(Severity newLevel) {
  boost::unique_lock lock(detail::levelMutex());
  level = levelConsole = levelFile = newLevel;
}

void setLogLevelConsole(Severity newLevel) {
  boost::unique_lock lock(detail::levelMutex());
  levelConsole = newLevel;
}

void setLogLevelFile(Severity newLevel) {
  boost::unique_lock lock(detail::levelMutex());
  levelFile = newLevel;
}

Severity getLogLevel() {
  boost::shared_lock lock(detail::levelMutex());
  return level;
}

Severity getLogLevelConsole() {
  boost::shared_lock lock(detail::levelMutex());
  return levelConsole;
}

Severity getLogLevelFile() {
  boost::shared_lock lock(detail::levelMutex());
  return levelFile;
}

// A running logger is rebuilt through initLogs, so the statistics start from zero again as well.
// While logging is off, the path is only stored, for a later initLogs(appName) to pick up.
void setLogPathApplication(const std::string& path) {
  setLogPathApplicationValue(path);
  if (isEnabled()) {
    closeLogs();
    initLogs(detail::lastAppName(), getLogPathApplication(), true);
  }
}

std::string getLogPathApplication() {
  std::lock_guard lock(pathsMutex);
  return logPathApplication;
}

void setThreadName(const std::string& name) { detail::addThreadLoggerAttributes(name); }

// lock_ is declared before previous_, so the old level is read with the upgrade lock already held.
// The upgrade waits for current readers to leave; when exclusive ends, the lock falls back to
// upgrade mode and readers may enter again.
ScopedLogLevelChange::ScopedLogLevelChange(Severity newLevel)
    : lock_(detail::levelMutex()), previous_(level) {
  boost::upgrade_to_unique_lock<boost::shared_mutex> exclusive(lock_);
  level = newLevel;
}

// Upgrades once more for the write. lock_ is released only after this body, when the old level is
// back in place.
ScopedLogLevelChange::~ScopedLogLevelChange() {
  boost::upgrade_to_unique_lock<boost::shared_mutex> exclusive(lock_);
  level = previous_;
}

}  // namespace vornak::logging
