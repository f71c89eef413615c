/*
 * Checks the process-wide trace provider, the resources attached to spans, and scoped spans, by
 * ending real spans and looking at what reaches an in-memory sink. Each fixture test configures
 * the shared provider with a fresh processor and sink, ends spans by leaving their scopes, and
 * then flushes, shuts down or reconfigures to make them arrive. Since the provider outlives each
 * test, teardown disables it, and the test of the unconfigured state needs a process of its own.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "build_info.hpp"
#include "foundation/Exception.hpp"
#include "tracing/batch_span_processor.hpp"
#include "tracing/in_memory_span_exporter.hpp"
#include "tracing/scoped_span.hpp"
#include "tracing/trace_provider.hpp"
#include "tracing/tracer.hpp"

namespace vornak::tracing {
namespace {

// Spans only leave the processor on forceFlush (or shutdown), so tests see exactly what they
// flushed.
std::unique_ptr<SpanProcessor> holdingProcessor(const std::shared_ptr<InMemorySpanData>& data) {
  // The one-hour delay is far longer than any test here, so the timed export cannot fire midway
  // and make an emptiness check depend on timing.
  return std::make_unique<BatchSpanProcessor>(std::make_unique<InMemorySpanExporter>(data),
                                              BatchSpanProcessorOptions{
                                                  .scheduleDelay = std::chrono::hours{1}});
}

std::vector<std::string> names(const std::vector<SpanData>& spans) {
  std::vector<std::string> result;
  for (const auto& span : spans) result.push_back(span.name);
  return result;
}

TEST(DefaultKestroResource, names_the_service_its_namespace_release_and_commit) {
  const auto& resource = getDefaultKestroResource();
  const std::string fullVersion = build::version;
  // Cuts the last dotted part off the full version, so "1.2.345" would give "1.2". The later count
  // of exactly one dot therefore requires a three-part build version.
  const std::string release = fullVersion.substr(0, fullVersion.rfind('.'));
  EXPECT_EQ(resource, (AttributeMap{{"service.name", std::string("kestro")},
                                    {"service.namespace", std::string("vornak")},
                                    {"service.version", release},
                                    {"service.commitHash", std::string(build::commitHash)}}));
  EXPECT_EQ(std::count(release.begin(), release.end(), '.'), 1);
  // Equal addresses show that repeated calls hand out one object, not a rebuilt copy.
  EXPECT_EQ(&getDefaultKestroResource(), &resource);
}

TEST(Resource, create_adds_the_sdk_attributes_and_a_service_name_unless_the_caller_has_them) {
  using Text = std::string;
  const auto made = Resource::create({{"service.name", Text("x")}, {"k", int64_t{1}}});
  EXPECT_EQ(made.attributes(), (AttributeMap{{"k", int64_t{1}},
                                             {"service.name", Text("x")},
                                             {"telemetry.sdk.language", Text("cpp")},
                                             {"telemetry.sdk.name", Text("vornak")},
                                             {"telemetry.sdk.version", Text(build::version)}}));
  // The opposite case: the caller's SDK name wins over the built-in one, and the absent service
  // name is filled with a placeholder.
  const auto bare = Resource::create({{"telemetry.sdk.name", Text("mine")}});
  EXPECT_EQ(bare.attributes().at("service.name"), OwnedAttributeValue(Text("unknown_service")));
  EXPECT_EQ(bare.attributes().at("telemetry.sdk.name"), OwnedAttributeValue(Text("mine")));
}

// Runs in a freshly started copy of the test program, the only way to see the provider before
// anything configured it.
TEST(TraceProviderUnconfigured, records_nothing_and_survives_enable_flush_and_shutdown) {
  // This style starts the binary again instead of only forking, so the child does not inherit a
  // provider configured by earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A failed expectation inside the child would not reach the parent, so the child gathers its
  // checks in a flag and reports them through the exit code and stderr. Both must match.
  EXPECT_EXIT(
      {
        auto& provider = TraceProvider::getInstance();
        bool ok = !provider.isEnabled() && !provider.getProvider();
        {
          ScopedSpan span("vornak.core", "before");
          ok = ok && !span.span();
        }
        provider.forceFlush();
        provider.shutdown();
        provider.enable();
        {
          ScopedSpan span("vornak.core", "enabled without provider", {{"k", 1}});
          ok = ok && provider.isEnabled() && !span.span() && currentSpan() == Span::invalid();
        }
        provider.forceFlush();
        provider.shutdown();
        provider.disable();
        std::cerr << (ok ? "all as expected" : "unexpected state");
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "all as expected");
}

class TraceProviderTest : public ::testing::Test {
protected:
  TraceProvider& provider = TraceProvider::getInstance();
  // GoogleTest builds a new fixture object for each test, so spans from one test cannot show up in
  // the next one's sink.
  std::shared_ptr<InMemorySpanData> exported = std::make_shared<InMemorySpanData>();

  void SetUp() override {
    // Configuring also enables tracing, which matters because the previous test's teardown left it
    // disabled.
    provider.configure(holdingProcessor(exported), getDefaultKestroResource());
  }
  void TearDown() override { provider.disable(); }

  // Flushes the underlying provider directly, because the flush on the singleton does nothing
  // while tracing is disabled. An empty result then means that nothing was recorded, not that
  // nothing was flushed.
  std::vector<SpanData> flushed() {
    provider.getProvider()->forceFlush();
    return exported->spans();
  }
};

TEST_F(TraceProviderTest, scoped_span_is_exported_with_its_attributes_and_the_default_resource) {
  EXPECT_TRUE(provider.isEnabled());
  {
    ScopedSpan span("vornak.core", "qvDAQServer.connectDevice()",
                    {{"device", "dev1234"}, {"index", int64_t{2}}, {"fast", true}});
    EXPECT_TRUE(span.span());
  }
  auto spans = flushed();
  ASSERT_EQ(names(spans), std::vector<std::string>{"qvDAQServer.connectDevice()"});
  EXPECT_EQ(spans[0].scope->name, "vornak.core");
  EXPECT_EQ(spans[0].attributes, (AttributeMap{{"device", std::string("dev1234")},
                                               {"index", int64_t{2}},
                                               {"fast", true}}));
  EXPECT_EQ(spans[0].resource->attributes(), getDefaultKestroResource());
}

TEST_F(TraceProviderTest, nested_scoped_span_is_a_child_and_the_outer_is_active_again_after) {
  {
    ScopedSpan outer("vornak.core", "outer");
    {
      ScopedSpan inner("vornak.core", "inner");
      EXPECT_EQ(currentSpan(), inner.span());
    }
    EXPECT_EQ(currentSpan(), outer.span());
  }
  EXPECT_EQ(currentSpan(), Span::invalid());

  auto spans = flushed();
  // Spans are queued as they end, so the inner one comes first: index 0 is the child and index 1
  // its parent.
  ASSERT_EQ(names(spans), (std::vector<std::string>{"inner", "outer"}));
  EXPECT_EQ(spans[0].parentSpanId, spans[1].context.spanId);
  EXPECT_EQ(spans[0].context.traceId, spans[1].context.traceId);
  // With no active span around it, the outer span starts a trace and has no valid parent.
  EXPECT_FALSE(spans[1].parentSpanId.isValid());
}

TEST_F(TraceProviderTest, disabled_tracing_records_nothing_and_enable_resumes_the_same_provider) {
  const auto configured = provider.getProvider();
  provider.disable();
  {
    ScopedSpan span("vornak.core", "while disabled");
    EXPECT_FALSE(span.span());
  }
  EXPECT_TRUE(flushed().empty());

  provider.enable();
  { ScopedSpan span("vornak.core", "enabled again"); }
  EXPECT_EQ(provider.getProvider(), configured);
  EXPECT_EQ(names(flushed()), std::vector<std::string>{"enabled again"});
}

TEST_F(TraceProviderTest, flush_and_shutdown_do_nothing_while_disabled) {
  { ScopedSpan span("vornak.core", "queued"); }
  provider.disable();
  provider.forceFlush();
  provider.shutdown();
  // Had either call got through, the queued span would already be in the sink.
  EXPECT_TRUE(exported->spans().empty());

  provider.enable();
  provider.forceFlush();
  // The span survived the disabled phase in the queue, which also shows that the ignored shutdown
  // did not close the processor.
  EXPECT_EQ(names(exported->spans()), std::vector<std::string>{"queued"});
}

TEST_F(TraceProviderTest, shutdown_exports_the_queue_stays_enabled_and_drops_later_spans) {
  { ScopedSpan span("vornak.core", "before shutdown"); }
  provider.shutdown();
  EXPECT_TRUE(provider.isEnabled());
  { ScopedSpan span("vornak.core", "after shutdown"); }
  provider.forceFlush();
  EXPECT_EQ(names(exported->spans()), std::vector<std::string>{"before shutdown"});
}

TEST_F(TraceProviderTest, reconfiguring_sends_queued_spans_to_the_old_exporter_and_new_to_the_new) {
  { ScopedSpan span("vornak.core", "old"); }
  auto newer = std::make_shared<InMemorySpanData>();
  provider.configure(holdingProcessor(newer), {{"service.name", std::string("other")}});
  // No flush comes before this check: replacing the provider is what drains the old queue.
  EXPECT_EQ(names(exported->spans()), std::vector<std::string>{"old"});

  { ScopedSpan span("vornak.core", "new"); }
  provider.forceFlush();
  ASSERT_EQ(names(newer->spans()), std::vector<std::string>{"new"});
  // The given attributes are used as they are, with no default or SDK attributes merged in.
  EXPECT_EQ(newer->spans()[0].resource->attributes(),
            (AttributeMap{{"service.name", std::string("other")}}));
}

TEST_F(TraceProviderTest, configure_without_a_processor_throws_and_keeps_the_previous_provider) {
  const auto configured = provider.getProvider();
  // Disabled first, so the last check can tell that a failed configure does not switch tracing on.
  provider.disable();
  EXPECT_THROW(provider.configure(nullptr, {}), Exception);
  EXPECT_EQ(provider.getProvider(), configured);
  EXPECT_FALSE(provider.isEnabled());
}

}  // namespace
}  // namespace vornak::tracing
