// The Python surface of qvDAQServer: names, keywords, defaults and docstrings, in the order
// Python programs see them in help().
#include <pybind11/complex.h>
#include <pybind11/pybind11.h>

#include "py_daq_server.hpp"

namespace py = pybind11;

namespace vornak::python {
namespace {

constexpr const char* pathArg = "Args:\n    path: Path string of the node.\n";
constexpr const char* severityArg =
    "Args:\n"
    "    severity: The lowest severity logged: 0 trace, 1 debug, 2 info, 3 status, 4 warning,\n"
    "        5 error, 6 fatal.\n";

std::string doc(const char* first, const char* rest = "") { return std::string(first) + "\n\n" + rest; }

constexpr const char* daqServerDoc =
    "Class to connect with a Halvorn data server.\n\n"
    "One object is one connection to a data server, which owns the instruments and shows each\n"
    "of them as a tree of nodes such as '/dev1234/demods/0/sample'. Get and set node values,\n"
    "subscribe to streaming nodes and poll their samples into numpy arrays, and make measurement\n"
    "modules (dataAcquisitionModule(), sweep(), ...), which run on connections of their own.\n\n"
    "Args:\n"
    "    host: Host name or address of the computer that runs the data server.\n"
    "    port: Its port, 8004 for a data server.\n"
    "    api_level: The generation of the interface that the program expects: 0, 1, 4, 5 or 6.\n"
    "        Levels 0 and 1 deliver values without time stamps, as the oldest programs expect;\n"
    "        4 and above add them, and 6, the newest, is the one for new programs.\n\n"
    "Example:\n"
    "    >>> import vornak.core as core\n"
    "    >>> daq = core.qvDAQServer('localhost', 8004, 6)\n"
    "    >>> daq.setDouble('/dev1234/oscs/0/freq', 1e5)\n"
    "    >>> daq.subscribe('/dev1234/demods/0/sample')\n"
    "    >>> data = daq.poll(1.0, 100, 0, True)\n"
    "    >>> x = data['/dev1234/demods/0/sample']['x']\n\n"
    "Failures raise the classes of vornak.core.errors, all subclasses of errors.CoreError.\n";

}  // namespace

void registerDaqServer(py::module_& module) {
  using S = PyDaqServer;
  const char* hostPortArgs =
      "Args:\n"
      "    host: Host string e.g. '127.0.0.1' for localhost.\n"
      "    port: Port number e.g. 8004 for the data server.\n";
  const std::string connectDoc = doc("Connect to a data server.", hostPortArgs) +
                                 "    api_level: API level number: 0, 1, 4, 5 or 6 (see the class).\n";
  const std::string connectDefaultDoc =
      doc("Connect to a data server.", hostPortArgs) +
      "\nThe API level is 6, with a DeprecationWarning: name the level, qvDAQServer(host, port, 6).\n";
  const std::string setDoc = "Args:\n    path: Path string of the node.\n    value: Value to set.\n";
  py::class_<S>(module, "qvDAQServer", daqServerDoc)
      .def(py::init<const std::string&, IntegerArgument<uint16_t>>(), connectDefaultDoc.c_str(), py::arg("host"), py::arg("port"))
      .def(py::init<const std::string&, IntegerArgument<uint16_t>, const py::int_&>(), connectDoc.c_str(), py::arg("host"), py::arg("port"),
           py::arg("api_level"))
      .def("setDebugLevel", &S::setDebugLevel,
           (doc("Enables debug log and sets the debug level.",
                "The log is the process's: records go to the console and to a file in the folder that\n"
                "getDebugLogpath() names (setDebugLogpath() changes it).\n\n") +
            severityArg)
               .c_str(),
           py::arg("severity"))
      .def("setDebugLevelConsole", &S::setDebugLevelConsole,
           doc("Enables debug log and sets the debug level for the console output.", severityArg).c_str(),
           py::arg("severity"))
      .def("setDebugLevelFile", &S::setDebugLevelFile,
           doc("Enables debug log and sets the debug level for the file output.", severityArg).c_str(),
           py::arg("severity"))
      .def("setDebugLogpath", &S::setLogPath, "Sets the path where logfiles are stored.", py::arg("path"))
      .def("getDebugLogpath", &S::getLogPath, "Path where logfiles are stored.")
      .def("writeDebugLog", &S::writeDebugLog, "Outputs message to the debug log (if enabled).", py::arg("severity"),
           py::arg("message"))
      .def("logOn", &S::enableLogging,
           doc("Enables logging of commands sent to a server.",
               "Args:\n"
               "    flags: Flags (LOG_NONE: 0x00000000, LOG_SET_DOUBLE: 0x00000001, ...).\n"
               "    filename: Log file name.\n"
               "    style: Log style (LOG_STYLE_TELNET: 0, LOG_STYLE_MATLAB: 1, LOG_STYLE_PYTHON: 2).\n")
               .c_str(),
           py::arg("flags"), py::arg("filename"), py::arg("style") = 2u)
      .def("logOff", &S::disableLogging, "Disables logging of commands sent to a server.")
      .def("version", &S::version, "Get version string of the Python interface of Halvorn.")
      .def("revision", &S::revision, "Get the revision number of the Python interface of Halvorn.")
      .def("listNodes", &S::listNodes,
           doc("This function returns a list of node names found at the specified path.",
               "Args:\n"
               "    path: Node path or path pattern, several joined by commas.\n"
               "    *args: Flags as vornak.core.qvListEnum values, combined with '|'.\n"
               "    **kwargs: Flags by name: recursive (False), absolute (True), leavesonly (False),\n"
               "        settingsonly (False), streamingonly (False), subscribedonly (False),\n"
               "        basechannelonly (False), getonly, excludestreaming (False), excludevectors (False).\n\n"
               "Returns:\n"
               "    List of node paths.\n")
               .c_str(),
           py::arg("path"))
      .def("listNodesJSON", &S::listNodesJson,
           doc("Returns a list of nodes with description found at the specified path.",
               "Args:\n"
               "    path: Node path or path pattern, several joined by commas.\n"
               "    *args: Flags as vornak.core.qvListEnum values, combined with '|'.\n"
               "    **kwargs: Flags by name: settingsonly (False), streamingonly (False),\n"
               "        subscribedonly (False), basechannelonly (False), getonly, excludestreaming (False),\n"
               "        excludevectors (False); recursive, absolute and leavesonly are enforced.\n\n"
               "Returns:\n"
               "    JSON text describing the nodes.\n")
               .c_str(),
           py::arg("path"))
      .def("help", &S::nodeHelp, doc("Prints a well-formatted description of a node.", pathArg).c_str(),
           py::arg("path"))
      .def("getDouble", &S::getDouble, doc("Get a double value from the specified node.", pathArg).c_str(),
           py::arg("path"))
      .def("getComplex", &S::getComplex, doc("Get a complex double value from the specified node.", pathArg).c_str(),
           py::arg("path"))
      .def("getInt", &S::getInt, doc("Get an integer value from the specified node.", pathArg).c_str(), py::arg("path"))
      .def("getByte", &S::getByte, doc("Get a byte array (string) value from the specified node.", pathArg).c_str(),
           py::arg("path"))
      .def("getString", &S::getString, doc("Get a string value from the specified node.", pathArg).c_str(),
           py::arg("path"))
      .def("getStringUnicode", &S::getStringUnicode,
           doc("Get a unicode encoded string value from the specified node.", pathArg).c_str(), py::arg("path"))
      .def("subscribe", &S::subscribe,
           doc("Subscribe to one or several nodes.", "Args:\n    path: Path string of the node, or a list of them.\n")
               .c_str(),
           py::arg("path"))
      .def("unsubscribe", &S::unsubscribe,
           doc("Unsubscribe data streams.", "Args:\n    path: Path string of the node, or a list of them.\n").c_str(),
           py::arg("path"))
      .def("getAsEvent", &S::getAsEvent, doc("Trigger an event on the specified node.", pathArg).c_str(),
           py::arg("path"))
      .def("asyncGetAsEvent", &S::asyncGetAsEvent, doc("Trigger an event on the specified node.", pathArg).c_str(),
           py::arg("path"))
      .def("syncSetDouble", &S::syncSetDouble,
           doc("Synchronously set the value as double for a specified node.", setDoc.c_str()).c_str(), py::arg("path"),
           py::arg("value"))
      .def("syncSetInt", &S::syncSetInt,
           doc("Synchronously set the value as integer for a specified node.", setDoc.c_str()).c_str(),
           py::arg("path"), py::arg("value"))
      .def("syncSetString", &S::syncSetString,
           doc("Synchronously set the value as string for a specified node.", setDoc.c_str()).c_str(),
           py::arg("path"), py::arg("value"))
      .def("asyncSetDouble", &S::asyncSetDouble,
           doc("Asynchronously set the value as double for a specified node.", setDoc.c_str()).c_str(),
           py::arg("path"), py::arg("value"))
      .def("asyncSetInt", &S::asyncSetInt,
           doc("Asynchronously set the value as integer for a specified node.", setDoc.c_str()).c_str(),
           py::arg("path"), py::arg("value"))
      .def("asyncSetString", &S::asyncSetString,
           doc("Asynchronously set the value as string for a specified node.", setDoc.c_str()).c_str(),
           py::arg("path"), py::arg("value"))
      .def("setDouble", &S::setDouble, doc("Set the value as double for a specified node.", setDoc.c_str()).c_str(),
           py::arg("path"), py::arg("value"))
      .def("setComplex", &S::setComplex,
           doc("Set the value as complex double for a specified node.", setDoc.c_str()).c_str(), py::arg("path"),
           py::arg("value"))
      .def("setInt", &S::setInt, doc("Set the value as integer for a specified node.", setDoc.c_str()).c_str(),
           py::arg("path"), py::arg("value"))
      .def("setByte", &S::setByte,
           doc("Set the value as byte array (string) for a specified node.", setDoc.c_str()).c_str(), py::arg("path"),
           py::arg("value"))
      .def("setString", &S::setString, doc("Set the value as string for a specified node.", setDoc.c_str()).c_str(),
           py::arg("path"), py::arg("value"))
      .def("setVector", &S::setVector, doc("Set the value for a specified vector node.", setDoc.c_str()).c_str(),
           py::arg("path"), py::arg("value"))
      .def("setDeprecated", &S::setDeprecated,
           doc("DEPRECATED: superseded by set(...).", "Args:\n    items: List of (path, value) pairs.\n").c_str(),
           py::arg("items"))
      .def("set", &S::set,
           doc("Set multiple nodes.",
               "Two or more pairs are set in one transaction.\n\n"
               "Args:\n    items: List of (path, value) pairs.\n")
               .c_str(),
           py::arg("items"))
      .def("set", &S::setSingle, doc("Set the specified parameter node value.", setDoc.c_str()).c_str(),
           py::arg("path"), py::arg("value"))
      .def("get", &S::get,
           doc("Return a dict with all nodes from the specified sub-tree.",
               "Args:\n"
               "    paths: Node path or path pattern, several joined by commas.\n"
               "    *args: flat (bool), then flags as vornak.core.qvListEnum values.\n"
               "    **kwargs: flat, and flags by name: settingsonly (False), subscribedonly (False),\n"
               "        basechannelonly (False), excludevectors (False). The default flags are\n"
               "        settingsonly.\n\n"
               "Returns:\n"
               "    The nodes' values by path.\n")
               .c_str(),
           py::arg("paths"))
      .def("getList", &S::getList,
           doc("DEPRECATED: superseded by get(...).",
               "Args:\n"
               "    path: Node path or path pattern.\n"
               "    flags: QV_LIST_NODES_SETTINGSONLY 0x08 (default) or QV_LIST_NODES_ALL 0x00 (all nodes).\n")
               .c_str(),
           py::arg("path"), py::arg("flags") = 8u)
      .def("flush", &S::flush, "Deprecated, see the 'sync' command.")
      .def("echoDevice", &S::echoDevice, "Deprecated, see the 'sync' command.", py::arg("dev"))
      .def("sync", &S::sync, "Synchronize all data paths.")
      .def("getSample", &S::getSample,
           doc("Returns a single demodulator sample (including DIO and AuxIn).", pathArg).c_str(), py::arg("path"))
      .def("getDIO", &S::getDioSample, doc("Returns a single DIO sample.", pathArg).c_str(), py::arg("path"))
      .def("getAuxInSample", &S::getAuxInSample, doc("Returns a single auxin sample.", pathArg).c_str(),
           py::arg("path"))
      .def("pollEvent", &S::pollEvent,
           doc("Poll a single Event.", "Args:\n    timeout_ms: Timeout in milliseconds.\n").c_str(),
           py::arg("timeout_ms"))
      .def("poll", &S::poll,
           doc("Poll all Events available before and within an given time period.",
               "Args:\n"
               "    recording_time_s: Time in seconds to record data (0 to 36000).\n"
               "    timeout_ms: Timeout in milliseconds (at most 100000).\n"
               "    flags: Poll flags: DEFAULT 0x0000, FILL 0x0001 (fill holes), THROW 0x0004 (throw\n"
               "        EOFError when sample loss is detected, only together with DETECT), DETECT 0x0008\n"
               "        (detect data loss holes).\n"
               "    flat: Return a flat dictionary keyed by node path instead of a nested one.\n")
               .c_str(),
           py::arg("recording_time_s"), py::arg("timeout_ms"), py::arg("flags") = 0u, py::arg("flat") = false)
      .def("connect", &S::connect, "Initiate the connection to the data server.")
      .def("getConnectionAPILevel", &S::getConnectionAPILevel, "Returns qvAPI level used for the active connection.")
      .def("disconnect", &S::disconnect, "Disconnects from the data server.")
      .def("update", &S::update, "Check if additional devices are attached.")
      .def("connectDevice", &S::connectDevice,
           doc("Connect with the data server to a specified device.",
               "Args:\n"
               "    dev: Device serial.\n"
               "    interface: Device interface.\n"
               "    params: Optional interface parameters string.\n")
               .c_str(),
           py::arg("dev"), py::arg("interface"), py::arg("params") = "")
      .def("disconnectDevice", &S::disconnectDevice, "Disconnect a device from the data server.", py::arg("dev"))
      .def("programRT", &S::programRt,
           doc("Program RT.",
               "Loads a real-time program file onto the device.\n\n"
               "Args:\n"
               "    dev: Device serial.\n"
               "    filename: Path of the program file.\n")
               .c_str(),
           py::arg("dev"), py::arg("filename"))
      .def_property_readonly("host", &S::host,
                             "The host used for the active connection.\n\n.. versionadded:: 22.08")
      .def_property_readonly("port", &S::port,
                             "The port used for the active connection.\n\n.. versionadded:: 22.08")
      .def_property_readonly("api_level", &S::getConnectionAPILevel,
                             "The qvAPI level used for the active connection.\n\n.. versionadded:: 22.08")
      .def_property("_debug", &S::debugEnabled, &S::setDebugEnabled,
                    "Nodes return additional debug information if enabled.");
}

}  // namespace vornak::python
