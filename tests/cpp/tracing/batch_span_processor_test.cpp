/*
 * Drives a BatchSpanProcessor against an ObservedExporter whose State is shared with the test,
 * which can so hold, release or break the exporter and read what reached it. Spans go in through
 * onEnd, wait in the queue and reach the exporter as batches when a batch fills, the delay
 * elapses, or a flush, a shutdown or the processor's end asks for them. Since exports run on
 * another thread, a test either waits on the state or flushes before it checks results. Where
 * batch boundaries matter, the exporter is held while spans are queued and released before the
 * flush.
 */
#include <gtest/gtest.h>

#include "foundation/Exception.hpp"
#include "test_exporters.hpp"
#include "tracing/batch_span_processor.hpp"

namespace vornak::tracing {
namespace {

using namespace std::chrono_literals;
using testing::makeSpanData;
using testing::ObservedExporter;
using State = ObservedExporter::State;

// Long enough that the timer never fires while a test runs: only flushes, full batches and
// shutdown export.
constexpr auto never = std::chrono::hours{1};

// The state has to be declared before the processor: members are initialised in declaration order,
// and the exporter handed to the processor takes a copy of this pointer.
struct Fixture {
  std::shared_ptr<State> state = std::make_shared<State>();
  BatchSpanProcessor processor;

  explicit Fixture(BatchSpanProcessorOptions options)
      : processor(std::make_unique<ObservedExporter>(state), options) {}

