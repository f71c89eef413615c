#pragma once

#include <pybind11/pybind11.h>

namespace vornak::python {

// Creates the `errors` submodule on `module` and registers the translator that turns the
// library's exceptions into its classes.
pybind11::module_ makeErrorModule(pybind11::module_& module);

}  // namespace vornak::python
