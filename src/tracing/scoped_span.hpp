#pragma once

#include <initializer_list>
#include <memory>
#include <string_view>

#include "tracing/attribute_value.hpp"
#include "tracing/context.hpp"
#include "tracing/span.hpp"
#include "tracing/trace_provider.hpp"

namespace vornak::tracing {

// Measures the operation it lives in: a span that is the thread's active span from
// construction to destruction, so that spans opened inside become its children. Costs one flag
// test while tracing is off. Never throws.
class ScopedSpan {
public:
  ScopedSpan(std::string_view tracerName, std::string_view spanName) noexcept
      : ScopedSpan(tracerName, spanName, {}) {}
  ScopedSpan(std::string_view tracerName, std::string_view spanName,
             std::initializer_list<AttributeView> attributes) noexcept {
    if (TraceProvider::getInstance().isEnabled()) {
      start(tracerName, spanName, attributes);
    }
  }
  ~ScopedSpan();
  ScopedSpan(const ScopedSpan&) = delete;
  ScopedSpan& operator=(const ScopedSpan&) = delete;

  // Null while tracing was off at construction.
  const std::shared_ptr<Span>& span() const noexcept { return span_; }

private:
  void start(std::string_view tracerName, std::string_view spanName,
             std::initializer_list<AttributeView> attributes) noexcept;

  std::shared_ptr<Span> span_;
  ContextToken token_;
};

}  // namespace vornak::tracing
