#pragma once

#include <optional>
#include <vector>

#include <pybind11/pybind11.h>

#include "tracing/attribute_value.hpp"

namespace vornak::tracing::python {

// A Python value as a span attribute: a str as its UTF-8 text, exactly a bool as a boolean, an
// int as a signed 64-bit integer, a float as a double; anything else (None included) as no
// value. Texts are views into the object's UTF-8 form and live as long as the object. An int
// beyond 64 bits raises the binding's cast error (RuntimeError), a str that has no UTF-8 form
// (a lone surrogate) UnicodeEncodeError.
std::optional<AttributeValue> pyObjectToAttribute(pybind11::handle value);

// The entries of `dict` in its order that make attributes: keys that are not str and values
// without an attribute value are left out; of equal keys the first wins. Views as above.
std::vector<AttributeView> pyDictToAttributeMap(const pybind11::dict& dict);

}  // namespace vornak::tracing::python
