#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "tracing/span_exporter.hpp"
#include "tracing/span_processor.hpp"

namespace vornak::tracing::testing {

// Keeps every ended span, synchronously, so tests can look at them right after end().
class RecordingProcessor : public SpanProcessor {
public:
  struct Log {
    std::mutex mutex;
    std::vector<SpanData> spans;

    std::vector<SpanData> snapshot() {
      std::lock_guard lock(mutex);
      return spans;
    }
  };

  explicit RecordingProcessor(std::shared_ptr<Log> log) : log_(std::move(log)) {}

  void onEnd(SpanData span) override {
    std::lock_guard lock(log_->mutex);
    log_->spans.push_back(std::move(span));
  }
  bool forceFlush() override { return true; }
  bool shutdown() override { return true; }

private:
  std::shared_ptr<Log> log_;
};

// An exporter that tests can watch from outside: counts what arrives, can hold the export
// thread inside exportSpans, and can fail or throw on demand.
class ObservedExporter : public SpanExporter {
public:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<std::string>> batches;  // span names per exportSpans call
    int flushes = 0;
    bool shutDown = false;
    bool inExport = false;
    bool holdExports = false;
    int throwsLeft = 0;

    std::size_t spanCount() const {
      std::size_t n = 0;
      for (const auto& b : batches) n += b.size();
      return n;
    }
    // Waits for a condition that the export thread brings about; the bound only keeps a broken
    // build from hanging the test run.
    template <typename Pred>
    bool waitFor(Pred pred) {
      std::unique_lock lock(mutex);
      return changed.wait_for(lock, std::chrono::seconds(60), [&] { return pred(*this); });
    }
    void release() {
      std::lock_guard lock(mutex);
      holdExports = false;
      changed.notify_all();
    }
  };

  explicit ObservedExporter(std::shared_ptr<State> state) : state_(std::move(state)) {}

  ExportResult exportSpans(std::span<const SpanData> spans) override {
    std::unique_lock lock(state_->mutex);
    state_->inExport = true;
    state_->changed.notify_all();
    state_->changed.wait(lock, [&] { return !state_->holdExports; });
    state_->inExport = false;
    if (state_->throwsLeft > 0) {
      --state_->throwsLeft;
      state_->changed.notify_all();
      throw std::runtime_error("export failed");
    }
    std::vector<std::string> names;
    for (const auto& span : spans) names.push_back(span.name);
    state_->batches.push_back(std::move(names));
    state_->changed.notify_all();
    return ExportResult::success;
  }
  bool forceFlush() override {
    std::lock_guard lock(state_->mutex);
    ++state_->flushes;
    return true;
  }
  bool shutdown() override {
    std::lock_guard lock(state_->mutex);
    state_->shutDown = true;
    state_->changed.notify_all();
    return true;
  }

private:
  std::shared_ptr<State> state_;
};

// A span whose fields tests fill directly, for processors and exporters.
inline SpanData makeSpanData(std::string name) {
  SpanData span;
  span.name = std::move(name);
  return span;
}

// A span with every field set, parent and error status included.
inline SpanData sampleSpan() {
  SpanData span;
  span.name = "qvDAQServer.getInt()";
  span.context.traceId.bytes = {0x0a, 0xf7, 0x65, 0x19, 0x16, 0xcd, 0x43, 0xdd,
                                0x84, 0x48, 0xeb, 0x21, 0x1c, 0x80, 0x31, 0x9c};
  span.context.spanId.bytes = {0xb7, 0xad, 0x6b, 0x71, 0x69, 0x20, 0x33, 0x31};
  span.parentSpanId.bytes = {0, 0, 0, 0, 0, 0, 0, 0x42};
  span.startTime = SystemTime{std::chrono::seconds{1700000000} + std::chrono::nanoseconds{5}};
  span.endTime = span.startTime + std::chrono::microseconds{1500};
  span.attributes = {{"path", std::string("/dev1/demods/0/rate")}, {"ok", false}, {"x", 0.1}};
  span.events = {{"retry", span.startTime, {{"attempt", int64_t{2}}}}};
  span.status = StatusCode::error;
  span.statusDescription = "timeout";
  span.scope = std::make_shared<InstrumentationScope>(InstrumentationScope{"vornak.core", "", ""});
  span.resource =
      std::make_shared<Resource>(AttributeMap{{"service.name", std::string("kestro")}});
  return span;
}

}  // namespace vornak::tracing::testing
