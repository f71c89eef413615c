// Setting values of any Python kind, one at a time or many at once.
#include <algorithm>
#include <array>
#include <complex>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <pybind11/complex.h>
#include <pybind11/pybind11.h>

#define NO_IMPORT_ARRAY
#define PY_ARRAY_UNIQUE_SYMBOL qvPyArray
#include <numpy/arrayobject.h>

#include "foundation/Exception.hpp"
#include "io/protocol/device/qvcom/vector_data.hpp"
#include "logging/logger.hpp"
#include "nodes/paths_and_props/node_path_regex.hpp"
#include "nodes/paths_and_props/node_path_strings.hpp"
#include "py_daq_server.hpp"
#include "py_module_objects.hpp"

namespace py = pybind11;

namespace vornak::python {
namespace {

// A vector value: where its elements are, and what keeps them alive when they were copied.
struct QVVectorRef {
  const void* data = nullptr;
  QVVectorElementType_enum elementType = QV_VECTOR_ELEMENT_TYPE_UINT8;
  uint64_t count = 0;
  std::shared_ptr<std::vector<uint8_t>> owner;
};

template <class T>
struct PathValue {
  std::string path;
  T value;
};

// Text values are held as their UTF-8 bytes.
struct TextBytes {
  std::vector<uint8_t> bytes;
};

using AnyPathValue = std::variant<PathValue<TextBytes>, PathValue<double>, PathValue<std::complex<double>>,
                                  PathValue<int64_t>, PathValue<QVVectorRef>>;

bool isArrayWithDimensions(const py::handle& object) {
  return py::hasattr(object, "ndim") && object.attr("ndim").cast<int64_t>() != 0;
}

template <class T>
std::optional<T> tryCast(const py::handle& object) {
  if (isArrayWithDimensions(object)) {
    return std::nullopt;
  }
  py::detail::make_caster<T> caster;
  if (!caster.load(object, true)) {
    return std::nullopt;
  }
  return py::detail::cast_op<T>(std::move(caster));
}

bool isIntegral(const py::handle& value) {
  static const py::object integral = py::module_::import("numbers").attr("Integral");
  return py::isinstance(value, integral);
}

// The text's code points as UTF-8, cut at its first zero character; code points that cannot be
// encoded (lone surrogates) are dropped.
std::optional<TextBytes> tryText(const py::handle& value) {
  if (!py::isinstance<py::str>(value)) {
    return std::nullopt;
  }
  const std::string encoded = py::reinterpret_borrow<py::str>(value).attr("encode")("utf-8", "ignore").cast<std::string>();
  const auto end = std::find(encoded.begin(), encoded.end(), '\0');
  return TextBytes{std::vector<uint8_t>(encoded.begin(), end)};
}

QVVectorRef pythonToQvVector(const py::handle& object) {
  const uint64_t count = py::len(object);
  if (PyArray_Check(object.ptr())) {
    auto* array = reinterpret_cast<PyArrayObject*>(object.ptr());
    QVVectorElementType_enum type;
    switch (PyArray_TYPE(array)) {
      case NPY_BYTE: case NPY_UBYTE: type = QV_VECTOR_ELEMENT_TYPE_UINT8; break;
      case NPY_SHORT: case NPY_USHORT: type = QV_VECTOR_ELEMENT_TYPE_UINT16; break;
      case NPY_INT: case NPY_UINT: type = QV_VECTOR_ELEMENT_TYPE_UINT32; break;
      case NPY_LONG: case NPY_ULONG: type = QV_VECTOR_ELEMENT_TYPE_UINT64; break;
      case NPY_FLOAT: type = QV_VECTOR_ELEMENT_TYPE_FLOAT; break;
      case NPY_DOUBLE: type = QV_VECTOR_ELEMENT_TYPE_DOUBLE; break;
      case NPY_CFLOAT: type = QV_VECTOR_ELEMENT_TYPE_COMPLEX_FLOAT; break;
      case NPY_CDOUBLE: type = QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE; break;
      default: QV_THROW(Exception("Illegal numpy array type"));
    }
    if (PyArray_NDIM(array) != 1) {
      QV_THROW(Exception("Illegal number of dimensions in array (ndim != 1)"));
    }
    if (!PyArray_ISCARRAY_RO(array)) {
      QV_THROW(Exception("Numpy array must be contiguous in memory"));
    }
    return {PyArray_DATA(array), type, count, nullptr};
  }
  if (py::isinstance<py::bytes>(object)) {
    return {PyBytes_AS_STRING(object.ptr()), QV_VECTOR_ELEMENT_TYPE_UINT8, count, nullptr};
  }
  if (py::isinstance<py::str>(object)) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(object.ptr(), &size);
    if (!utf8) {
      throw py::error_already_set();
    }
    // The count is what the server receives as bytes, also for texts beyond ASCII.
    return {utf8, QV_VECTOR_ELEMENT_TYPE_ASCIIZ, static_cast<uint64_t>(size), nullptr};
  }
  QV_THROW(Exception("Illegal type"));
}

std::string joinedPath(const py::handle& path) { return py::str("").attr("join")(path).cast<std::string>(); }

py::object checkedPair(const py::handle& item) {
  py::object pair = py::reinterpret_borrow<py::object>(item);
  if (!py::isinstance<py::iterable>(pair)) {
    throw py::type_error("Path and value pair must be iterable.");
  }
  if (py::len(pair) != 2) {
    QV_THROW(Exception("Path and value must form a pair in the list."));
  }
  return pair;
}

AnyPathValue convertPair(const py::handle& item) {
  py::object pair = checkedPair(item);
  std::string path = joinedPath(pair[py::int_(0)]);
  py::object value = pair[py::int_(1)];
  if (isIntegral(value)) {
    return PathValue<int64_t>{std::move(path), castIntegerArgument<int64_t>(value)};
  }
  if (auto d = tryCast<double>(value)) {
    return PathValue<double>{std::move(path), *d};
  }
  if (auto c = tryCast<std::complex<double>>(value)) {
    return PathValue<std::complex<double>>{std::move(path), *c};
  }
  if (auto text = tryText(value)) {
    return PathValue<TextBytes>{std::move(path), std::move(*text)};
  }
  QVVectorRef ref = pythonToQvVector(value);
  const auto* bytes = static_cast<const uint8_t*>(ref.data);
  ref.owner = std::make_shared<std::vector<uint8_t>>(bytes, bytes + ref.count * vectorElementSizeInBytes(ref.elementType));
  ref.data = ref.owner->data();
  return PathValue<QVVectorRef>{std::move(path), std::move(ref)};
}

struct SetVisitor {
  ApiSession& session;
  void operator()(const PathValue<TextBytes>& v) const { session.setByte(v.path, v.value.bytes); }
  void operator()(const PathValue<double>& v) const { session.setDouble(v.path, v.value); }
  void operator()(const PathValue<std::complex<double>>& v) const { session.setComplex(v.path, v.value); }
  void operator()(const PathValue<int64_t>& v) const { session.setInt(v.path, v.value); }
  void operator()(const PathValue<QVVectorRef>& v) const {
    session.setVector(v.path, v.value.data, v.value.elementType, v.value.count);
  }
};

struct TransactionalSetVisitor {
  ApiSession& session;
  void operator()(const PathValue<TextBytes>& v) const { session.setByteT(v.path, v.value.bytes); }
  void operator()(const PathValue<double>& v) const { session.setDoubleT(v.path, v.value); }
  void operator()(const PathValue<std::complex<double>>& v) const { session.setComplexT(v.path, v.value); }
  void operator()(const PathValue<int64_t>& v) const { session.setIntT(v.path, v.value); }
  void operator()(const PathValue<QVVectorRef>& v) const {
    session.setVectorT(v.path, v.value.data, v.value.elementType, v.value.count);
  }
};

// Every pair is converted before anything is sent, so that a bad one sets nothing.
std::vector<AnyPathValue> convertItems(const py::object& items) {
  const std::size_t count = py::len(items);
  std::vector<AnyPathValue> values;
  values.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    values.push_back(convertPair(items[py::int_(i)]));
  }
  return values;
}

