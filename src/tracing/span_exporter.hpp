#pragma once

#include <span>

#include "tracing/span_data.hpp"

namespace vornak::tracing {

enum class ExportResult { success, failure };

// Where finished spans go: memory, a text stream, or a collector over the network. A span
// processor calls one exporter from one thread at a time.
class SpanExporter {
public:
  virtual ~SpanExporter() = default;

  virtual ExportResult exportSpans(std::span<const SpanData> spans) = 0;
  // Delivers whatever the exporter still buffers.
  virtual bool forceFlush() { return true; }
  // After this, exportSpans fails without side effects.
  virtual bool shutdown() { return true; }
};

}  // namespace vornak::tracing
