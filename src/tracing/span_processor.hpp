#pragma once

#include "tracing/span_data.hpp"

namespace vornak::tracing {

// Receives every span of a tracer provider when it ends and hands it on to an exporter.
class SpanProcessor {
public:
  virtual ~SpanProcessor() = default;

  // Called on the thread that ended the span, possibly several at once; must not wait for an
  // export.
  virtual void onEnd(SpanData span) = 0;
  // Returns once every span ended before the call has been exported.
  virtual bool forceFlush() = 0;
  // Exports what is pending and shuts the exporter down; later spans are dropped.
  virtual bool shutdown() = 0;
};

}  // namespace vornak::tracing
