#pragma once

#include <memory>

#include "tracing/span_processor.hpp"

namespace vornak::tracing {

// The default span processor, offered to clients and used by nothing in the library: a batch
// processor with its default options over an OTLP/gRPC exporter to port 4317 of this machine.
// The standard variables OTEL_EXPORTER_OTLP_TRACES_ENDPOINT (or OTEL_EXPORTER_OTLP_ENDPOINT)
// and OTEL_EXPORTER_OTLP_TRACES_TIMEOUT (or OTEL_EXPORTER_OTLP_TIMEOUT, in milliseconds)
// change the collector and the export time-out.
std::unique_ptr<SpanProcessor> makeDefaultSpanProcessor();

}  // namespace vornak::tracing
