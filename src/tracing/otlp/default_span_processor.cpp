/*
 * Builds the batch processor and its gRPC exporter from environment variables. For each setting
 * the traces-specific variable is tried before the general one, and the exporter's default stays
 * when neither gives a usable value.
 */
#include "tracing/otlp/default_span_processor.hpp"

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>

#include "logging/log_record.hpp"
#include "tracing/batch_span_processor.hpp"
#include "tracing/otlp/otlp_grpc_exporter.hpp"

namespace vornak::tracing {

namespace {

const char* firstVariable(const char* specific, const char* general) {
  for (const char* name : {specific, general}) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset, so an empty specific one falls through to the general
    // one.
    if (value && *value) {
      return value;
    }
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<SpanProcessor> makeDefaultSpanProcessor() {
  otlp::OtlpGrpcExporterOptions options;
  if (const char* endpoint = firstVariable("OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", "OTEL_EXPORTER_OTLP_ENDPOINT")) {
    // gRPC names a target without a scheme; the exporter has no transport security.
    std::string target = endpoint;
    // Tested before the scheme is cut off below, since afterwards nothing shows that a secure
    // connection was asked for.
    if (target.starts_with("https://")) {
      logging::warning() << "The trace exporter has no transport security; sending to " << target
                         << " without it";
    }
    if (const auto scheme = target.find("://"); scheme != std::string::npos) {
      target.erase(0, scheme + 3);
    }
    while (!target.empty() && target.back() == '/') {
      target.pop_back();
    }
    options.endpoint = target;
  }
  if (const char* timeout = firstVariable("OTEL_EXPORTER_OTLP_TRACES_TIMEOUT", "OTEL_EXPORTER_OTLP_TIMEOUT")) {
    char* end = nullptr;
    const long milliseconds = std::strtol(timeout, &end, 10);
    // The whole text must be a positive number: "abc" leaves `end` at the start, "10s" leaves it
    // at the "s", and "0" fails the last test.
    if (end != timeout && *end == '\0' && milliseconds > 0) {
      options.timeout = std::chrono::milliseconds(milliseconds);
    } else {
      logging::warning() << "Ignoring the trace export time-out " << timeout;
    }
  }
  return std::make_unique<BatchSpanProcessor>(std::make_unique<otlp::OtlpGrpcExporter>(std::move(options)));
}

}  // namespace vornak::tracing
