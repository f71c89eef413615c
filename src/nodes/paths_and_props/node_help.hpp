#pragma once

#include <string>

#include "nodes/paths_and_props/json_string.hpp"

namespace vornak::detail {

// Readable help for the nodes of a JSON node description (one member per node path): the
// path, the wrapped description, properties, type, unit and, when given, the options.
// Throws the property tree's errors for text that is not JSON or a node that lacks one of
// "Description", "Properties", "Type" and "Unit".
std::string nodeHelpFromJson(const JsonString& json);

}  // namespace vornak::detail
