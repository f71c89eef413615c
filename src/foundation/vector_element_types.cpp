/*
 * Answers questions about vector element types (byte size, name, C++ type) from one constant table
 * whose row index is the numeric value of the enumerator. The size and code queries report an
 * unknown type as 0 or as an empty optional, while the others throw. Each path that indexes by a
 * caller's number checks it against the row count first.
 */
#include "foundation/vector_element_types.hpp"

#include <array>
#include <complex>

#include "foundation/Exception.hpp"
#include "foundation/never_destroyed.hpp"

namespace vornak {
namespace {

struct ElementTypeInfo {
  const char* name;
  uint32_t size;
  const std::type_info* info;
};

// Bounds each index check below. Raising it without adding a row would still compile, but leave a
// last row with null pointers that the name and type lookups would then dereference.
constexpr std::size_t elementTypeCount = 9;

const std::array<ElementTypeInfo, elementTypeCount>& elementTypes() {
  // Rows must stay in enumerator order, because the casts between index and enum rely on it: code
  // 4 reads "float" and 4 bytes.
  static constexpr std::array<ElementTypeInfo, elementTypeCount> table{{
      {"uint8", 1, &typeid(uint8_t)},
      {"uint16", 2, &typeid(uint16_t)},
      {"uint32", 4, &typeid(uint32_t)},
      {"uint64", 8, &typeid(uint64_t)},
      {"float", 4, &typeid(float)},
      {"double", 8, &typeid(double)},
      {"asciiz", 1, &typeid(char)},
      {"complex_float", 8, &typeid(std::complex<float>)},
      {"complex_double", 16, &typeid(std::complex<double>)},
  }};
  return table;
}

const ElementTypeInfo& lookup(QVVectorElementType_enum type) {
  // The unsigned conversion turns a negative value into a very large one, so a single comparison
  // rejects both ends.
  auto index = static_cast<uint32_t>(type);
  if (index >= elementTypeCount) {
    QV_THROW(QVTypeMismatchException("Unknown vector element type " + std::to_string(index)));
  }
  return elementTypes()[index];
}

}  // namespace

uint32_t getElementSize(QVVectorElementType_enum type) {
  auto index = static_cast<uint32_t>(type);
  return index < elementTypeCount ? elementTypes()[index].size : 0;
}

std::optional<QVVectorElementType_enum> elementTypeFromCode(uint32_t code) {
  if (code >= elementTypeCount) {
    return std::nullopt;
  }
  return static_cast<QVVectorElementType_enum>(code);
}

uint32_t getElementSizeOfCode(uint32_t code) {
  return code < elementTypeCount ? elementTypes()[code].size : 0;
}

std::size_t vectorElementSizeInBytes(QVVectorElementType_enum type) { return lookup(type).size; }

const std::type_info& elementTypeInfo(QVVectorElementType_enum type) { return *lookup(type).info; }

// The match is exact and case-sensitive: "uint32" is found at row 2 and becomes the enumerator 2,
// while "UInt32" throws.
QVVectorElementType_enum stringToElementType(const std::string& text) {
  const auto& table = elementTypes();
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (text == table[i].name) {
      return static_cast<QVVectorElementType_enum>(i);
    }
  }
  QV_THROW(Exception("Unrecognised text found while converting to QVVectorElementType_enum"));
}

const std::string& elementTypeToString(QVVectorElementType_enum type) {
  // Built once, on the first call, and never destroyed, so the returned reference stays valid even
  // while other statics are being destroyed.
  static const auto& names = neverDestroyed<std::array<std::string, elementTypeCount>>([] {
    std::array<std::string, elementTypeCount> n;
    for (std::size_t i = 0; i < elementTypeCount; ++i) n[i] = elementTypes()[i].name;
    return n;
  }());
  auto index = static_cast<uint32_t>(type);
  if (index >= elementTypeCount) {
    failWithException(type);
  }
  return names[index];
}

void failWithException(QVVectorElementType_enum type) {
  QV_THROW(Exception("Unsupported QVVectorElementType_enum value " +
                     std::to_string(static_cast<uint32_t>(type)) + " found while converting to text"));
}

}  // namespace vornak
