#include "py_daq_server.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "logging/log_record.hpp"
#include "nodes/paths_and_props/node_path_regex.hpp"
#include "nodes/paths_and_props/node_path_strings.hpp"
#include "logging/logger.hpp"
#include "py_convert.hpp"
#include "py_list_flags.hpp"
#include "foundation/Exception.hpp"
#include "foundation/enum_range.hpp"
#include "io/protocol/session/main_client_connection_factory.hpp"
#include "tracing/scoped_span.hpp"
#include "utils/filesystem/files.hpp"

namespace py = pybind11;

namespace vornak::python {
namespace {

constexpr QVAPIVersion_enum defaultApiLevel = static_cast<QVAPIVersion_enum>(6);
// The limits that poll() documents.
constexpr double maxPollSeconds = 36000;
constexpr uint32_t maxPollTimeoutMs = 100000;

// A warning that the interpreter's filter turns into an error must leave as that error, before
// any further C++ work runs with a Python error pending.
void warn(PyObject* category, const char* text) {
  if (PyErr_WarnEx(category, text, 1) < 0) {
    throw py::error_already_set();
  }
}

logging::Severity toSeverity(SeverityArgument severity) { return logging::toSeverityFromNumber(severity); }

// A path given as str or, like every other path argument, as bytes.
bool isPathText(const py::handle& object) {
  return py::isinstance<py::str>(object) || py::isinstance<py::bytes>(object);
}

// One path text, or a sequence of them; elements before a bad one stay done.
template <class Apply>
void forEachPath(const py::object& paths, Apply apply) {
  if (isPathText(paths)) {
    apply(paths.cast<std::string>());
    return;
  }
  const std::size_t count = py::len(paths);
  for (std::size_t i = 0; i < count; ++i) {
    py::object element = paths[py::int_(i)];
    if (!isPathText(element)) {
      QV_THROW(Exception("Illegal type"));
    }
    apply(element.cast<std::string>());
  }
}

// One path text, or a sequence of them, converted whole before any is used.
std::vector<std::string> pathList(const py::object& paths) {
  std::vector<std::string> texts;
  forEachPath(paths, [&texts](std::string path) { texts.push_back(std::move(path)); });
  return texts;
}

}  // namespace

tracing::ScopedSpan methodSpan(std::string_view name) { return tracing::ScopedSpan("vornak.core", name); }

PyDaqServer::PyDaqServer(const std::string& host, IntegerArgument<uint16_t> port)
    : session(std::make_unique<MainClientConnectionFactory>()) {
  auto scope = methodSpan("qvDAQServer.__init__()");
  warn(PyExc_DeprecationWarning,
       "Warning: Initializing a qvDAQServer without specifying the api level is not recommended. "
       "Use qvDAQServer(host, port, api_level) instead. To find more about API levels please refer to "
       "help(vornak.core.qvDAQServer); new programs use level 6.");
  call([&] { session.init(host, port, defaultApiLevel, ""); });
  utils::filesystem::initBoostFilesystemForUnicode();
}

PyDaqServer::PyDaqServer(const std::string& host, IntegerArgument<uint16_t> port, const py::int_& apiLevel)
    : session(std::make_unique<MainClientConnectionFactory>()) {
  auto scope = methodSpan("qvDAQServer.__init__()");
  // An int beyond 64 bits raises OverflowError here.
  const long long given = PyLong_AsLongLong(apiLevel.ptr());
  if (given == -1 && PyErr_Occurred()) {
    throw py::error_already_set();
  }
  const auto level = toEnum<QVAPIVersion_enum>(given, "API level");
  call([&] { session.init(host, port, level, ""); });
  utils::filesystem::initBoostFilesystemForUnicode();
}

PyDaqServer::~PyDaqServer() {
  // From here until the session is gone, without the interpreter lock: module objects may still
  // be inside calls that need it to return, and the session's end waits for the network.
  teardown.begin();
  alive->kill();
  alive.reset();
  // Ctrl-C ends the waits of the connection's end. Module threads that a stop left running are
  // still joined (within their join time-out) when the session is destroyed: they use its
  // connections until they return.
  try {
    if (session.apiSessionState()) {
      session.disconnect();
    }
  } catch (...) {
    logDestructorFailure(std::current_exception(), "Ending the qvDAQServer");
  }
  teardown.endStops();
}

void PyDaqServer::connect() {
  call([&] { session.connect(); });
}
void PyDaqServer::disconnect() {
  call([&] { session.disconnect(); });
  arrayMemory.release();
  columnSizes.clear();
}
std::string PyDaqServer::host() const {
  return call([&] { return session.host(); });
}
uint16_t PyDaqServer::port() const {
  return call([&] { return session.port(); });
}
uint64_t PyDaqServer::getConnectionAPILevel() const {
  return call([&] { return session.connectionApiLevel(); });
}
std::string PyDaqServer::version() const { return ApiSession::version(); }
int64_t PyDaqServer::revision() const { return ApiSession::revision(); }

void PyDaqServer::initLogsOnce() {
  if (!logsInitialized) {
    logsInitialized = logging::initLogs("qvPython");
  }
}

void PyDaqServer::setDebugLevel(SeverityArgument severity) {
  initLogsOnce();
  logging::setLogLevel(toSeverity(severity));
}

void PyDaqServer::setDebugLevelConsole(SeverityArgument severity) {
  initLogsOnce();
  logging::setLogLevelConsole(toSeverity(severity));
}

void PyDaqServer::setDebugLevelFile(SeverityArgument severity) {
  initLogsOnce();
  logging::setLogLevelFile(toSeverity(severity));
}

void PyDaqServer::setLogPath(const std::string& path) { logging::setLogPathApplication(path); }
std::string PyDaqServer::getLogPath() const { return logging::getLogPathApplication(); }

void PyDaqServer::writeDebugLog(SeverityArgument severity, const std::string& message) {
  if (auto record = logging::record(toSeverity(severity))) {
    record << message;
  }
}

void PyDaqServer::update() {
  call([&] { session.update(); });
}

void PyDaqServer::connectDevice(const std::string& dev, const std::string& interface, const std::string& params) {
  auto scope = methodSpan("qvDAQServer.connectDevice()");
  call([&] { session.connectDevice(dev, interface, params); });
}

void PyDaqServer::disconnectDevice(const std::string& dev) {
  call([&] { session.disconnectDevice(dev); });
}

void PyDaqServer::sync() {
  auto scope = methodSpan("qvDAQServer.sync()");
  call([&] { session.sync(); });
}

void PyDaqServer::flush() {
  auto scope = methodSpan("qvDAQServer.flush()");
  call([&] { session.flush(); });
}

void PyDaqServer::echoDevice(const std::string& dev) {
  call([&] { session.echoDevice(dev); });
}

void PyDaqServer::enableLogging(IntegerArgument<uint32_t> flags, const std::string& filename,
                                IntegerArgument<uint32_t> style) {
  call([&] { session.enableLogging(flags, filename, style); });
}

void PyDaqServer::disableLogging() {
  call([&] { session.disableLogging(); });
}
void PyDaqServer::programRt(const std::string& dev, const std::string& filename) {
  call([&] { session.programRt(dev, filename); });
}

double PyDaqServer::getDouble(const std::string& path) {
  auto scope = methodSpan("qvDAQServer.getDouble()");
  return call([&] { return session.getDouble(path); });
}

std::complex<double> PyDaqServer::getComplex(const std::string& path) {
  auto scope = methodSpan("qvDAQServer.getComplex()");
  return call([&] { return session.getComplex(path); });
}

int64_t PyDaqServer::getInt(const std::string& path) {
  auto scope = methodSpan("qvDAQServer.getInt()");
  return call([&] { return session.getInt(path); });
}

py::str PyDaqServer::getByte(const std::string& path) {
  auto scope = methodSpan("qvDAQServer.getByte()");
  const std::vector<uint8_t> bytes = call([&] { return session.getByte(path); });
  return toPython(std::string(bytes.begin(), bytes.end()));
}

py::str PyDaqServer::getString(const std::string& path) {
  auto scope = methodSpan("qvDAQServer.getString()");
  return toPython(call([&] { return session.getString(path); }));
}

py::str PyDaqServer::getStringUnicode(const std::string& path) { return getString(path); }

py::dict PyDaqServer::getSample(const std::string& path) {
  auto scope = methodSpan("qvDAQServer.getSample()");
  return toPython(call([&] { return session.getSample(path); }));
}

py::dict PyDaqServer::getDioSample(const std::string& path) {
  auto scope = methodSpan("qvDAQServer.getDIO()");
  return toPython(call([&] { return session.getDioSample(path); }));
}

py::dict PyDaqServer::getAuxInSample(const std::string& path) {
  auto scope = methodSpan("qvDAQServer.getAuxInSample()");
  return toPython(call([&] { return session.getAuxInSample(path); }));
}

void PyDaqServer::setDouble(const std::string& path, double value) {
  auto scope = methodSpan("qvDAQServer.setDouble()");
  call([&] { session.setDouble(path, value); });
}

void PyDaqServer::setComplex(const std::string& path, std::complex<double> value) {
  auto scope = methodSpan("qvDAQServer.setComplex()");
  call([&] { session.setComplex(path, value); });
}

void PyDaqServer::setInt(const std::string& path, IntegerArgument<int64_t> value) {
  auto scope = methodSpan("qvDAQServer.setInt()");
  call([&] { session.setInt(path, value); });
}

void PyDaqServer::setByte(const std::string& path, const std::string& value) {
  auto scope = methodSpan("qvDAQServer.setByte()");
  call([&] { session.setByte(path, std::vector<uint8_t>(value.begin(), value.end())); });
}

void PyDaqServer::setString(const std::string& path, const std::string& value) {
  auto scope = methodSpan("qvDAQServer.setString()");
  call([&] { session.setString(path, value); });
}

double PyDaqServer::syncSetDouble(const std::string& path, double value) {
  auto scope = methodSpan("qvDAQServer.syncSetDouble()");
  return call([&] { return session.syncSetDouble(path, value); });
}

int64_t PyDaqServer::syncSetInt(const std::string& path, IntegerArgument<int64_t> value) {
  auto scope = methodSpan("qvDAQServer.syncSetInt()");
  return call([&] { return session.syncSetInt(path, value); });
}

void PyDaqServer::syncSetString(const std::string& path, const std::string& value) {
  auto scope = methodSpan("qvDAQServer.syncSetString()");
  call([&] { session.syncSetString(path, value); });
}

void PyDaqServer::asyncSetDouble(const std::string& path, double value) {
  call([&] { session.asyncSetDouble(path, value); });
}
void PyDaqServer::asyncSetInt(const std::string& path, IntegerArgument<int64_t> value) {
  call([&] { session.asyncSetInt(path, value); });
}
void PyDaqServer::asyncSetString(const std::string& path, const std::string& value) {
  call([&] { session.asyncSetString(path, value); });
}

void PyDaqServer::getAsEvent(const std::string& path) {
  auto scope = methodSpan("qvDAQServer.getAsEvent()");
  call([&] { session.getAsEvent(path); });
}

void PyDaqServer::asyncGetAsEvent(const std::string& path) {
  call([&] { session.asyncGetAsEvent(path); });
}

void PyDaqServer::subscribe(const py::object& path) {
  auto scope = methodSpan("qvDAQServer.subscribe()");
  const auto paths = pathList(path);
  call([&] { session.subscribe(paths); });
}

void PyDaqServer::unsubscribe(const py::object& path) {
  auto scope = methodSpan("qvDAQServer.unsubscribe()");
  forEachPath(path, [this](const std::string& p) { call([&] { session.unsubscribe(p); }); });
  arrayMemory.release();
  columnSizes.clear();
}

py::object PyDaqServer::poll(double recordingTimeS, IntegerArgument<uint32_t> timeoutMs, IntegerArgument<uint32_t> flags,
                             bool flat) {
  auto scope = methodSpan("qvDAQServer.poll()");
  if (!(recordingTimeS >= 0 && recordingTimeS <= maxPollSeconds)) {
    QV_THROW(Exception(fmt::format("Illegal duration: recording_time_s must be from 0 to {} s, not {}.",
                                   maxPollSeconds, recordingTimeS)));
  }
  if (timeoutMs.value > maxPollTimeoutMs) {
    QV_THROW(Exception(
        fmt::format("Illegal timeout value: timeout_ms must be at most {} ms, not {}.", maxPollTimeoutMs, timeoutMs.value)));
  }
  arrayMemory.beginPoll();
  PollColumns columns(arrayMemory.blocks(), columnSizes);
  CoreNodeTree tree = call([&] { return session.poll(recordingTimeS, timeoutMs, flags, &columns); });
  columns.remember(tree);
  ArrayMemory::Conversion conversion(arrayMemory);
  return toPython(tree, flat, debug);
}

py::dict PyDaqServer::pollEvent(IntegerArgument<uint32_t> timeoutMs) {
  std::shared_ptr<QvNode> node = call([&] { return session.pollEvent(std::chrono::milliseconds(timeoutMs.value)); });
  py::dict result;
  if (node && !node->empty()) {
    result[toPython(node->getName())] = toPython(*node, debug);
  }
  return result;
}

py::list PyDaqServer::listNodes(const std::string& path, const py::args& args, const py::kwargs& kwargs) {
  auto scope = methodSpan("qvDAQServer.listNodes()");
  uint32_t flags = positionalListFlags(args, QV_LIST_NODES_ABSOLUTE,
                                       "listNodes() takes 1 optional positional argument but more were given");
  flags = handleListNodesFlags(flags, kwargs, 0xFFFFFFFF);
  py::list result;
  for (const auto& node : call([&] { return session.listNodes(path, flags); })) {
    result.append(toPython(node));
  }
  return result;
}

py::str PyDaqServer::listNodesJson(const std::string& path, const py::args& args, const py::kwargs& kwargs) {
  auto scope = methodSpan("qvDAQServer.listNodesJSON()");
  uint32_t flags = positionalListFlags(args, QV_LIST_NODES_ALL,
                                       "listNodesJSON() takes 1 optional positional argument but more were given");
  // Recursive, absolute and leaves-only listings are what the JSON form always gives.
  flags = handleListNodesFlags(flags, kwargs, 0xFFFFFFF8);
  return toPython(call([&] { return session.listNodesJson(path, flags).str(); }));
}

py::object PyDaqServer::get(const std::string& paths, const py::args& args, const py::kwargs& kwargs) {
  auto scope = methodSpan("qvDAQServer.get()");
  bool flat = false;
  uint32_t flags = QV_LIST_NODES_SETTINGSONLY;
  if (!args.empty()) {
    if (!PyBool_Check(args[0].ptr())) {
      throw py::type_error("first optional positional argument of get() must be boolean");
    }
    flat = args[0].cast<bool>();
  }
  if (args.size() > 1) {
    flags = castIntegerArgument<uint32_t>(args[1]);
  }
  if (args.size() > 2) {
    throw py::type_error("get() takes from 1 to 2 optional positional arguments but more were given");
  }
  py::dict keywords;
  for (const auto& [key, value] : kwargs) {
    keywords[key] = value;
  }
  if (keywords.contains("flat")) {
    flat = py::object(keywords["flat"]).cast<bool>();
    PyDict_DelItemString(keywords.ptr(), "flat");
  }
  const bool explicitFlags = args.size() > 1 || !keywords.empty();
  flags = handleListNodesFlags(flags, keywords, 0xFFFFFFFF);
  auto nodes = call([&] { return session.getNodes(paths, flags); });
  if (!explicitFlags) {
    for (const auto& piece : splitPaths(paths)) {
      const NodePathRegex regex(piece);
      const bool found = std::any_of(nodes.begin(), nodes.end(), [&](const auto& node) { return regex.match(node->getName()); });
      if (!found) {
        throw py::type_error("get() failed to return any node for path '" + piece +
                             "' with default flags (settingsonly=True).");
      }
    }
  }
  return toPython(std::move(nodes), flat, debug);
}

py::list PyDaqServer::getList(const std::string& path, IntegerArgument<uint32_t> flags) {
  warn(PyExc_DeprecationWarning, "getList(...) is deprecated in favor of get(...)");
  std::vector<std::unique_ptr<QvNode>> nodes = call([&] { return session.getNodes(path, flags); });
  py::list result;
  for (const auto& node : nodes) {
    py::list entry;
    entry.append(toPython(node->getName()));
    entry.append(toPython(*node, debug));
    result.append(entry);
  }
  return result;
}

void PyDaqServer::nodeHelp(const std::string& path) {
  py::print(toPython(call([&] { return session.nodeHelp(path); })));
}

}  // namespace vornak::python
