#include "tracing/tracer.hpp"

#include <utility>

#include "tracing/context.hpp"
#include "tracing/provider_state.hpp"

namespace vornak::tracing {

Tracer::Tracer(std::shared_ptr<detail::ProviderState> state, InstrumentationScope scope)
    : state_(std::move(state)),
      scope_(std::make_shared<const InstrumentationScope>(std::move(scope))) {}

std::shared_ptr<Span> Tracer::startSpan(std::string_view name,
                                        std::span<const AttributeView> attributes,
                                        const StartSpanOptions& options) {
  SpanContext parent;
  if (options.parent && options.parent->isValid()) {
    parent = *options.parent;
  } else {
    const auto context = currentContext();
    if (context.activeSpan()) {
      parent = context.activeSpan()->context();
    }
  }

  SpanData data;
  data.name = std::string(name);
  data.context.traceId = parent.isValid() ? parent.traceId : makeTraceId();
  data.context.spanId = makeSpanId();
  if (parent.isValid()) {
    data.parentSpanId = parent.spanId;
  }
  assignAttributes(data.attributes, attributes);
  data.scope = scope_;
  data.resource = state_->resource;
  data.startTime = std::chrono::system_clock::now();
  return std::shared_ptr<Span>(new Span(state_, std::move(data)));
}

std::shared_ptr<Span> currentSpan() {
  auto active = currentContext().activeSpan();
  return active ? active : Span::invalid();
}

}  // namespace vornak::tracing
