#pragma once

#include <span>

#include "tracing/otlp/proto/trace_service.pb.h"
#include "tracing/span_data.hpp"

namespace vornak::tracing::otlp {

using ExportTraceServiceRequest =
    opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest;

// The OTLP request that carries `spans`: grouped by resource, then by instrumentation scope,
// each group in the order of its first span. Texts that are not valid UTF-8 have their bad
// bytes replaced, since a collector refuses the whole request over one such text.
ExportTraceServiceRequest makeExportRequest(std::span<const SpanData> spans);

}  // namespace vornak::tracing::otlp
