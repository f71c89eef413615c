#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/Exception.hpp"
#include "qvResult.h"
#include "qvTypes.h"

namespace vornak {

// The enums of the C interface have no fixed underlying type: a value of one is only what fits
// the bits of its largest enumerator, and anything else must not become one (the compiler may
// assume it never does). A caller's or a server's integer is checked as the integer it is.
template <class Enum>
struct EnumLargest;
template <>
struct EnumLargest<QVAPIVersion_enum> {
  static constexpr uint64_t value = QV_API_LEVEL6;
};
template <>
struct EnumLargest<QVResult_enum> {
  static constexpr uint64_t value = QV_ERROR_NACK_TOO_MANY_PENDING;
};
template <>
struct EnumLargest<QVVectorElementType_enum> {
  static constexpr uint64_t value = QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE;
};

template <class Enum>
inline constexpr uint64_t enumTop = (uint64_t{1} << std::bit_width(EnumLargest<Enum>::value)) - 1;

// Whether `value` is a value of `Enum`.
template <class Enum, class Integer>
constexpr bool fitsEnum(Integer value) noexcept {
  return value >= 0 && static_cast<uint64_t>(value) <= enumTop<Enum>;
}

// `value` as an `Enum`; throws Exception with QV_ERROR_INVALID_ARGUMENT, naming `what`, when it
// is none.
template <class Enum, class Integer>
Enum toEnum(Integer value, const char* what) {
  if (!fitsEnum<Enum>(value)) {
    QV_THROW(Exception(std::string(what) + " " + std::to_string(value) + " is out of range (0 to " +
                           std::to_string(enumTop<Enum>) + ").",
                       QV_ERROR_INVALID_ARGUMENT));
  }
  return static_cast<Enum>(value);
}

// The integer a C caller passed as an enum, read without reading it as the enum: the caller's
// compiler let it hold any value of the type's size.
template <class Enum>
int64_t enumBits(const Enum& given) noexcept {
  static_assert(sizeof(Enum) == sizeof(int32_t));
  int32_t raw = 0;
  std::memcpy(&raw, &given, sizeof raw);
  return raw;
}

}  // namespace vornak
