// The instrument node-property document, built into the library from node_props.xml.
#include <cstddef>

#include "nodes/paths_and_props/node_props_context.hpp"

namespace vornak {
namespace embedded {
extern const unsigned char nodePropsXml[];
extern const std::size_t nodePropsXml_size;
}  // namespace embedded

NodePropsDataSpan nodePropsData() {
  return {reinterpret_cast<const char*>(embedded::nodePropsXml), embedded::nodePropsXml_size};
}

}  // namespace vornak
