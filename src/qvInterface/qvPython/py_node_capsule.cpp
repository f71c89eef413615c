// Converts a node handed over in a capsule by another extension built against the same core
// library, so that node data made outside a session go through the very conversions of
// `poll` and `get`.
#include <pybind11/pybind11.h>

#include "py_convert.hpp"
#include "qvInterface/qvCore/nodes/QvNode.hpp"

namespace py = pybind11;

namespace vornak::python {

void registerNodeCapsule(py::module_& m) {
  m.def(
      "_node_value",
      [](const py::capsule& node, bool debug) {
        // The name tells a node capsule from any other; a wrong one raises ValueError.
        auto* held = static_cast<const QvNode*>(PyCapsule_GetPointer(node.ptr(), kNodeCapsuleName));
        if (held == nullptr) {
          throw py::error_already_set();
        }
        return toPython(*held, debug);
      },
      py::arg("node"), py::arg("debug") = false);
}

}  // namespace vornak::python
