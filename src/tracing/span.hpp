#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <string_view>

#include "tracing/attribute_value.hpp"
#include "tracing/span_context.hpp"
#include "tracing/span_data.hpp"

namespace vornak::tracing {

namespace detail {
struct ProviderState;
}

// One operation being measured. Records attributes, events and a status until it ends, then
// hands its data to the provider's processor. Ends at the latest when the last owner lets go.
// Safe to use from several threads.
class Span {
public:
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

  // A span that records nothing and has an invalid context: the current span of a thread on
  // which none is active. One shared object.
  static const std::shared_ptr<Span>& invalid();

  void setAttribute(std::string_view key, const AttributeValue& value);
  void addEvent(std::string_view name, std::span<const AttributeView> attributes = {});
  // The description is kept only with StatusCode::error.
  void setStatus(StatusCode code, std::string_view description = {});
  // Later calls, and any recording after the first, do nothing.
  void end();

  bool isRecording() const;
  SpanContext context() const noexcept { return context_; }

private:
  friend class Tracer;
  Span() = default;
  Span(std::shared_ptr<detail::ProviderState> state, SpanData data);

  const SpanContext context_{};
  mutable std::mutex mutex_;
  std::shared_ptr<detail::ProviderState> state_;  // null once ended, and for the invalid span
  SpanData data_;
};

}  // namespace vornak::tracing