// Applies the converted values; the values own what they carry, so this runs without the
// interpreter lock.
template <class Visitor>
void applyAll(const std::vector<AnyPathValue>& values, const Visitor& visitor) {
  for (const auto& value : values) {
    std::visit(visitor, value);
  }
}

constexpr std::array<std::string_view, 3> resetNodes{"/SYSTEM/SHUTDOWN", "/RAW/SYSTEM/RESTART", "/FEATURES/CODE"};

// Whether the path names, or as a wildcard could match, a node that resets its device.
bool isResetPath(const std::string& path) {
  const std::string normalized = normalizeCopyPath(path);
  const std::string device = extractDeviceName(normalized);
  if (!isWildcardPath(normalized)) {
    const std::string rest = normalized.size() > device.size() + 1 ? normalized.substr(device.size() + 1) : "";
    return std::find(resetNodes.begin(), resetNodes.end(), rest) != resetNodes.end();
  }
  std::string sampleDevice;
  std::copy_if(device.begin(), device.end(), std::back_inserter(sampleDevice), [](char c) { return c != '*' && c != '?'; });
  if (sampleDevice.empty()) {
    sampleDevice = "DEV";
  }
  const NodePathRegex regex(normalized);
  return std::any_of(resetNodes.begin(), resetNodes.end(), [&](std::string_view node) {
    return regex.match("/" + sampleDevice + std::string(node));
  });
}

}  // namespace

