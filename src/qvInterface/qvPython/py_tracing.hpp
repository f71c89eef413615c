#pragma once

#include <pybind11/pybind11.h>

namespace vornak::python {

// Creates the `_tracing` submodule on `module`: exporters, processors, spans, tracers and the
// functions that configure and switch span tracing.
pybind11::module_ makeTracingModule(pybind11::module_& module);

}  // namespace vornak::python
