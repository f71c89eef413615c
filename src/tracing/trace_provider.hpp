#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "foundation/never_destroyed.hpp"
#include "tracing/attribute_value.hpp"
#include "tracing/span_processor.hpp"
#include "tracing/tracer_provider.hpp"

namespace vornak::tracing {

// The service attributes of the library's own spans: "service.name", "service.namespace",
// "service.version" and "service.commitHash". Built once.
const AttributeMap& getDefaultKestroResource();

// The process-wide provider of the library's own spans (ScopedSpan). Off until a client
// configures it; disabling stops new spans without touching the configured provider.
class TraceProvider {
public:
  static TraceProvider& getInstance();

  TraceProvider(const TraceProvider&) = delete;
  TraceProvider& operator=(const TraceProvider&) = delete;

  // Replaces the tracer provider (the old one exports what it still holds and shuts down) and
  // enables tracing. Throws when `processor` is null, and then changes nothing.
  void configure(std::unique_ptr<SpanProcessor> processor, AttributeMap attributes);

  // Without a configured provider, enabling records nothing.
  void enable() noexcept { enabled_.store(true, std::memory_order_relaxed); }
  void disable() noexcept { enabled_.store(false, std::memory_order_relaxed); }
  bool isEnabled() const noexcept { return enabled_.load(std::memory_order_relaxed); }

  // Empty before configure.
  std::shared_ptr<TracerProvider> getProvider() const;

  // Both do nothing while tracing is disabled; shutdown leaves it enabled.
  void forceFlush();
  void shutdown();

private:
  // The one instance is made by getInstance() and never destroyed.
  friend TraceProvider& neverDestroyed<TraceProvider>();
  TraceProvider() = default;

  mutable std::mutex mutex_;
  std::shared_ptr<TracerProvider> provider_;
  std::atomic<bool> enabled_{false};
};

}  // namespace vornak::tracing
