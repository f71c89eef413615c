#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tracing/attribute_value.hpp"
#include "tracing/resource.hpp"
#include "tracing/span_context.hpp"

namespace vornak::tracing {

// Numbered as the wire protocols number them.
enum class StatusCode : int { unset = 0, ok = 1, error = 2 };

std::string_view toString(StatusCode code);

using SystemTime = std::chrono::system_clock::time_point;

struct SpanEvent {
  std::string name;
  SystemTime time;
  AttributeMap attributes;
};

// The tracer that made a span.
struct InstrumentationScope {
  std::string name;
  std::string version;
  std::string schemaUrl;
};

// A finished span as processors and exporters receive it.
struct SpanData {
  std::string name;
  SpanContext context;
  SpanId parentSpanId;  // all zeros for a root span
  SystemTime startTime;
  SystemTime endTime;
  AttributeMap attributes;
  std::vector<SpanEvent> events;
  StatusCode status = StatusCode::unset;
  std::string statusDescription;  // only kept for StatusCode::error
  std::shared_ptr<const InstrumentationScope> scope;
  std::shared_ptr<const Resource> resource;
};

}  // namespace vornak::tracing
