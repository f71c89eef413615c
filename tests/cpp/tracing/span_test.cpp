/*
 * Exercises spans from start to export, along with the context that decides their parent. A Tracer
 * starts a span, taking its parent from an explicit valid context or else from the span active on
 * the current thread. Attaching a context returns a token, and detaching or destroying that token
 * makes the earlier context current again. When a span ends, the provider's RecordingProcessor
 * puts its data into a log shared with the test, so the log lists spans in the order of their
 * ending.
 */
#include <gtest/gtest.h>

#include <thread>

#include "foundation/Exception.hpp"
#include "test_exporters.hpp"
#include "tracing/context.hpp"
#include "tracing/tracer.hpp"
#include "tracing/tracer_provider.hpp"

namespace vornak::tracing {
namespace {

using testing::RecordingProcessor;

// The members build on one another in declaration order: the log goes into the processor, the
// provider owns that, and the tracer comes from the provider. Each test gets a new fixture and so
// an empty log.
class SpanTest : public ::testing::Test {
protected:
  std::shared_ptr<RecordingProcessor::Log> log = std::make_shared<RecordingProcessor::Log>();
  TracerProvider provider{std::make_unique<RecordingProcessor>(log),
                          Resource({{"service.name", std::string("test")}})};
  std::shared_ptr<Tracer> tracer = provider.getTracer("unit", "1.2");

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. The check for
  // empty then keeps front() from being called on an empty vector.
  SpanData onlySpan() {
    auto spans = log->snapshot();
    EXPECT_EQ(spans.size(), 1u);
    return spans.empty() ? SpanData{} : spans.front();
  }
};

TEST_F(SpanTest, span_started_while_another_is_active_becomes_its_child_in_the_same_trace) {
  auto outer = tracer->startSpan("outer");
  std::shared_ptr<Span> inner;
  {
    // The token lives until the end of this block, so "inner" starts under "outer" while "after"
    // starts with no active span and opens a trace of its own.
    auto token = attachContext(currentContext().withActiveSpan(outer));
    inner = tracer->startSpan("inner");
  }
  auto sibling = tracer->startSpan("after");

  EXPECT_EQ(inner->context().traceId, outer->context().traceId);
  EXPECT_NE(inner->context().spanId, outer->context().spanId);
  EXPECT_NE(sibling->context().traceId, outer->context().traceId);

  inner->end();
  outer->end();
  sibling->end();
  auto spans = log->snapshot();
  ASSERT_EQ(spans.size(), 3u);
  // The order is that of the end() calls, not of the starts: inner, outer, after.
  EXPECT_EQ(spans[0].name, "inner");
  EXPECT_EQ(spans[0].parentSpanId, outer->context().spanId);
  EXPECT_FALSE(spans[1].parentSpanId.isValid());
  EXPECT_FALSE(spans[2].parentSpanId.isValid());
}

TEST_F(SpanTest, explicit_parent_wins_over_the_active_span_and_an_invalid_one_does_not) {
  auto active = tracer->startSpan("active");
  // Started before anything is attached, so it has its own trace. As a child of "active" it would
  // share that trace, and the comparisons of trace ids below could not tell the two parents apart.
  auto chosen = tracer->startSpan("chosen");
  auto token = attachContext(currentContext().withActiveSpan(active));

  auto explicitChild = tracer->startSpan("a", {}, {chosen->context()});
  // An invalid context counts as no parent given, so the active span is used and no new trace
  // begins.
  auto invalidParent = tracer->startSpan("b", {}, {SpanContext{}});

  EXPECT_EQ(explicitChild->context().traceId, chosen->context().traceId);
  EXPECT_EQ(invalidParent->context().traceId, active->context().traceId);
  explicitChild->end();
  invalidParent->end();
  auto spans = log->snapshot();
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].parentSpanId, chosen->context().spanId);
  EXPECT_EQ(spans[1].parentSpanId, active->context().spanId);
}

TEST_F(SpanTest, ended_span_carries_attributes_events_status_scope_and_resource) {
  // The key "int" appears twice on purpose: the later value wins, and the ended span holds 8.
  const AttributeView startAttributes[] = {{"text", "v"}, {"int", 7}, {"int", 8}};
  auto span = tracer->startSpan("op", startAttributes);
  span->setAttribute("flag", true);
  span->setAttribute("big", int64_t{1} << 40);
  span->setAttribute("ratio", 0.25);
  const AttributeView eventAttributes[] = {{"k", uint64_t{3}}};
  span->addEvent("plain");
  span->addEvent("with", eventAttributes);
  span->setStatus(StatusCode::error, "broke");
  span->end();

  auto data = onlySpan();
  EXPECT_EQ(data.name, "op");
  EXPECT_TRUE(data.context.isValid());
  // Equality is allowed, as both times may fall on the same clock tick.
  EXPECT_LE(data.startTime, data.endTime);
  EXPECT_EQ(data.attributes, (AttributeMap{{"text", std::string("v")},
                                           {"int", int32_t{8}},
                                           {"flag", true},
                                           {"big", int64_t{1} << 40},
                                           {"ratio", 0.25}}));
  ASSERT_EQ(data.events.size(), 2u);
  EXPECT_EQ(data.events[0].name, "plain");
  EXPECT_TRUE(data.events[0].attributes.empty());
  EXPECT_EQ(data.events[1].attributes, (AttributeMap{{"k", uint64_t{3}}}));
  EXPECT_EQ(data.status, StatusCode::error);
  EXPECT_EQ(data.statusDescription, "broke");
  ASSERT_TRUE(data.scope && data.resource);
  EXPECT_EQ(data.scope->name, "unit");
  EXPECT_EQ(data.scope->version, "1.2");
  EXPECT_EQ(data.resource->attributes().at("service.name"), OwnedAttributeValue("test"));
}

