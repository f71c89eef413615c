#pragma once

#include <memory>

#include "tracing/resource.hpp"
#include "tracing/span_processor.hpp"

namespace vornak::tracing::detail {

// What a tracer provider shares with its tracers and their spans. Spans hold it, so a span
// that outlives its provider still reaches the (by then shut down) processor safely.
struct ProviderState {
  std::unique_ptr<SpanProcessor> processor;
  std::shared_ptr<const Resource> resource;
};

}  // namespace vornak::tracing::detail
