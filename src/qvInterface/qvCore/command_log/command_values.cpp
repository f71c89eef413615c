#include "qvInterface/qvCore/command_log/command_values.hpp"

#include <boost/algorithm/string/predicate.hpp>

namespace vornak {

bool isLicenceCodePath(std::string_view path) noexcept {
  // Paths reach the log normalised, but a wildcard or upper-case spelling must not slip by.
  constexpr std::string_view licenceNode = "/features/code";
  return boost::algorithm::iends_with(path, licenceNode) || boost::algorithm::iequals(path, licenceNode.substr(1));
}

std::string_view loggedTextValue(std::string_view path, std::string_view value) noexcept {
  return isLicenceCodePath(path) ? std::string_view("***") : value;
}

namespace detail {

std::string_view vectorWordPrefix(QVVectorElementType_enum type) noexcept {
  switch (type) {
    case QV_VECTOR_ELEMENT_TYPE_UINT8:
      return "vector_uint8_";
    case QV_VECTOR_ELEMENT_TYPE_UINT16:
      return "vector_uint16_";
    case QV_VECTOR_ELEMENT_TYPE_UINT32:
      return "vector_uint32_";
    case QV_VECTOR_ELEMENT_TYPE_UINT64:
      return "vector_uint64_";
    case QV_VECTOR_ELEMENT_TYPE_FLOAT:
      return "vector_float_";
    case QV_VECTOR_ELEMENT_TYPE_DOUBLE:
      return "vector_double_";
    case QV_VECTOR_ELEMENT_TYPE_ASCIIZ:
      return "vector_asciiz_";
    case QV_VECTOR_ELEMENT_TYPE_COMPLEX_FLOAT:
      return "vector_complex_float_";
    case QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE:
      return "vector_complex_double_";
  }
  return "vector_unknown_";
}

}  // namespace detail
}  // namespace vornak
