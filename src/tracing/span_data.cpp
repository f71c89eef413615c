#include "tracing/span_data.hpp"

namespace vornak::tracing {

std::string_view toString(StatusCode code) {
  switch (code) {
    case StatusCode::unset:
      return "Unset";
    case StatusCode::ok:
      return "Ok";
    case StatusCode::error:
      return "Error";
  }
  return "Unknown";
}

}  // namespace vornak::tracing
