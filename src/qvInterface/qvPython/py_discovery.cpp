#include "py_discovery.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>

#include "logging/logger.hpp"
#include "py_blocking_call.hpp"
#include "py_convert.hpp"
#include "py_convert_discovery.hpp"

namespace py = pybind11;

namespace vornak::python {

template <class Work>
auto PyDiscovery::call(Work&& work) const {
  return blockingCall([&] {
    std::lock_guard lock(mutex);
    return work();
  });
}

py::list PyDiscovery::findAll() {
  py::list ids;
  for (const auto& id : call([&] { return connectivity.findAll(); })) {
    ids.append(toPython(id));
  }
  return ids;
}

py::str PyDiscovery::find(const std::string& dev) {
  return toPython(call([&] { return connectivity.find(dev); }));
}

py::dict PyDiscovery::get(const std::string& dev) const {
  return toPython(call([&] { return connectivity.get(dev); }));
}

void PyDiscovery::setDebugLevel(SeverityArgument severity) {
  if (!logsInitialized) {
    logsInitialized = logging::initLogs("qvPythonDiscovery");
  }
  logging::setLogLevel(logging::toSeverityFromNumber(severity));
}

void registerDiscovery(py::module_& module) {
  py::class_<PyDiscovery>(module, "qvDiscovery",
                          "Class to find devices and get their connectivity properties.")
      .def(py::init<>())
      .def("findAll", &PyDiscovery::findAll,
           "Return a list of all discoverable devices.\n\n"
           "Returns:\n"
           "    List of the device ids found, each once.")
      .def("find", &PyDiscovery::find,
           "Return the device id for a given device address.\n\n"
           "Args:\n"
           "    dev: Device address: a serial (e.g. 'dev1234'), a device name with optional\n"
           "        family prefix, domain and port, an IP address or a host name.\n\n"
           "Returns:\n"
           "    Device id.",
           py::arg("dev"))
      .def("get", &PyDiscovery::get,
           "Return the device properties for a given device id.\n\n"
           "Args:\n"
           "    dev: Device id, as returned by find() or findAll().\n\n"
           "Returns:\n"
           "    Dictionary of the device's connectivity properties.",
           py::arg("dev"))
      .def("setDebugLevel", &PyDiscovery::setDebugLevel,
           "Set debug level.\n\n"
           "Args:\n"
           "    severity: Minimum severity of the log records written (0 trace, 1 debug,\n"
           "        2 info, 3 status, 4 warning, 5 error, 6 fatal).",
           py::arg("severity"));
}

}  // namespace vornak::python
