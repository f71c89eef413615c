#include "py_tracing_attributes.hpp"

#include <cstdint>
#include <set>
#include <string_view>

namespace py = pybind11;

namespace vornak::tracing::python {
namespace {

std::string_view utf8View(py::handle text) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
  if (!data) {
    throw py::error_already_set();
  }
  return {data, static_cast<std::size_t>(size)};
}

}  // namespace

std::optional<AttributeValue> pyObjectToAttribute(py::handle value) {
  PyObject* object = value.ptr();
  if (PyUnicode_Check(object)) {
    return utf8View(value);
  }
  // Before int, of which bool is a subclass.
  if (PyBool_Check(object)) {
    return object == Py_True;
  }
  if (PyLong_Check(object)) {
    return value.cast<int64_t>();
  }
  if (PyFloat_Check(object)) {
    return PyFloat_AsDouble(object);
  }
  return std::nullopt;
}

std::vector<AttributeView> pyDictToAttributeMap(const py::dict& dict) {
  std::vector<AttributeView> attributes;
  attributes.reserve(dict.size());
  // Distinct str keys of a dict can still have equal texts (a str subclass with its own hash).
  std::set<std::string_view> seen;
  for (const auto& [key, value] : dict) {
    if (!PyUnicode_Check(key.ptr())) {
      continue;
    }
    auto attribute = pyObjectToAttribute(value);
    if (!attribute) {
      continue;
    }
    const auto name = utf8View(key);
    if (seen.insert(name).second) {
      attributes.emplace_back(name, *attribute);
    }
  }
  return attributes;
}

}  // namespace vornak::tracing::python
