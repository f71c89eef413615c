#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "tracing/span_exporter.hpp"
#include "tracing/span_processor.hpp"

namespace vornak::tracing {

struct BatchSpanProcessorOptions {
  // Spans that end while this many wait for export are dropped.
  std::size_t maxQueueSize = 2048;
  // How long a span waits at most before its batch is exported.
  std::chrono::milliseconds scheduleDelay{5000};
  // A full batch is exported at once, without waiting for the delay.
  std::size_t maxExportBatchSize = 512;
};

// Queues ended spans and exports them in batches on a thread of its own, so that ending a span
// never waits for an exporter.
class BatchSpanProcessor : public SpanProcessor {
public:
  // Throws when `exporter` is null. Sizes below 1 count as 1, a batch is never larger than the
  // queue, and the delay lies between 0 and 24 hours.
  BatchSpanProcessor(std::unique_ptr<SpanExporter> exporter,
                     const BatchSpanProcessorOptions& options = {});
  ~BatchSpanProcessor() override;

  void onEnd(SpanData span) override;
  bool forceFlush() override;
  bool shutdown() override;

  const BatchSpanProcessorOptions& options() const noexcept { return options_; }

private:
  // A delay of 0 exports each span as soon as it ends, rather than polling an empty queue.
  bool exportsAtOnce() const noexcept { return options_.scheduleDelay.count() == 0; }
  void run();
  // Exports the whole queue in batches; unlocks around each export.
  void drain(std::unique_lock<std::mutex>& lock);

  const std::unique_ptr<SpanExporter> exporter_;
  const BatchSpanProcessorOptions options_;

  std::mutex mutex_;
  std::condition_variable wake_;     // the export thread waits here
  std::condition_variable flushed_;  // forceFlush and shutdown wait here
  std::deque<SpanData> queue_;
  uint64_t flushRequested_ = 0;
  uint64_t flushDone_ = 0;
  std::size_t dropped_ = 0;
  bool stopping_ = false;
  bool stopped_ = false;
  std::once_flag joinOnce_;
  std::thread thread_;
};

}  // namespace vornak::tracing
