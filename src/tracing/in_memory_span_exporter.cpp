/*
 * Appends exported spans to a mutex-guarded list that lives as long as anyone shares it; after
 * shutdown exports fail and add nothing, but the spans gathered so far stay readable.
 */
#include "tracing/in_memory_span_exporter.hpp"

#include <utility>

namespace vornak::tracing {

void InMemorySpanData::add(std::span<const SpanData> spans) {
  std::lock_guard lock(mutex_);
  spans_.insert(spans_.end(), spans.begin(), spans.end());
}

std::vector<SpanData> InMemorySpanData::spans() const {
  // Copied under the lock, so callers can iterate while exports continue.
  std::lock_guard lock(mutex_);
  return spans_;
}

void InMemorySpanData::clear() {
  std::lock_guard lock(mutex_);
  spans_.clear();
}

InMemorySpanExporter::InMemorySpanExporter(std::shared_ptr<InMemorySpanData> data)
    : data_(std::move(data)) {}

ExportResult InMemorySpanExporter::exportSpans(std::span<const SpanData> spans) {
  if (shutDown_) {
    return ExportResult::failure;
  }
  data_->add(spans);
  return ExportResult::success;
}

bool InMemorySpanExporter::shutdown() {
  shutDown_ = true;
  return true;
}

}  // namespace vornak::tracing
