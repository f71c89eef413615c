#pragma once

#include <chrono>
#include <memory>
#include <span>
#include <string>

#include "tracing/span_exporter.hpp"

namespace vornak::tracing::otlp {

struct OtlpGrpcExporterOptions {
  // The collector as gRPC names a target: "host:port", without a scheme.
  std::string endpoint = "localhost:4317";
  // How long one export may take, connecting included.
  std::chrono::milliseconds timeout{10000};
};

// Sends spans to an OTLP collector over gRPC without transport security, one Export call per
// batch. The connection is made on the first export and made again after it breaks; a
// collector that cannot be reached fails the export, which is logged.
class OtlpGrpcExporter : public SpanExporter {
public:
  explicit OtlpGrpcExporter(OtlpGrpcExporterOptions options = {});
  ~OtlpGrpcExporter() override;
  OtlpGrpcExporter(const OtlpGrpcExporter&) = delete;
  OtlpGrpcExporter& operator=(const OtlpGrpcExporter&) = delete;

  ExportResult exportSpans(std::span<const SpanData> spans) override;
  bool shutdown() override;

  const OtlpGrpcExporterOptions& options() const noexcept { return options_; }

private:
  struct Client;

  const OtlpGrpcExporterOptions options_;
  std::unique_ptr<Client> client_;
  bool shutDown_ = false;  // exportSpans and shutdown come from the processor's one thread
};

}  // namespace vornak::tracing::otlp
