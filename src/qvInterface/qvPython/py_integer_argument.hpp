#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include <pybind11/pybind11.h>

#include "foundation/Exception.hpp"
#include "qvResult.h"

// Integer parameters of the binding. pybind11's own integer casts refuse a number that does not
// fit with a TypeError that names no number ("incompatible function arguments"), or let a
// conversion narrow it; a parameter declared as an IntegerArgument takes any Python int (or
// object with __index__) and checks it as the number it is: beyond 64 bits OverflowError, else
// outside [lowest, highest] InvalidArgumentError (0x801F), never cut to fit.
namespace vornak::python {

template <class Integer, Integer lowest = std::numeric_limits<Integer>::min(),
          Integer highest = std::numeric_limits<Integer>::max()>
struct IntegerArgument {
  static_assert(std::numeric_limits<Integer>::is_integer && sizeof(Integer) <= sizeof(int64_t));
  Integer value{};

  IntegerArgument() = default;
  // Defaults of the bindings (`py::arg("flags") = 0u`) are written as plain numbers.
  IntegerArgument(Integer given) : value(given) {}  // NOLINT(google-explicit-constructor)
  operator Integer() const { return value; }        // NOLINT(google-explicit-constructor)
};

[[noreturn]] inline void refuseInteger(const std::string& number, const std::string& lowest,
                                       const std::string& highest) {
  QV_THROW(Exception("The integer " + number + " is no value of this parameter (" + lowest + " to " + highest + ").",
                     QV_ERROR_INVALID_ARGUMENT));
}

// The int as a number of 64 bits, signed or not; throws pybind11::error_already_set with
// OverflowError beyond them. `negative` tells which of the two results holds it.
inline void readInteger64(PyObject* integer, bool& negative, int64_t& asSigned, uint64_t& asUnsigned) {
  int overflow = 0;
  const long long small = PyLong_AsLongLongAndOverflow(integer, &overflow);
  if (small == -1 && PyErr_Occurred()) {
    throw pybind11::error_already_set();
  }
  if (overflow == 0) {
    negative = small < 0;
    asSigned = small;
    asUnsigned = static_cast<uint64_t>(small);
    return;
  }
  if (overflow < 0) {
    PyErr_SetString(PyExc_OverflowError, "int is beyond 64 bits");
    throw pybind11::error_already_set();
  }
  const unsigned long long large = PyLong_AsUnsignedLongLong(integer);
  if (large == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    throw pybind11::error_already_set();
  }
  negative = false;
  asSigned = std::numeric_limits<int64_t>::max();
  asUnsigned = large;
}

// `integer` (a Python int) as an Integer within [lowest, highest], refused as above otherwise.
template <class Integer, Integer lowest = std::numeric_limits<Integer>::min(),
          Integer highest = std::numeric_limits<Integer>::max()>
Integer toIntegerArgument(PyObject* integer) {
  bool negative = false;
  int64_t asSigned = 0;
  uint64_t asUnsigned = 0;
  readInteger64(integer, negative, asSigned, asUnsigned);
  const bool fits = negative ? std::in_range<Integer>(asSigned) && std::cmp_greater_equal(asSigned, lowest) &&
                                   std::cmp_less_equal(asSigned, highest)
                             : std::in_range<Integer>(asUnsigned) && std::cmp_greater_equal(asUnsigned, lowest) &&
                                   std::cmp_less_equal(asUnsigned, highest);
  if (!fits) {
    refuseInteger(negative ? std::to_string(asSigned) : std::to_string(asUnsigned), std::to_string(lowest),
                          std::to_string(highest));
  }
  return negative ? static_cast<Integer>(asSigned) : static_cast<Integer>(asUnsigned);
}

// A log severity: a number of the unsigned parameters that the log's 32-bit severities hold
// (numbers above fatal are records of their own, which the console prints).
using SeverityArgument = IntegerArgument<uint32_t, 0, static_cast<uint32_t>(std::numeric_limits<int32_t>::max())>;

}  // namespace vornak::python

namespace pybind11::detail {

template <class Integer, Integer lowest, Integer highest>
struct type_caster<vornak::python::IntegerArgument<Integer, lowest, highest>> {
  using Argument = vornak::python::IntegerArgument<Integer, lowest, highest>;
  PYBIND11_TYPE_CASTER(Argument, const_name("int"));

  bool load(handle source, bool convert) {
    // A float or a text is no integer of any range: the other overloads, then TypeError.
    if (!source || PyFloat_Check(source.ptr()) || (!convert && !PyLong_Check(source.ptr())) ||
        !PyIndex_Check(source.ptr())) {
      return false;
    }
    const object integer = reinterpret_steal<object>(PyNumber_Index(source.ptr()));
    if (!integer) {
      PyErr_Clear();
      return false;
    }
    // Raised here, inside the call's dispatch, it reaches Python as the call's own error.
    value.value = vornak::python::toIntegerArgument<Integer, lowest, highest>(integer.ptr());
    return true;
  }

  static handle cast(const Argument& given, return_value_policy policy, handle parent) {
    return make_caster<Integer>::cast(given.value, policy, parent);
  }
};

}  // namespace pybind11::detail

namespace vornak::python {

// An integer that arrives among a call's positional rest (`*args`), checked as a declared
// parameter would be; TypeError for what is no integer at all.
template <class Integer>
Integer castIntegerArgument(pybind11::handle given) {
  pybind11::detail::make_caster<IntegerArgument<Integer>> caster;
  if (!caster.load(given, true)) {
    throw pybind11::type_error("an integer is required, not '" +
                               pybind11::str(pybind11::type::handle_of(given).attr("__name__")).cast<std::string>() +
                               "'");
  }
  return pybind11::detail::cast_op<IntegerArgument<Integer>>(caster).value;
}

}  // namespace vornak::python
