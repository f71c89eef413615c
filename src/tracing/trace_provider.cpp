#include "tracing/trace_provider.hpp"

#include <cstdlib>
#include <string>
#include <utility>

#include "build_info.hpp"
#include "logging/log_record.hpp"
#include "tracing/batch_span_processor.hpp"
#include "tracing/otlp/otlp_grpc_exporter.hpp"
#include "tracing/resource.hpp"
#include "utils/version/version_triple.hpp"

namespace vornak::tracing {
const AttributeMap& getDefaultKestroResource() {
  static const AttributeMap resource{
      {"service.name", std::string("kestro")},
      {"service.namespace", std::string("vornak")},
      // The release without the build number.
      {"service.version", getKestroReleaseVersion()},
      {"service.commitHash", std::string(build::commitHash)},
  };
  return resource;
}

namespace {

const char* firstVariable(const char* specific, const char* general) {
  for (const char* name : {specific, general}) {
    const char* value = std::getenv(name);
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
    if (end != timeout && *end == '\0' && milliseconds > 0) {
      options.timeout = std::chrono::milliseconds(milliseconds);
    } else {
      logging::warning() << "Ignoring the trace export time-out " << timeout;
    }
  }
  return std::make_unique<BatchSpanProcessor>(std::make_unique<otlp::OtlpGrpcExporter>(std::move(options)));
}

TraceProvider& TraceProvider::getInstance() {
  static TraceProvider instance;
  return instance;
}

void TraceProvider::configure(std::unique_ptr<SpanProcessor> processor, AttributeMap attributes) {
  auto provider = std::make_shared<TracerProvider>(std::move(processor),
                                                   Resource(std::move(attributes)));
  std::shared_ptr<TracerProvider> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(provider_, std::move(provider));
    enabled_.store(true, std::memory_order_relaxed);
  }
  // Released outside the lock: its shutdown waits for a last export.
}

std::shared_ptr<TracerProvider> TraceProvider::getProvider() const {
  std::lock_guard lock(mutex_);
  return provider_;
}

void TraceProvider::forceFlush() {
  if (auto provider = isEnabled() ? getProvider() : nullptr) {
    provider->forceFlush();
  }
}

void TraceProvider::shutdown() {
  if (auto provider = isEnabled() ? getProvider() : nullptr) {
    provider->shutdown();
  }
}

}  // namespace vornak::tracing
