#pragma once

#include <string>
#include <utility>

#include "tracing/attribute_value.hpp"

namespace vornak::tracing {

// What produced the spans (service name, version, ...); one per tracer provider, shared by all
// of its spans.
class Resource {
public:
  explicit Resource(AttributeMap attributes, std::string schemaUrl = {})
      : attributes_(std::move(attributes)), schemaUrl_(std::move(schemaUrl)) {}

  // The caller's attributes completed as collectors expect them: "telemetry.sdk.name",
  // "telemetry.sdk.language" and "telemetry.sdk.version" name this library, and
  // "service.name" is "unknown_service" unless the caller gives one. The caller's values win.
  static Resource create(AttributeMap attributes, std::string schemaUrl = {});

  const AttributeMap& attributes() const noexcept { return attributes_; }
  const std::string& schemaUrl() const noexcept { return schemaUrl_; }

private:
  AttributeMap attributes_;
  std::string schemaUrl_;
};

}  // namespace vornak::tracing
