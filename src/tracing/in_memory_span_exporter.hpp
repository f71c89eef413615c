#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "tracing/span_exporter.hpp"

namespace vornak::tracing {

// Spans an InMemorySpanExporter received. Shared, so that whoever set the exporter up can read
// them after handing the exporter itself to a processor. Unbounded: meant for tests.
class InMemorySpanData {
public:
  void add(std::span<const SpanData> spans);
  std::vector<SpanData> spans() const;
  void clear();

private:
  mutable std::mutex mutex_;
  std::vector<SpanData> spans_;
};

class InMemorySpanExporter : public SpanExporter {
public:
  explicit InMemorySpanExporter(
      std::shared_ptr<InMemorySpanData> data = std::make_shared<InMemorySpanData>());

  ExportResult exportSpans(std::span<const SpanData> spans) override;
  bool shutdown() override;

  const std::shared_ptr<InMemorySpanData>& data() const noexcept { return data_; }

private:
  std::shared_ptr<InMemorySpanData> data_;
  bool shutDown_ = false;  // exportSpans and shutdown come from the processor's one thread
};

}  // namespace vornak::tracing
