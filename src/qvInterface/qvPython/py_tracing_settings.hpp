#pragma once

#include <memory>
#include <string_view>

#include <pybind11/pybind11.h>

#include "py_tracing_processors.hpp"
#include "tracing/tracer.hpp"
#include "tracing/tracer_provider.hpp"

namespace vornak::tracing::python {

// The tracing that Python programs configure for their own spans, one per process. With
// `debug` it also switches on the library's own spans (TraceProvider) and sends them through a
// processor and exporter of the same kind. Used with the interpreter lock held, which is all
// the locking it has.
class TracingSettings {
public:
  static TracingSettings& getInstance();

  TracingSettings(const TracingSettings&) = delete;
  TracingSettings& operator=(const TracingSettings&) = delete;

  // Replaces the tracer provider with one over a new processor made from `processor` and a
  // resource of the str-keyed entries of `resource`, and enables tracing. Raises TypeError
  // when `processor` is null. An int beyond 64 bits in `resource` raises after the processor
  // and the debug flag are stored but before the provider is replaced.
  void configure(const pybind11::dict& resource, std::shared_ptr<SpanProcessor> processor,
                 bool debug, bool mergeAttributes);

  // Null until configured.
  std::shared_ptr<tracing::Tracer> tracer(std::string_view name, std::string_view version = {});

  // Both do nothing until configured.
  void enable();
  void disable();
  bool isEnabled() const noexcept { return enabled_; }

  // Both do nothing unless enabled. After shutdown, tracing is disabled and the provider drops
  // every span.
  void shutdown();
  void forceFlush();

private:
  TracingSettings() = default;

  std::shared_ptr<SpanProcessor> processor_;
  std::shared_ptr<TracerProvider> provider_;
  bool debug_ = false;
  bool enabled_ = false;
};

}  // namespace vornak::tracing::python