void PyDaqServer::set(const py::object& items) {
  auto scope = methodSpan("qvDAQServer.set()");
  const std::size_t count = py::len(items);
  if (count < 2) {
    const auto values = convertItems(items);
    call([&] { applyAll(values, SetVisitor{session}); });
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (isResetPath(joinedPath(checkedPair(items[py::int_(i)])[py::int_(0)]))) {
      throw py::value_error("Nodes that trigger a device reset may not be set within a transaction. ");
    }
  }
  const auto values = convertItems(items);
  // One call: no other thread's request can fall into the transaction.
  call([&] {
    session.beginTransaction();
    try {
      applyAll(values, TransactionalSetVisitor{session});
    } catch (...) {
      // The connection must not stay inside the transaction; the first failure is the one to report.
      try {
        session.endTransaction();
      } catch (const std::exception& e) {
        logging::warning() << "Ending the interrupted transaction failed: " << e.what();
      }
      throw;
    }
    session.endTransaction();
  });
}

void PyDaqServer::setDeprecated(const py::object& items) {
  const auto values = convertItems(items);
  call([&] { applyAll(values, SetVisitor{session}); });
}

void PyDaqServer::setSingle(const std::string& path, const py::object& value) {
  auto scope = methodSpan("qvDAQServer.set()");
  if (isIntegral(value)) {
    setInt(path, castIntegerArgument<int64_t>(value));
  } else if (auto d = tryCast<double>(value)) {
    setDouble(path, *d);
  } else if (auto c = tryCast<std::complex<double>>(value)) {
    setComplex(path, *c);
  } else if (py::isinstance<py::str>(value)) {
    setString(path, value.cast<std::string>());
  } else {
    setVector(path, value);
  }
}

void PyDaqServer::setVector(const std::string& path, const py::object& value) {
  auto scope = methodSpan("qvDAQServer.setVector()");
  const QVVectorRef ref = pythonToQvVector(value);
  call([&] { session.setVector(path, ref.data, ref.elementType, ref.count); });
}

}  // namespace vornak::python

