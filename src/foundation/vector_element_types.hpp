#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <typeinfo>

#include "qvTypes.h"

// The element types of vector values: their sizes, names and C++ types. Every layer that holds
// vector bytes needs them, the framing of vector values on the wire among others.
namespace vornak {

// Size of one element in bytes; 0 for an unknown type.
uint32_t getElementSize(QVVectorElementType_enum type);
// A code from the wire or from a caller becomes an element type only when it names one:
// holding any other number in the enumeration is undefined.
std::optional<QVVectorElementType_enum> elementTypeFromCode(uint32_t code);
// Size of one element of the type a code names; 0 for a code that names none.
uint32_t getElementSizeOfCode(uint32_t code);
// The same, throwing `QVTypeMismatchException` for an unknown type.
std::size_t vectorElementSizeInBytes(QVVectorElementType_enum type);
const std::type_info& elementTypeInfo(QVVectorElementType_enum type);
QVVectorElementType_enum stringToElementType(const std::string& text);
const std::string& elementTypeToString(QVVectorElementType_enum type);
[[noreturn]] void failWithException(QVVectorElementType_enum type);

}  // namespace vornak
