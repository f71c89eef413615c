#pragma once

#include <optional>
#include <string>

#include <pybind11/pybind11.h>

namespace vornak::python {

// Registers the compile function under `name`. With `forward`, the built-in compile goes to
// "_" + `name` and `name` becomes the function that prefers an installed, compatible
// vornak.mivo_compiler package.
void makeMivoCompiler(pybind11::module_& module, const char* name, bool forward);

// Compiles without a server; returns (elf bytes, output dict). `cancel` is None or a callable
// without arguments asked while the compilation runs; a true answer stops it. Ctrl-C (any
// signal whose handler raises) stops it as well, with the handler's exception.
pybind11::tuple pyCompileMivo(const std::string& code, std::string devtype,
                              const pybind11::object& options, unsigned long index,
                              const pybind11::object& cancel, const pybind11::kwargs& kwargs);

// The object's text when it is a str (UTF-8) or bytes; empty for arrays with dimensions and
// for anything else.
template <typename T>
std::optional<T> try_cast(pybind11::handle object);

template <>
std::optional<std::string> try_cast<std::string>(pybind11::handle object);

}  // namespace vornak::python