namespace vornak::python {
namespace {

// A value of a kind no module parameter takes (an int beyond 64 bits, None, a mapping, a
// list) is refused with the library's error, naming the parameter and the kinds it takes.
[[noreturn]] void refuseModuleValue(const std::string& path, const py::handle& value) {
  std::string shown = py::repr(value).cast<std::string>();
  if (shown.size() > 60) {
    shown = shown.substr(0, 57) + "...";
  }
  const std::string type = py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>();
  QV_THROW(Exception("Cannot set " + shown + " of type " + type + " to the module parameter " + path +
                         ": a module parameter takes an int of at most 64 bits, a float, a complex, a str, bytes "
                         "or a one-dimensional numpy array.",
                     QV_ERROR_INVALID_ARGUMENT));
}

// Runs a conversion of a module value; its failure becomes the refusal above.
template <class Convert>
auto convertModuleValue(const std::string& path, const py::handle& value, Convert&& convert) {
  try {
    return convert();
  } catch (const py::cast_error&) {
  } catch (const py::error_already_set&) {
  } catch (const Exception&) {
  }
  refuseModuleValue(path, value);
}

struct ModuleSetVisitor {
  ApiSession& session;
  uint64_t handle;
  void operator()(const PathValue<TextBytes>& v) const {
    session.setByte(handle, v.path, std::string(v.value.bytes.begin(), v.value.bytes.end()));
  }
  void operator()(const PathValue<double>& v) const { session.setDouble(handle, v.path, v.value); }
  void operator()(const PathValue<std::complex<double>>& v) const { session.setComplex(handle, v.path, v.value); }
  void operator()(const PathValue<int64_t>& v) const { session.setInt(handle, v.path, v.value); }
  void operator()(const PathValue<QVVectorRef>& v) const {
    session.setVector(handle, v.path, v.value.data, v.value.elementType, v.value.count);
  }
};

}  // namespace

void setModuleMultiple(const py::object& items, ApiSession& session, PyDaqServerAlive& alive,
                       const std::function<uint64_t()>& handle) {
  // A mapping sets its items, as a list of pairs does.
  const py::object pairs = py::isinstance<py::dict>(items) ? py::object(py::list(items.attr("items")())) : items;
  std::vector<AnyPathValue> values;
  values.reserve(py::len(pairs));
  for (const auto& item : pairs) {
    const py::object pair = checkedPair(item);
    const std::string path = joinedPath(pair[py::int_(0)]);
    values.push_back(convertModuleValue(path, pair[py::int_(1)], [&] { return convertPair(pair); }));
  }
  constexpr const char* removed = "Main vornak.core interface was removed. Calls to module are illegal.";
  if (!alive.isAlive()) {
    QV_THROW(Exception(removed));
  }
  // The handle is read under the session's call lock, held for the whole list: a clear() on
  // another thread either comes first or waits until every value is set.
  moduleCall(session, alive, [&] {
    const ModuleSetVisitor visitor{session, handle()};
    for (const auto& value : values) {
      std::visit(visitor, value);
    }
  });
}

void setModuleSingle(const std::string& path, const py::object& value, const ModuleSetters& setters) {
  if (isIntegral(value)) {
    setters.setInt(path, convertModuleValue(path, value, [&] { return value.cast<int64_t>(); }));
  } else if (auto d = tryCast<double>(value)) {
    setters.setDouble(path, *d);
  } else if (auto c = tryCast<std::complex<double>>(value)) {
    setters.setComplex(path, *c);
  } else if (auto text = tryText(value)) {
    setters.setString(path, std::string(text->bytes.begin(), text->bytes.end()));
  } else {
    setters.checkAlive();
    const QVVectorRef ref = convertModuleValue(path, value, [&] { return pythonToQvVector(value); });
    setters.setVector(path, ref.data, ref.elementType, ref.count);
  }
}

}  // namespace vornak::python
