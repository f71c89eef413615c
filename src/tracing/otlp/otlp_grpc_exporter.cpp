/*
 * Sends each batch as one blocking gRPC call and maps the outcome to an ExportResult. Failed calls
 * and rejected spans are logged at a limited rate. Nothing is retried here, and after shutdown
 * every export fails without a call, even an empty one.
 */
#include "tracing/otlp/otlp_grpc_exporter.hpp"

#include <grpcpp/grpcpp.h>

#include <utility>

#include "logging/severity.hpp"
#include "logging/throttled_log_record.hpp"
#include "tracing/otlp/export_request.hpp"
#include "tracing/otlp/proto/trace_service.grpc.pb.h"

namespace vornak::tracing::otlp {
namespace {

namespace collector = opentelemetry::proto::collector::trace::v1;

// A collector that stays away would otherwise fill the log with one line per batch.
constexpr std::chrono::seconds failureLogInterval{60};

}  // namespace

// Defined here so that the header needs no gRPC or generated types.
struct OtlpGrpcExporter::Client {
  explicit Client(const std::string& endpoint)
      : stub(collector::TraceService::NewStub(
            grpc::CreateChannel(endpoint, grpc::InsecureChannelCredentials()))) {}

  std::unique_ptr<collector::TraceService::Stub> stub;
};

// The endpoint is read from options_, as the parameter has been moved from by then. This relies on
// options_ being declared before client_.
OtlpGrpcExporter::OtlpGrpcExporter(OtlpGrpcExporterOptions options)
    : options_(std::move(options)), client_(std::make_unique<Client>(options_.endpoint)) {}

// Defaulted here because unique_ptr needs the complete Client to destroy it.
OtlpGrpcExporter::~OtlpGrpcExporter() = default;

ExportResult OtlpGrpcExporter::exportSpans(std::span<const SpanData> spans) {
  if (shutDown_) {
    return ExportResult::failure;
  }
  if (spans.empty()) {
    return ExportResult::success;
  }
  const auto request = makeExportRequest(spans);
  collector::ExportTraceServiceResponse response;
  // A ClientContext serves a single call, so each export makes a new one. The deadline is a point
  // in time, not a duration, and is therefore worked out afresh per call.
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + options_.timeout);
  const auto status = client_->stub->Export(&context, request, &response);
  if (!status.ok()) {
    logging::throttled(logging::Severity::warning, failureLogInterval)
        << "Span export to " << options_.endpoint << " failed: " << status.error_message()
        << " (gRPC status " << static_cast<int>(status.error_code()) << ")";
    return ExportResult::failure;
  }
  // The call itself went through, so the result stays success even though the collector refused
  // some spans; the log line is the only trace of them.
  if (response.has_partial_success() && response.partial_success().rejected_spans() > 0) {
    logging::throttled(logging::Severity::warning, failureLogInterval)
        << "Span collector at " << options_.endpoint << " rejected "
        << response.partial_success().rejected_spans()
        << " spans: " << response.partial_success().error_message();
  }
  return ExportResult::success;
}

bool OtlpGrpcExporter::shutdown() {
  shutDown_ = true;
  return true;
}

}  // namespace vornak::tracing::otlp
