#pragma once

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "tracing/resource.hpp"
#include "tracing/span_processor.hpp"
#include "tracing/tracer.hpp"

namespace vornak::tracing {

namespace detail {
struct ProviderState;
}

// Owns one span processor and one resource, and hands out tracers whose spans end up there.
// Destroying the provider shuts the processor down, which exports what is still queued.
class TracerProvider {
public:
  // Throws when `processor` is null.
  TracerProvider(std::unique_ptr<SpanProcessor> processor, Resource resource);
  ~TracerProvider();
  TracerProvider(const TracerProvider&) = delete;
  TracerProvider& operator=(const TracerProvider&) = delete;

  // The same tracer for the same name and version.
  std::shared_ptr<Tracer> getTracer(std::string_view name, std::string_view version = {},
                                    std::string_view schemaUrl = {});

  const Resource& resource() const noexcept;

  // Waits, without a time limit, until every span ended so far is exported.
  bool forceFlush();
  // Spans that end afterwards are dropped. Later calls do nothing.
  bool shutdown();

private:
  std::shared_ptr<detail::ProviderState> state_;
  std::mutex tracersMutex_;
  std::vector<std::shared_ptr<Tracer>> tracers_;
};

}  // namespace vornak::tracing