TEST_F(SpanTest, status_description_is_kept_only_for_errors) {
  struct Case {
    StatusCode code;
    const char* expected;
  };
  for (auto [code, expected] : {Case{StatusCode::ok, ""}, Case{StatusCode::unset, ""},
                                Case{StatusCode::error, "why"}}) {
    // onlySpan() expects exactly one span, so the previous case's span has to go first.
    log->spans.clear();
    auto span = tracer->startSpan("s");
    span->setStatus(code, "why");
    span->end();
    auto data = onlySpan();
    EXPECT_EQ(data.status, code);
    EXPECT_EQ(data.statusDescription, expected);
  }
}

TEST_F(SpanTest, span_is_exported_once_and_ignores_recording_after_end) {
  auto span = tracer->startSpan("once");
  EXPECT_TRUE(span->isRecording());
  span->end();
  span->setAttribute("late", 1);
  span->addEvent("late");
  span->setStatus(StatusCode::error, "late");
  span->end();
  EXPECT_FALSE(span->isRecording());
  // Dropping the last owner ends a span that is still open. This one has already ended twice by
  // call, and the log must still hold it once.
  span.reset();

  auto data = onlySpan();
  EXPECT_TRUE(data.attributes.empty());
  EXPECT_TRUE(data.events.empty());
  EXPECT_EQ(data.status, StatusCode::unset);
}

TEST_F(SpanTest, span_released_without_end_is_ended_by_its_last_owner) {
  // The returned pointer is a temporary that dies at the end of this statement, which releases the
  // sole owner.
  tracer->startSpan("dropped");
  EXPECT_EQ(onlySpan().name, "dropped");
}

TEST_F(SpanTest, current_span_is_the_invalid_span_when_none_is_active) {
  // The invalid span is a real object, not null, so callers may record on it and end it without a
  // check; nothing reaches the log.
  EXPECT_EQ(currentSpan(), Span::invalid());
  EXPECT_FALSE(Span::invalid()->isRecording());
  EXPECT_FALSE(Span::invalid()->context().isValid());
  Span::invalid()->setAttribute("k", 1);
  Span::invalid()->end();
  EXPECT_TRUE(log->snapshot().empty());

  auto span = tracer->startSpan("s");
  auto token = attachContext(currentContext().withActiveSpan(span));
  EXPECT_EQ(currentSpan(), span);
}

TEST_F(SpanTest, detaching_a_token_restores_the_context_before_it_even_out_of_order) {
  auto a = tracer->startSpan("a");
  auto b = tracer->startSpan("b");
  auto c = tracer->startSpan("c");
  auto tokenA = attachContext(currentContext().withActiveSpan(a));
  auto tokenB = attachContext(currentContext().withActiveSpan(b));
  auto tokenC = attachContext(currentContext().withActiveSpan(c));

  tokenC.detach();
  EXPECT_EQ(currentSpan(), b);
  // The token below the top goes back to the state before a was attached, which had no active
  // span, and not to b.
  tokenA.detach();  // takes b along, as it was attached on top of a
  EXPECT_EQ(currentSpan(), Span::invalid());
  // b's context is already gone, so this late detach must change nothing.
  tokenB.detach();
  EXPECT_EQ(currentSpan(), Span::invalid());
}

TEST_F(SpanTest, context_is_per_thread_and_a_foreign_token_detaches_nothing) {
  auto span = tracer->startSpan("main");
  auto token = attachContext(currentContext().withActiveSpan(span));
  std::shared_ptr<Span> seenByOther;
  // Declared outside the thread so that the token outlives it and can be detached on the wrong
  // thread.
  ContextToken otherToken;
  std::thread([&] {
    seenByOther = currentSpan();
    otherToken = attachContext(currentContext().withActiveSpan(tracer->startSpan("other")));
  }).join();

  // The new thread began without an active span, although the main thread had one attached at that
  // time.
  EXPECT_EQ(seenByOther, Span::invalid());
  otherToken.detach();
  EXPECT_EQ(currentSpan(), span);
}

TEST_F(SpanTest, provider_hands_out_one_tracer_per_name_and_version) {
  EXPECT_EQ(provider.getTracer("unit", "1.2"), tracer);
  // Leaving out the version is a different key from "1.2", even with the same name.
  EXPECT_NE(provider.getTracer("unit"), tracer);
  EXPECT_NE(provider.getTracer("other", "1.2"), tracer);
}

TEST(TracerProvider, refuses_a_null_processor) {
  EXPECT_THROW(TracerProvider(nullptr, Resource({})), Exception);
}

TEST(SpanIds, print_as_lower_case_hex_and_are_random_and_valid) {
  SpanId id;
  id.bytes = {0x00, 0x01, 0xab, 0xcd, 0xef, 0x10, 0x99, 0xff};
  // Each byte gives two digits, so leading zeros are kept: 0x00, 0x01 print as "0001".
  EXPECT_EQ(id.toHex(), "0001abcdef1099ff");
  EXPECT_FALSE(SpanId{}.isValid());
  EXPECT_EQ(TraceId{}.toHex(), std::string(32, '0'));
  auto first = makeTraceId();
  EXPECT_TRUE(first.isValid());
  // Two random 16-byte ids are practically certain to differ.
  EXPECT_NE(first, makeTraceId());
  EXPECT_TRUE(makeSpanId().isValid());
}

}  // namespace
}  // namespace vornak::tracing