  // Names restart at "s0" on each call, so two calls in one test yield equal names.
  void end(int count) {
    for (int i = 0; i < count; ++i) processor.onEnd(makeSpanData("s" + std::to_string(i)));
  }
  // Copies under the state's mutex, because the export thread may be adding a batch at the same
  // moment.
  std::vector<std::vector<std::string>> batches() {
    std::lock_guard lock(state->mutex);
    return state->batches;
  }
};

TEST(BatchSpanProcessor, flush_exports_queued_spans_in_batches_of_at_most_the_batch_size) {
  struct Case {
    std::size_t batchSize;
    int spans;
    std::vector<std::size_t> expected;
  };
  // Five spans in batches of 2 leave as 2, 2 and 1; four spans with a batch size of 5 leave as one
  // partial batch of 4.
  for (const auto& c : {Case{512, 5, {5}}, Case{2, 5, {2, 2, 1}}, Case{5, 4, {4}}}) {
    Fixture f({.maxQueueSize = 100, .scheduleDelay = never, .maxExportBatchSize = c.batchSize});
    f.state->holdExports = true;  // a full batch must not slip out before the flush
    f.end(c.spans);
    // The flush waits for exports, so a held exporter has to be let go first.
    f.state->release();
    EXPECT_TRUE(f.processor.forceFlush());

    std::vector<std::size_t> sizes;
    for (const auto& b : f.batches()) sizes.push_back(b.size());
    EXPECT_EQ(sizes, c.expected) << "batch size " << c.batchSize;
    EXPECT_EQ(f.batches().front().front(), "s0");
    // The exporter is flushed once per forceFlush, not once per batch: the 2, 2, 1 case also
    // counts 1.
    EXPECT_EQ(f.state->flushes, 1);
  }
}

TEST(BatchSpanProcessor, full_batch_is_exported_without_waiting_for_the_delay) {
  Fixture f({.maxQueueSize = 100, .scheduleDelay = never, .maxExportBatchSize = 3});
  // The third span fills the batch; with an hour's delay and no flush, nothing else could trigger
  // this export.
  f.end(3);
  EXPECT_TRUE(f.state->waitFor([](State& s) { return s.spanCount() == 3; }));
}

TEST(BatchSpanProcessor, zero_delay_exports_each_span_as_it_ends) {
  Fixture f({.maxQueueSize = 100, .scheduleDelay = 0ms, .maxExportBatchSize = 50});
  f.end(1);
  // Waiting here before the second span ends keeps the two from sharing a batch, so each has to go
  // out alone although 50 would fit.
  EXPECT_TRUE(f.state->waitFor([](State& s) { return s.spanCount() == 1; }));
  f.end(1);
  EXPECT_TRUE(f.state->waitFor([](State& s) { return s.spanCount() == 2; }));
}

TEST(BatchSpanProcessor, elapsed_delay_exports_a_partial_batch) {
  Fixture f({.maxQueueSize = 100, .scheduleDelay = 1ms, .maxExportBatchSize = 50});
  f.end(2);
  // Counts spans rather than batches, as the 1 ms timer may fire between the two.
  EXPECT_TRUE(f.state->waitFor([](State& s) { return s.spanCount() == 2; }));
}

TEST(BatchSpanProcessor, spans_beyond_the_queue_size_are_dropped_while_an_export_runs) {
  Fixture f({.maxQueueSize = 2, .scheduleDelay = never, .maxExportBatchSize = 2});
  f.state->holdExports = true;
  f.end(2);  // a full batch: the export thread takes it and waits inside the exporter
  // Until the export has begun, the first two spans may still occupy the queue, and a different
  // number of the next three would be dropped.
  ASSERT_TRUE(f.state->waitFor([](State& s) { return s.inExport; }));
  f.end(3);  // two fit into the emptied queue, the third is dropped
  f.state->release();
  EXPECT_TRUE(f.processor.forceFlush());
  // The second batch holds the later call's "s0" and "s1"; its "s2" found the queue full, so the
  // newest span is the one lost.
  EXPECT_EQ(f.batches(), (std::vector<std::vector<std::string>>{{"s0", "s1"}, {"s0", "s1"}}));
}

TEST(BatchSpanProcessor, shutdown_exports_what_is_queued_then_drops_later_spans) {
  Fixture f({.maxQueueSize = 100, .scheduleDelay = never, .maxExportBatchSize = 50});
  f.end(2);
  EXPECT_TRUE(f.processor.shutdown());
  EXPECT_EQ(f.state->spanCount(), 2u);
  EXPECT_TRUE(f.state->shutDown);

  f.end(1);
  // After a shutdown, both a flush and a second shutdown report false, and the late span is not
  // counted.
  EXPECT_FALSE(f.processor.forceFlush());
  EXPECT_FALSE(f.processor.shutdown());
  EXPECT_EQ(f.state->spanCount(), 2u);
}

TEST(BatchSpanProcessor, destruction_exports_what_is_queued) {
  // Made outside the inner block so that it can be read after the processor's destruction.
  auto state = std::make_shared<State>();
  {
    BatchSpanProcessor processor(std::make_unique<ObservedExporter>(state),
                                 {.scheduleDelay = never});
    processor.onEnd(makeSpanData("last"));
  }
  EXPECT_EQ(state->batches, (std::vector<std::vector<std::string>>{{"last"}}));
  EXPECT_TRUE(state->shutDown);
}

TEST(BatchSpanProcessor, an_exporter_that_throws_does_not_stop_later_exports) {
  Fixture f({.maxQueueSize = 100, .scheduleDelay = never, .maxExportBatchSize = 50});
  // The first export throws and its span is not tried again, so one span is counted at the end
  // although two were ended. The flush around the failed export still returns true.
  f.state->throwsLeft = 1;
  f.end(1);
  EXPECT_TRUE(f.processor.forceFlush());
  f.end(1);
  EXPECT_TRUE(f.processor.forceFlush());
  EXPECT_EQ(f.state->spanCount(), 1u);
}

TEST(BatchSpanProcessor, sizes_are_at_least_one_and_a_batch_never_exceeds_the_queue) {
  struct Case {
    std::size_t queue, batch, expectedQueue, expectedBatch;
  };
  // Zero is raised to 1 for either size, and a batch of 100 is cut to the queue's 4.
  for (const auto& c : {Case{2048, 512, 2048, 512}, Case{0, 0, 1, 1}, Case{10, 0, 10, 1},
                        Case{4, 100, 4, 4}}) {
    auto state = std::make_shared<State>();
    BatchSpanProcessor processor(std::make_unique<ObservedExporter>(state),
                                 {.maxQueueSize = c.queue, .maxExportBatchSize = c.batch});
    EXPECT_EQ(processor.options().maxQueueSize, c.expectedQueue);
    EXPECT_EQ(processor.options().maxExportBatchSize, c.expectedBatch);
  }
}

TEST(BatchSpanProcessor, defaults_are_2048_spans_5_seconds_and_batches_of_512) {
  BatchSpanProcessorOptions options;
  EXPECT_EQ(options.maxQueueSize, 2048u);
  EXPECT_EQ(options.scheduleDelay, 5000ms);
  EXPECT_EQ(options.maxExportBatchSize, 512u);
}

// In a freshly started copy of the test program: a processor that is never destroyed, as the
// process-wide provider's, is ended by the program's end, with a last export, before the statics
// its thread uses are gone.
TEST(BatchSpanProcessor, the_programs_end_exports_what_waits_and_ends_the_thread_of_a_processor_never_destroyed) {
  // This style runs the test program anew for the child instead of continuing from a plain fork,
  // so no threads of earlier tests are involved.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        struct Report {
          std::shared_ptr<State> state = std::make_shared<State>();
          // Runs while std::exit destroys the statics. It writes to stderr because EXPECT_EXIT
          // matches its pattern against that stream; the bool prints as 1.
          ~Report() {
            std::lock_guard lock(state->mutex);
            std::cerr << "exported " << state->spanCount() << ", shut down " << state->shutDown;
          }
        };
        // Made before the first processor, this static is destroyed after the processors are
        // ended, and reports what their end did.
        static Report report;
        auto* processor = new BatchSpanProcessor(std::make_unique<ObservedExporter>(report.state),
                                                 {.scheduleDelay = std::chrono::hours{1}});
        processor->onEnd(makeSpanData("last"));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "exported 1, shut down 1");
}

TEST(BatchSpanProcessor, refuses_a_null_exporter) {
  EXPECT_THROW(BatchSpanProcessor(nullptr), Exception);
}

}  // namespace
}  // namespace vornak::tracing
