/*
 * Turns the exporter descriptions set up from Python into working exporters of the tracing layer.
 */
#include "py_tracing_exporters.hpp"

#include "tracing/ostream_span_exporter.hpp"
#include "tracing/otlp/otlp_grpc_exporter.hpp"

namespace vornak::tracing::python {

std::string GrpcExporter::makeEndpoint() const { return host_ + ":" + std::to_string(port_); }

std::unique_ptr<tracing::SpanExporter> GrpcExporter::doToOpenTelemetryExporter() const {
  return std::make_unique<otlp::OtlpGrpcExporter>(
      otlp::OtlpGrpcExporterOptions{.endpoint = makeEndpoint()});
}

std::unique_ptr<tracing::SpanExporter> OstreamExporter::doToOpenTelemetryExporter() const {
  // Passes the shared buffer, not its current text, so readTraces() also sees spans written later.
  return std::make_unique<OstreamSpanExporter>(text_);
}

}  // namespace vornak::tracing::python
