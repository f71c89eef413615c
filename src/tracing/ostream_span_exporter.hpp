#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <span>
#include <string_view>

#include "tracing/span_exporter.hpp"
#include "tracing/span_text_buffer.hpp"

namespace vornak::tracing {

// Writes spans as readable text, one block per span (see writeSpanText).
class OstreamSpanExporter : public SpanExporter {
public:
  // `out` must outlive the exporter.
  explicit OstreamSpanExporter(std::ostream& out);
  // For text that other threads read while spans are exported. Throws when `buffer` is null.
  explicit OstreamSpanExporter(std::shared_ptr<SpanTextBuffer> buffer);

  ExportResult exportSpans(std::span<const SpanData> spans) override;
  bool forceFlush() override;
  bool shutdown() override;

private:
  std::function<void(std::string_view)> write_;
  std::function<void()> flush_;
  bool shutDown_ = false;
};

// One span as a block of "key: value" lines between braces: name, ids, parent, times, status,
// attributes, events, scope and resource.
void writeSpanText(std::ostream& os, const SpanData& span);

}  // namespace vornak::tracing
