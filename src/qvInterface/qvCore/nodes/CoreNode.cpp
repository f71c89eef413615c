/*
 * Compiles the node templates for each scalar value type, matching the header's extern
 * declarations.
 */
#include "qvInterface/qvCore/nodes/CoreNodeImpl.hpp"

namespace vornak {

#define VORNAK_INSTANTIATE_NODE(T) \
  template class qvDataChunk<T>;   \
  template class qvData<T>;
VORNAK_FOR_EACH_SCALAR_VALUE_TYPE(VORNAK_INSTANTIATE_NODE)
#undef VORNAK_INSTANTIATE_NODE

}  // namespace vornak
