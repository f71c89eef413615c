#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tracing/span_exporter.hpp"
#include "tracing/span_text_buffer.hpp"
#include "utils/shared_maker.hpp"

namespace vornak::tracing::python {

// Where Python-configured spans go. Only a description: every toOpenTelemetryExporter() makes
// a new exporter of the tracing layer, since each processor owns its exporter.
class SpanExporter : public std::enable_shared_from_this<SpanExporter> {
public:
  virtual ~SpanExporter() = default;

  std::unique_ptr<tracing::SpanExporter> toOpenTelemetryExporter() const {
    return doToOpenTelemetryExporter();
  }

protected:
  virtual std::unique_ptr<tracing::SpanExporter> doToOpenTelemetryExporter() const = 0;
};

// An OTLP collector reached over gRPC at "host:port".
class GrpcExporter : public SpanExporter, public utils::SharedMaker<GrpcExporter> {
public:
  GrpcExporter(std::string host, uint16_t port) : host_(std::move(host)), port_(port) {}

  // Host and port joined as given, without a scheme: "localhost:4317".
  std::string makeEndpoint() const;

protected:
  std::unique_ptr<tracing::SpanExporter> doToOpenTelemetryExporter() const override;

private:
  std::string host_;
  uint16_t port_;
};

// Span text kept in memory for the caller to read. Every exporter made from this object writes
// into the same text.
class OstreamExporter : public SpanExporter, public utils::SharedMaker<OstreamExporter> {
public:
  // All text written since construction or the last clearTraces().
  std::string readTraces() const { return text_->read(); }
  void clearTraces() { text_->clear(); }

protected:
  std::unique_ptr<tracing::SpanExporter> doToOpenTelemetryExporter() const override;

private:
  // Guarded: the export threads append while Python threads read and clear.
  std::shared_ptr<SpanTextBuffer> text_ = std::make_shared<SpanTextBuffer>();
};

}  // namespace vornak::tracing::python
