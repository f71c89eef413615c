#include "tracing/batch_span_processor.hpp"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <utility>
#include <vector>

#include "foundation/Exception.hpp"
#include "foundation/never_destroyed.hpp"
#include "logging/log_record.hpp"
#include "threading/thread_name.hpp"
#include "logging/exception_logging.hpp"

namespace vornak::tracing {
namespace {

BatchSpanProcessorOptions sanitized(BatchSpanProcessorOptions options) {
  // A batch size of 0 would never empty the queue.
  options.maxQueueSize = std::max<std::size_t>(options.maxQueueSize, 1);
  options.maxExportBatchSize =
      std::clamp<std::size_t>(options.maxExportBatchSize, 1, options.maxQueueSize);
  // Bounded so that the export thread's deadline cannot overflow the clock.
  options.scheduleDelay = std::clamp<std::chrono::milliseconds>(options.scheduleDelay,
                                                                std::chrono::milliseconds{0},
                                                                std::chrono::hours{24});
  return options;
}

std::unique_ptr<SpanExporter> checked(std::unique_ptr<SpanExporter> exporter) {
  if (!exporter) {
    QV_THROW(Exception("A batch span processor needs an exporter"));
  }
  return exporter;
}

// The processors alive in the process. The process-wide provider is never destroyed, so without
// this its processor's export thread would go on running (or only be starting) while the
// program's end destroys the statics it uses, the logging core first: each one's thread is
// ended, after a last export, before them. The logging core is made as the library loads, so
// this handler, registered later, runs first.
struct LiveProcessors {
  std::mutex mutex;
  std::vector<BatchSpanProcessor*> processors;
};

LiveProcessors& liveProcessors() {
  static auto& live = neverDestroyed<LiveProcessors>();
  return live;
}

void endAtExit() {
  LiveProcessors& live = liveProcessors();
  std::lock_guard lock(live.mutex);
  for (BatchSpanProcessor* processor : live.processors) {
    processor->shutdown();
  }
}

void enter(BatchSpanProcessor* processor) {
  static const bool registered = [] { return std::atexit(endAtExit) == 0; }();
  if (!registered) {
    logging::warning() << "Span export threads cannot be ended at the program's end.";
  }
  LiveProcessors& live = liveProcessors();
  std::lock_guard lock(live.mutex);
  live.processors.push_back(processor);
}

void leave(BatchSpanProcessor* processor) {
  LiveProcessors& live = liveProcessors();
  std::lock_guard lock(live.mutex);
  std::erase(live.processors, processor);
}

}  // namespace

BatchSpanProcessor::BatchSpanProcessor(std::unique_ptr<SpanExporter> exporter,
                                       const BatchSpanProcessorOptions& options)
    : exporter_(checked(std::move(exporter))), options_(sanitized(options)) {
  thread_ = std::thread([this] { run(); });
  try {
    enter(this);
  } catch (...) {
    shutdown();
    throw;
  }
}

BatchSpanProcessor::~BatchSpanProcessor() {
  // Out of the list first: the end of the program may be shutting it down meanwhile.
  leave(this);
  vornak::detail::doTryAndCatch([this] { shutdown(); }, "BatchSpanProcessor dtor");
}

void BatchSpanProcessor::onEnd(SpanData span) {
  std::lock_guard lock(mutex_);
  if (stopping_ || queue_.size() >= options_.maxQueueSize) {
    ++dropped_;
    return;
  }
  queue_.push_back(std::move(span));
  if (queue_.size() == options_.maxExportBatchSize || exportsAtOnce()) {
    wake_.notify_one();
  }
}

bool BatchSpanProcessor::forceFlush() {
  std::unique_lock lock(mutex_);
  if (stopping_) {
    return false;
  }
  const auto target = ++flushRequested_;
  wake_.notify_one();
  flushed_.wait(lock, [&] { return flushDone_ >= target || stopped_; });
  return flushDone_ >= target;
}

bool BatchSpanProcessor::shutdown() {
  bool first = false;
  std::call_once(joinOnce_, [&] {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
    first = true;
  });
  return first;
}

void BatchSpanProcessor::run() {
  threading::nameCurrentThread("span_export");
  std::unique_lock lock(mutex_);
  const auto due = [&] {
    return stopping_ || flushRequested_ > flushDone_ ||
           queue_.size() >= options_.maxExportBatchSize || (exportsAtOnce() && !queue_.empty());
  };
  for (;;) {
    if (exportsAtOnce()) {
      wake_.wait(lock, due);
    } else {
      wake_.wait_for(lock, options_.scheduleDelay, due);
    }
    const bool stop = stopping_;
    const auto flushTarget = flushRequested_;
    drain(lock);
    if (flushTarget > flushDone_ || stop) {
      lock.unlock();
      vornak::detail::doTryAndCatch([this] { exporter_->forceFlush(); }, "Span exporter flush");
      if (stop) {
        vornak::detail::doTryAndCatch([this] { exporter_->shutdown(); }, "Span exporter shutdown");
      }
      lock.lock();
      flushDone_ = flushTarget;
      stopped_ = stop;
      flushed_.notify_all();
    }
    if (stop) {
      return;
    }
  }
}

void BatchSpanProcessor::drain(std::unique_lock<std::mutex>& lock) {
  while (!queue_.empty()) {
    const auto count = std::min(queue_.size(), options_.maxExportBatchSize);
    std::vector<SpanData> batch(std::make_move_iterator(queue_.begin()),
                                std::make_move_iterator(queue_.begin() + count));
    queue_.erase(queue_.begin(), queue_.begin() + count);
    const auto dropped = std::exchange(dropped_, 0);
    lock.unlock();
    if (dropped > 0) {
      logging::warning() << "Span export queue full: dropped " << dropped << " spans";
    }
    vornak::detail::doTryAndCatch(
        [&] {
          if (exporter_->exportSpans(batch) == ExportResult::failure) {
            logging::debug() << "Span export failed for " << batch.size() << " spans";
          }
        },
        "Span export");
    batch.clear();
    lock.lock();
  }
}

}  // namespace vornak::tracing
