/*
 * Adds up to four default attributes to the caller's map, which is taken by value and moved into
 * the Resource; constructing a Resource directly adds none.
 */
#include "tracing/resource.hpp"

#include "build_info.hpp"

namespace vornak::tracing {

Resource Resource::create(AttributeMap attributes, std::string schemaUrl) {
  // emplace keeps what the caller set.
  attributes.emplace("telemetry.sdk.name", std::string("vornak"));
  attributes.emplace("telemetry.sdk.language", std::string("cpp"));
  attributes.emplace("telemetry.sdk.version", std::string(build::version));
  attributes.emplace("service.name", std::string("unknown_service"));
  return Resource(std::move(attributes), std::move(schemaUrl));
}

}  // namespace vornak::tracing
