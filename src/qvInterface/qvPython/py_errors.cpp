#include "py_errors.hpp"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "foundation/Exception.hpp"

namespace py = pybind11;

namespace vornak::python {
namespace {

PyObject* pyToString(PyObject* self) {
  PyObject* args = PyObject_GetAttrString(self, "args");
  PyObject* text = nullptr;
  if (args && PyTuple_Check(args) && PyTuple_GET_SIZE(args) > 0) {
    text = PyObject_Str(PyTuple_GET_ITEM(args, 0));
  }
  Py_XDECREF(args);
  if (!text) {
    PyErr_Clear();
    text = PyUnicode_FromString("");
  }
  return text;
}

// Each class with the code it stands for; filled once, when the classes are made.
std::array<std::pair<PyObject*, uint32_t>, 12> defaultCodes{};

// The code of the nearest class of ours in the exception's bases: an exception a program makes
// without a code still has the code its class stands for.
PyObject* defaultCode(PyObject* self) {
  PyObject* mro = Py_TYPE(self)->tp_mro;
  uint32_t code = QV_ERROR_GENERAL;
  bool found = false;
  for (Py_ssize_t k = 0; mro != nullptr && !found && k < PyTuple_GET_SIZE(mro); ++k) {
    for (const auto& [cls, classCode] : defaultCodes) {
      if (cls != nullptr && cls == PyTuple_GET_ITEM(mro, k)) {
        code = classCode;
        found = true;
        break;
      }
    }
  }
  return PyLong_FromUnsignedLong(code);
}

PyObject* pyGetCode(PyObject* self, void* /*closure*/) {
  PyObject* args = PyObject_GetAttrString(self, "args");
  PyObject* code = nullptr;
  if (args && PyTuple_Check(args) && PyTuple_GET_SIZE(args) > 1) {
    code = PyTuple_GET_ITEM(args, 1);
    Py_INCREF(code);
  }
  Py_XDECREF(args);
  if (!code) {
    PyErr_Clear();
    return defaultCode(self);
  }
  return code;
}

PyGetSetDef gettersAndSetters[] = {
    {"code", pyGetCode, nullptr, "Error code.\n\n:rtype: int", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// One Python exception class of the `errors` submodule; lives until the process ends.
class PyError {
public:
  PyError(py::module_& module, const char* name, const char* doc, py::handle base) {
    const std::string qualified = module.attr("__name__").cast<std::string>() + "." + name;
    cls_ = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, base.ptr(), nullptr);
    if (!cls_) {
      PyErr_Clear();
      QV_THROW(std::runtime_error(std::string("Error creating exception \"") + name + "\""));
    }
    auto* type = reinterpret_cast<PyTypeObject*>(cls_);
    type->tp_str = pyToString;
    PyType_Modified(type);
    py::object descriptor = py::reinterpret_steal<py::object>(PyDescr_NewGetSet(type, &gettersAndSetters[0]));
    if (!descriptor) {
      throw py::error_already_set();
    }
    if (PyObject_SetAttrString(cls_, gettersAndSetters[0].name, descriptor.ptr()) != 0) {
      throw py::error_already_set();
    }
    module.attr(name) = py::handle(cls_);
  }
  PyError(const PyError&) = delete;
  PyError& operator=(const PyError&) = delete;

  py::handle cls() const { return cls_; }

  // Sets the Python error of this class with args (message, code).
  void raise(const Exception& e) const { raise(e.what(), e.code()); }

  void raise(const char* message, QVResult_enum result) const {
    // A message that is not valid UTF-8 must not hide the error class and code.
    py::object text = py::reinterpret_steal<py::object>(
        PyUnicode_DecodeUTF8(message, static_cast<Py_ssize_t>(std::char_traits<char>::length(message)), "replace"));
    py::object code = py::int_(static_cast<uint32_t>(result));
    py::tuple args = py::make_tuple(text, code);
    PyErr_SetObject(cls_, args.ptr());
  }

private:
  // Owned for the life of the process; never released, as the interpreter may be gone by the
  // time static objects are destroyed.
  PyObject* cls_ = nullptr;
};

// The classes in their order of creation; the built-in base comes first so that handlers
// for the interpreter's own TimeoutError, ConnectionError, ValueError and EOFError catch ours.
struct ErrorClasses {
  explicit ErrorClasses(py::module_& m)
      : core(m, "CoreError", "Base error class for all vornak.core exceptions.", builtin("RuntimeError")),
        timeout(m, "TimeoutError", "Timeout expired.", withCore("TimeoutError")),
        connection(m, "ConnectionError", "Connection error.", withCore("ConnectionError")),
        readOnly(m, "ReadOnlyError", "Attempted to write to a read-only node.", core.cls()),
        writeOnly(m, "WriteOnlyError", "Attempted to get a write-only node.", core.cls()),
        notFound(m, "NotFoundError", "Value or node not found.", core.cls()),
        deviceInUse(m, "DeviceInUseError", "Device is already in use.", core.cls()),
        deviceNotFound(m, "DeviceNotFoundError", "Device not found.", core.cls()),
        invalidArgument(m, "InvalidArgumentError", "Invalid argument received.", withCore("ValueError")),
        invalidKeyword(m, "InvalidKeywordError", "Unknown keyword.", core.cls()),
        deviceInterface(m, "DeviceInterfaceError", "Device does not support the specified interface.", core.cls()),
        sampleLoss(m, "SampleLossError", "Sample loss found.", withCore("EOFError")) {}

  // The code each class stands for, for the exceptions a program makes without one.
  void recordDefaultCodes() const {
    defaultCodes = {{
        {core.cls().ptr(), QV_ERROR_GENERAL},
        {timeout.cls().ptr(), QV_ERROR_TIMEOUT},
        {connection.cls().ptr(), QV_ERROR_CONNECTION},
        {readOnly.cls().ptr(), QV_ERROR_READONLY},
        {writeOnly.cls().ptr(), QV_ERROR_WRITEONLY},
        {notFound.cls().ptr(), QV_WARNING_NOTFOUND},
        {deviceInUse.cls().ptr(), QV_ERROR_DEVICE_IN_USE},
        {deviceNotFound.cls().ptr(), QV_ERROR_DEVICE_NOT_FOUND},
        {invalidArgument.cls().ptr(), QV_ERROR_INVALID_ARGUMENT},
        {invalidKeyword.cls().ptr(), QV_WARNING_INVALID_KEYWORD},
        {deviceInterface.cls().ptr(), QV_ERROR_DEVICE_INTERFACE},
        {sampleLoss.cls().ptr(), QV_ERROR_SAMPLE_LOSS},
    }};
  }

  static py::object builtin(const char* name) { return py::module_::import("builtins").attr(name); }
  py::tuple withCore(const char* builtinName) const { return py::make_tuple(builtin(builtinName), core.cls()); }

  PyError core, timeout, connection, readOnly, writeOnly, notFound, deviceInUse, deviceNotFound,
      invalidArgument, invalidKeyword, deviceInterface, sampleLoss;
};

const ErrorClasses* errorClasses = nullptr;

const PyError& classForCode(const ErrorClasses& c, QVResult_enum code) {
  switch (static_cast<int>(code)) {
    case 0x4003: return c.notFound;
    case 0x4005: return c.invalidKeyword;
    case 0x800C: return c.connection;
    case 0x800D: return c.timeout;
    case 0x8013: return c.readOnly;
    case 0x8014: return c.deviceNotFound;
    case 0x8015: return c.deviceInUse;
    case 0x8016: return c.deviceInterface;
    case 0x8017: return c.timeout;
    case 0x801B: return c.deviceNotFound;
    case 0x801C: return c.invalidArgument;
    case 0x801D: return c.connection;
    case 0x801F: return c.invalidArgument;
    case 0x8020: return c.writeOnly;
    case 0x8021: return c.sampleLoss;
    default: return c.core;
  }
}

void pyTranslateException(std::exception_ptr error) {
  if (!error || !errorClasses) {
    return;
  }
  try {
    std::rethrow_exception(error);
  } catch (const QVTimeoutException& e) {
    errorClasses->timeout.raise(e);
  } catch (const Exception& e) {
    classForCode(*errorClasses, e.code()).raise(e);
  } catch (const py::builtin_exception&) {
    throw;  // pybind11's own (ValueError, KeyError, StopIteration, ...) keep their classes
  } catch (const std::range_error&) {
    throw;  // ValueError, as pybind11 makes it
  } catch (const std::overflow_error&) {
    throw;  // OverflowError
  } catch (const std::runtime_error& e) {
    // A failure the library did not put in its own words (a file system's, say) is still one of
    // its errors: a program that catches CoreError, as the errors' documentation says, catches it.
    errorClasses->core.raise(e.what(), QV_ERROR_GENERAL);
  }
}

}  // namespace
}  // namespace vornak::python

namespace vornak::python {

py::module_ makeErrorModule(py::module_& module) {
  py::module_ errors = module.def_submodule("errors", "vornak.core exception classes.");
  // Created once per process; a second initialisation of the extension reuses them.
  static const ErrorClasses classes(errors);
  errorClasses = &classes;
  classes.recordDefaultCodes();
  py::register_exception_translator(&pyTranslateException);
  return errors;
}

}  // namespace vornak::python
