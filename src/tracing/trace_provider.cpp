#include "tracing/trace_provider.hpp"

#include <string>
#include <utility>

#include "build_info.hpp"
#include "foundation/never_destroyed.hpp"
#include "tracing/resource.hpp"
#include "utils/version/version_triple.hpp"

namespace vornak::tracing {
const AttributeMap& getDefaultKestroResource() {
  static const auto& resource = neverDestroyed<AttributeMap>({
      {"service.name", std::string("kestro")},
      {"service.namespace", std::string("vornak")},
      // The release without the build number.
      {"service.version", getKestroReleaseVersion()},
      {"service.commitHash", std::string(build::commitHash)},
  });
  return resource;
}

TraceProvider& TraceProvider::getInstance() {
  static auto& instance = neverDestroyed<TraceProvider>();
  return instance;
}

void TraceProvider::configure(std::unique_ptr<SpanProcessor> processor, AttributeMap attributes) {
  auto provider = std::make_shared<TracerProvider>(std::move(processor),
                                                   Resource(std::move(attributes)));
  std::shared_ptr<TracerProvider> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(provider_, std::move(provider));
    enabled_.store(true, std::memory_order_relaxed);
  }
  // Released outside the lock: its shutdown waits for a last export.
}

std::shared_ptr<TracerProvider> TraceProvider::getProvider() const {
  std::lock_guard lock(mutex_);
  return provider_;
}

void TraceProvider::forceFlush() {
  if (auto provider = isEnabled() ? getProvider() : nullptr) {
    provider->forceFlush();
  }
}

void TraceProvider::shutdown() {
  if (auto provider = isEnabled() ? getProvider() : nullptr) {
    provider->shutdown();
  }
}

}  // namespace vornak::tracing
