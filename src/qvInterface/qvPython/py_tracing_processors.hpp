#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "py_tracing_exporters.hpp"
#include "tracing/batch_span_processor.hpp"
#include "tracing/span_processor.hpp"
#include "utils/shared_maker.hpp"

namespace vornak::tracing::python {

// How Python-configured spans reach their exporter. A description like SpanExporter: each
// toOpenTelemetryProcessor() makes a new processor, with a new exporter, of the tracing layer.
class SpanProcessor : public std::enable_shared_from_this<SpanProcessor> {
public:
  // Raises TypeError when `exporter` is null (None from Python).
  explicit SpanProcessor(std::shared_ptr<SpanExporter> exporter);
  virtual ~SpanProcessor() = default;

  std::shared_ptr<SpanExporter> exporter() const { return exporter_; }

  std::unique_ptr<tracing::SpanProcessor> toOpenTelemetryProcessor() const {
    return doToOpenTelemetryProcessor();
  }

protected:
  virtual std::unique_ptr<tracing::SpanProcessor> doToOpenTelemetryProcessor() const = 0;

private:
  std::shared_ptr<SpanExporter> exporter_;
};

class BatchSpanProcessor : public SpanProcessor, public utils::SharedMaker<BatchSpanProcessor> {
public:
  BatchSpanProcessor(std::shared_ptr<SpanExporter> exporter, std::size_t maxQueueSize,
                     std::chrono::milliseconds scheduleDelay, std::size_t maxExportBatchSize);

protected:
  std::unique_ptr<tracing::SpanProcessor> doToOpenTelemetryProcessor() const override;

private:
  BatchSpanProcessorOptions options_;
};

}  // namespace vornak::tracing::python
