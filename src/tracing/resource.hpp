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

  const AttributeMap& attributes() const noexcept { return attributes_; }
  const std::string& schemaUrl() const noexcept { return schemaUrl_; }

private:
  AttributeMap attributes_;
  std::string schemaUrl_;
};

}  // namespace vornak::tracing
