/*
 * Checks and stores processor settings, then builds the tracing layer's batch processor from them
 * on request.
 */
#include "py_tracing_processors.hpp"

#include <utility>

#include <pybind11/pybind11.h>

namespace vornak::tracing::python {

SpanProcessor::SpanProcessor(std::shared_ptr<SpanExporter> exporter)
    : exporter_(std::move(exporter)) {
  // Tests the member because the parameter is already moved from and would be null here even for a
  // valid exporter.
  if (!exporter_) {
    throw pybind11::type_error("A span processor needs a SpanExporter, not None");
  }
}

BatchSpanProcessor::BatchSpanProcessor(std::shared_ptr<SpanExporter> exporter,
                                       std::size_t maxQueueSize,
                                       std::chrono::milliseconds scheduleDelay,
                                       std::size_t maxExportBatchSize)
    : SpanProcessor(std::move(exporter)),
      options_{.maxQueueSize = maxQueueSize,
               .scheduleDelay = scheduleDelay,
               .maxExportBatchSize = maxExportBatchSize} {}

std::unique_ptr<tracing::SpanProcessor> BatchSpanProcessor::doToOpenTelemetryProcessor() const {
  // The `tracing::` prefix is needed, since the bare name means this class. exporter() cannot be
  // null, as the base constructor refused that.
  return std::make_unique<tracing::BatchSpanProcessor>(exporter()->toOpenTelemetryExporter(),
                                                       options_);
}

}  // namespace vornak::tracing::python
