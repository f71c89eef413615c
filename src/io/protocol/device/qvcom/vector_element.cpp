#include "io/protocol/device/qvcom/vector_element.hpp"

#include <string>

#include "qvInterface/qvCore/Exception.hpp"

namespace vornak {

std::size_t vectorElementSizeInBytes(QVVectorElementType_enum elementType) {
  switch (elementType) {
    case QV_VECTOR_ELEMENT_TYPE_UINT8: return 1;
    case QV_VECTOR_ELEMENT_TYPE_UINT16: return 2;
    case QV_VECTOR_ELEMENT_TYPE_UINT32: return 4;
    case QV_VECTOR_ELEMENT_TYPE_UINT64: return 8;
    case QV_VECTOR_ELEMENT_TYPE_FLOAT: return 4;
    case QV_VECTOR_ELEMENT_TYPE_DOUBLE: return 8;
    case QV_VECTOR_ELEMENT_TYPE_ASCIIZ: return 1;
    case QV_VECTOR_ELEMENT_TYPE_COMPLEX_FLOAT: return 8;
    case QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE: return 16;
  }
  QV_THROW(QVTypeMismatchException("Unknown vector element type " +
                                   std::to_string(static_cast<unsigned>(elementType))));
}

}  // namespace vornak
