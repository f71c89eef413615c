#pragma once

#include <string_view>

namespace vornak {

// The one implementation of the C interface that this library offers; connecting with any
// other name is refused.
inline constexpr std::string_view qvAPIName = "qvAPI_Core";

}  // namespace vornak
