#include "py_convert_discovery.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "py_convert.hpp"

namespace py = pybind11;

namespace vornak::python {
namespace {

py::list textList(const std::vector<std::string>& texts) {
  py::list list;
  for (const auto& text : texts) {
    list.append(toPython(text));
  }
  return list;
}

}  // namespace

py::dict toPython(const CoreDiscoveryProperty& p) {
  py::dict dict;
  dict["timestamp"] = py::int_(p.timestamp);
  dict["deviceid"] = toPython(p.deviceid);
  dict["devicetype"] = toPython(p.devicetype);
  dict["serveraddress"] = toPython(p.serveraddress);
  dict["serverport"] = py::int_(p.serverport);
  dict["apilevel"] = py::int_(static_cast<std::uint32_t>(p.apilevel));
  dict["serverversion"] = toPython(p.serverversion);
  dict["minclientrev"] = py::int_(p.minclientrev);
  dict["discoverable"] = py::bool_(p.discoverable);
  dict["interfaces"] = textList(p.interfaces);
  dict["connected"] = toPython(p.connected);
  dict["available"] = py::bool_(p.available);
  dict["owner"] = toPython(p.owner);
  dict["status"] = toPython(p.status);
  dict["statusflags"] = py::int_(p.statusflags);
  dict["options"] = textList(p.options);
  dict["firmwarerev"] = py::int_(p.firmwarerev);
  dict["minserverrev"] = py::int_(p.minserverrev);
  return dict;
}

}  // namespace vornak::python
