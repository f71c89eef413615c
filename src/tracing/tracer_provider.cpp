#include "tracing/tracer_provider.hpp"

#include <utility>

#include "foundation/Exception.hpp"
#include "tracing/provider_state.hpp"
#include "logging/exception_logging.hpp"

namespace vornak::tracing {

TracerProvider::TracerProvider(std::unique_ptr<SpanProcessor> processor, Resource resource) {
  if (!processor) {
    QV_THROW(Exception("A tracer provider needs a span processor"));
  }
  state_ = std::make_shared<detail::ProviderState>(
      detail::ProviderState{std::move(processor),
                            std::make_shared<const Resource>(std::move(resource))});
}

TracerProvider::~TracerProvider() {
  vornak::detail::doTryAndCatch([this] { shutdown(); }, "TracerProvider dtor");
}

std::shared_ptr<Tracer> TracerProvider::getTracer(std::string_view name, std::string_view version,
                                                  std::string_view schemaUrl) {
  std::lock_guard lock(tracersMutex_);
  // A process has a handful of tracers, so a scan beats a map here.
  for (const auto& tracer : tracers_) {
    const auto& scope = tracer->scope();
    if (scope.name == name && scope.version == version && scope.schemaUrl == schemaUrl) {
      return tracer;
    }
  }
  return tracers_.emplace_back(std::make_shared<Tracer>(
      state_, InstrumentationScope{std::string(name), std::string(version),
                                   std::string(schemaUrl)}));
}

const Resource& TracerProvider::resource() const noexcept { return *state_->resource; }

bool TracerProvider::forceFlush() { return state_->processor->forceFlush(); }

bool TracerProvider::shutdown() { return state_->processor->shutdown(); }

}  // namespace vornak::tracing
