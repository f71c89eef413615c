#include "py_convert_discovery.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace py = pybind11;

namespace vornak::python {
namespace {

// A list element that fails to decode is reported like any other text that cannot become a
// str; a plain text field raises the decoder's own error instead (see toPython).
py::list toPython(const std::vector<std::string>& texts) {
  py::list list;
  for (const auto& text : texts) {
    PyObject* item =
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
    if (!item) {
      PyErr_Clear();
      py::pybind11_fail("Could not allocate string object!");
    }
    list.append(py::reinterpret_steal<py::object>(item));
  }
  return list;
}

}  // namespace

py::dict toPython(const CoreDiscoveryProperty& p) {
  // py::str raises the strict decoder's error for a text that is not UTF-8.
  py::dict dict;
  dict["timestamp"] = py::int_(p.timestamp);
  dict["deviceid"] = py::str(p.deviceid);
  dict["devicetype"] = py::str(p.devicetype);
  dict["serveraddress"] = py::str(p.serveraddress);
  dict["serverport"] = py::int_(p.serverport);
  dict["apilevel"] = py::int_(static_cast<std::uint32_t>(p.apilevel));
  dict["serverversion"] = py::str(p.serverversion);
  dict["minclientrev"] = py::int_(p.minclientrev);
  dict["discoverable"] = py::bool_(p.discoverable);
  dict["interfaces"] = toPython(p.interfaces);
  dict["connected"] = py::str(p.connected);
  dict["available"] = py::bool_(p.available);
  dict["owner"] = py::str(p.owner);
  dict["status"] = py::str(p.status);
  dict["statusflags"] = py::int_(p.statusflags);
  dict["options"] = toPython(p.options);
  dict["firmwarerev"] = py::int_(p.firmwarerev);
  dict["minserverrev"] = py::int_(p.minserverrev);
  return dict;
}

}  // namespace vornak::python
