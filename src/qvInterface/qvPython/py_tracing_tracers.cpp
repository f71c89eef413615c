/*
 * Starts spans through the tracing layer while tracing is enabled and hands out the shared no-op
 * span otherwise. The startSpan overloads pass null for a missing input and leave the work to
 * start. The settings are asked at each call and nothing is cached, so a TelemetryTracer that a
 * program keeps follows later changes.
 */
#include "py_tracing_tracers.hpp"

#include <vector>

#include "py_tracing_attributes.hpp"
#include "py_tracing_settings.hpp"

namespace py = pybind11;

namespace vornak::tracing::python {

std::shared_ptr<Span> TelemetryTracer::startSpan(std::string_view spanName) {
  return start(spanName, nullptr, nullptr);
}

std::shared_ptr<Span> TelemetryTracer::startSpan(std::string_view spanName,
                                                 const py::dict& attributes) {
  return start(spanName, &attributes, nullptr);
}

std::shared_ptr<Span> TelemetryTracer::startSpan(std::string_view spanName,
                                                 const std::shared_ptr<Span>& parent) {
  return start(spanName, nullptr, parent.get());
}

std::shared_ptr<Span> TelemetryTracer::startSpan(std::string_view spanName,
                                                 const py::dict& attributes,
                                                 const std::shared_ptr<Span>& parent) {
  return start(spanName, &attributes, parent.get());
}

std::shared_ptr<Span> TelemetryTracer::currentSpan() {
  if (!TracingSettings::getInstance().isEnabled()) {
    return sharedNoopSpan();
  }
  // The qualifier is needed: a bare currentSpan would name this method, not the tracing layer's
  // function.
  return TelemetrySpan::makeShared(tracing::currentSpan());
}

std::shared_ptr<tracing::Tracer> TelemetryTracer::tracer() const {
  return TracingSettings::getInstance().tracer(name(), version());
}

std::shared_ptr<Span> TelemetryTracer::start(std::string_view spanName, const py::dict* attributes,
                                             const Span* parent) {
  auto libraryTracer = TracingSettings::getInstance().isEnabled() ? tracer() : nullptr;
  // Null here means either that tracing is disabled or that it is enabled but still unconfigured.
  if (!libraryTracer) {
    return sharedNoopSpan();
  }
  StartSpanOptions options;
  // A parent whose span() is null leaves options.parent unset, just like no parent at all.
  if (auto parentSpan = parent ? parent->span() : nullptr) {
    options.parent = parentSpan->context();
  }
  std::vector<AttributeView> views;
  if (attributes) {
    views = pyDictToAttributeMap(*attributes);
  }
  return TelemetrySpan::makeShared(libraryTracer->startSpan(spanName, views, options));
}

std::shared_ptr<Tracer> getTracer(const std::string& name, const std::string& version) {
  if (TracingSettings::getInstance().isEnabled()) {
    return TelemetryTracer::makeShared(name, version);
  }
  // Built once, by the first call that finds tracing disabled. Whoever holds it keeps getting
  // no-op spans after tracing is enabled, until getTracer is called again.
  static const std::shared_ptr<Tracer> noop = NoopTracer::makeShared(std::string(), std::string());
  return noop;
}

}  // namespace vornak::tracing::python
