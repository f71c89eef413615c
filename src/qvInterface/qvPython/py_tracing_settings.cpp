#include "py_tracing_settings.hpp"

#include <utility>

#include "py_tracing_attributes.hpp"
#include "tracing/resource.hpp"
#include "tracing/trace_provider.hpp"

namespace py = pybind11;

namespace vornak::tracing::python {

TracingSettings& TracingSettings::getInstance() {
  static TracingSettings instance;
  return instance;
}

void TracingSettings::configure(const py::dict& resource, std::shared_ptr<SpanProcessor> processor,
                                bool debug, bool mergeAttributes) {
  if (!processor) {
    throw py::type_error("configure() needs a SpanProcessor, not None");
  }
  const bool wasDebug = std::exchange(debug_, debug);
  processor_ = std::move(processor);
  auto& system = TraceProvider::getInstance();
  if (wasDebug && !debug) {
    // Otherwise the library's own spans would still go to the previous exporter, and
    // disable() would no longer reach them.
    system.disable();
  }

  AttributeMap user;
  for (const auto& [key, value] : pyDictToAttributeMap(resource)) {
    user.emplace(key, toOwned(value));
  }

  if (debug) {
    AttributeMap attributes = getDefaultKestroResource();
    if (mergeAttributes) {
      attributes.insert(user.begin(), user.end());  // keeps the defaults on equal keys
    }
    system.configure(processor_->toOpenTelemetryProcessor(), std::move(attributes));
  }

  auto provider = std::make_shared<TracerProvider>(processor_->toOpenTelemetryProcessor(),
                                                   Resource::create(std::move(user)));
  // The previous provider exports what it still holds while it goes.
  provider_ = std::move(provider);
  enabled_ = true;
}

std::shared_ptr<tracing::Tracer> TracingSettings::tracer(std::string_view name,
                                                         std::string_view version) {
  return provider_ ? provider_->getTracer(name, version) : nullptr;
}

void TracingSettings::enable() {
  if (!provider_) {
    return;
  }
  if (debug_) {
    TraceProvider::getInstance().enable();
  }
  enabled_ = true;
}

void TracingSettings::disable() {
  if (!provider_) {
    return;
  }
  if (debug_) {
    TraceProvider::getInstance().disable();
  }
  enabled_ = false;
}

void TracingSettings::shutdown() {
  if (!enabled_) {
    return;
  }
  // Acts only while the library's own spans are on, whoever switched them on.
  TraceProvider::getInstance().shutdown();
  provider_->shutdown();
  enabled_ = false;
}

void TracingSettings::forceFlush() {
  if (!enabled_) {
    return;
  }
  TraceProvider::getInstance().forceFlush();
  provider_->forceFlush();
}

}  // namespace vornak::tracing::python
