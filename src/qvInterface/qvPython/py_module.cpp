// Entry of the extension module `_core`: checks the interpreter, makes numpy's C interface
// available and binds the library's names.
#include <Python.h>

#include <string>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#define PY_ARRAY_UNIQUE_SYMBOL qvPyArray
#include <numpy/arrayobject.h>

#include "build_info.hpp"
#include "foundation/Exception.hpp"
#include "interpreter_check.hpp"
#include "py_convert.hpp"
#include "py_daq_server.hpp"
#include "py_discovery.hpp"
#include "py_errors.hpp"
#include "py_list_flags.hpp"
#include "py_mivo_compiler.hpp"
#include "py_module_objects.hpp"
#include "py_tracing.hpp"
#include "api/common/ApiSession.hpp"

namespace py = pybind11;

namespace vornak::python {
namespace {

constexpr const char* builtFor = VORNAK_PYTHON_BUILT_FOR;

struct NumpyImportFailed {};

void importNumpyArray() {
  if (qvPyArray) {
    return;
  }
  if (_import_array() < 0) {
    PyErr_Print();
    PyErr_SetString(PyExc_ImportError, "Failed to import numpy. Is it installed?");
    throw NumpyImportFailed{};
  }
}

void moduleBody(py::module_& m) {
  importNumpyArray();
  // pybind11 sets up its numpy interface on first use, letting go of the interpreter lock while
  // it does: done here, a first array of a daemon thread cannot meet the interpreter's end there.
  py::dtype::of<double>();
  // Module names follow the table of the front end that loaded the library.
  ApiSession::setApiType(ApiType::python);
  m.attr("__doc__") = "Halvorn Kestro Python API Driver.";
  m.attr("__version__") = build::version;
  m.attr("__commit_hash__") = build::commitHash;

  py::module_ errors = makeErrorModule(m);
  py::module_ tracing = makeTracingModule(m);
  py::module_::import("sys").attr("modules")["vornak.core.errors"] = errors;
  py::module_::import("sys").attr("modules")["vornak.core._tracing"] = tracing;

  makeMivoCompiler(m, "compile_mivo", true);
  registerDiscovery(m);
  registerDaqServer(m);
  registerModules(m);
  registerListEnum(m);
  registerNodeCapsule(m);
}

PyModuleDef moduleDef{};

}  // namespace
}  // namespace vornak::python

extern "C" PYBIND11_EXPORT PyObject* PyInit__core() {
  using namespace vornak::python;
  const char* running = Py_GetVersion();
  if (!isCompatibleInterpreter(running, builtFor)) {
    PyErr_Format(PyExc_ImportError,
                 "Python version mismatch: module was compiled for Python %s, but the interpreter "
                 "version is incompatible: %s.",
                 builtFor, running);
    return nullptr;
  }
  auto m = py::module_::create_extension_module("_core", nullptr, &moduleDef);
  try {
    moduleBody(m);
    return m.release().ptr();
  } catch (const NumpyImportFailed&) {
    return nullptr;
  } catch (py::error_already_set& e) {
    py::raise_from(e, PyExc_ImportError, "initialization failed");
    return nullptr;
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_ImportError, e.what());
    return nullptr;
  }
}
