#pragma once

#include <cstddef>

#include "qvInterface/qvCore/qvTypes.h"

namespace vornak {

// Bytes of one vector element; throws QVTypeMismatchException for a type without a size.
std::size_t vectorElementSizeInBytes(QVVectorElementType_enum elementType);

}  // namespace vornak
