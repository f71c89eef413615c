#pragma once

#include <pybind11/pybind11.h>

#include "qvInterface/qvCore/settings/CoreDefaultDeviceConnectivity.hpp"

namespace vornak::python {

// The 18 discovery properties of one device as a dict of plain Python objects, keys in record
// order. Needs the interpreter lock.
pybind11::dict toPython(const CoreDiscoveryProperty& property);

}  // namespace vornak::python
