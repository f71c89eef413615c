#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "tracing/attribute_value.hpp"
#include "tracing/span.hpp"
#include "tracing/span_data.hpp"

namespace vornak::tracing {

namespace detail {
struct ProviderState;
}

struct StartSpanOptions {
  // Without a valid parent here, the span active on the calling thread is the parent; without
  // that either, the span starts a new trace.
  std::optional<SpanContext> parent;
};

// Starts spans on behalf of one instrumentation scope (a library or component name). Made by a
// tracer provider; every span is recorded and sampled.
class Tracer {
public:
  Tracer(std::shared_ptr<detail::ProviderState> state, InstrumentationScope scope);

  const InstrumentationScope& scope() const noexcept { return *scope_; }

  // The span starts now and is not made active; attach it to the thread's context for that.
  std::shared_ptr<Span> startSpan(std::string_view name,
                                  std::span<const AttributeView> attributes = {},
                                  const StartSpanOptions& options = {});

private:
  std::shared_ptr<detail::ProviderState> state_;
  std::shared_ptr<const InstrumentationScope> scope_;
};

// The span active on the calling thread, or Span::invalid() when there is none.
std::shared_ptr<Span> currentSpan();

}  // namespace vornak::tracing
