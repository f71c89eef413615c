/*
 * Follows finished spans on their way to an OTLP collector. The first tests call makeExportRequest
 * directly and inspect how it groups spans and converts ids, values and text. The later ones send
 * real gRPC calls to a RecordingCollector inside the test process, first through OtlpGrpcExporter
 * alone and then through the processor that makeDefaultSpanProcessor sets up from the environment.
 * Because export calls return after the collector has answered, its recorded requests can be
 * checked right away.
 */
#include <gtest/gtest.h>

#include <grpcpp/grpcpp.h>

#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "tracing/otlp/default_span_processor.hpp"
#include "tracing/otlp/export_request.hpp"
#include "tracing/otlp/otlp_grpc_exporter.hpp"
#include "tracing/otlp/proto/trace_service.grpc.pb.h"
#include "tracing/batch_span_processor.hpp"
#include "tracing/trace_provider.hpp"
#include "test_exporters.hpp"

namespace vornak::tracing::otlp {
namespace {

namespace collector = opentelemetry::proto::collector::trace::v1;
namespace common = opentelemetry::proto::common::v1;
namespace trace = opentelemetry::proto::trace::v1;

// Ids, times, status and attributes keep their defaults. Handing the same resource and scope
// pointers to several spans is what puts them in one group in these tests.
SpanData spanNamed(std::string name, std::shared_ptr<const Resource> resource,
                   std::shared_ptr<const InstrumentationScope> scope) {
  SpanData span;
  span.name = std::move(name);
  span.resource = std::move(resource);
  span.scope = std::move(scope);
  return span;
}

// Gives the names in request order, so one comparison checks both membership and order of a group.
std::vector<std::string> spanNames(const trace::ScopeSpans& scopeSpans) {
  std::vector<std::string> names;
  for (const auto& span : scopeSpans.spans()) names.push_back(span.name());
  return names;
}

TEST(OtlpExportRequest, groups_spans_by_resource_then_scope_in_order_of_first_appearance) {
  auto service = std::make_shared<const Resource>(
      AttributeMap{{"service.name", std::string("kestro")}}, "https://schema/1");
  auto other = std::make_shared<const Resource>(AttributeMap{});
  auto core = std::make_shared<const InstrumentationScope>(
      InstrumentationScope{"vornak.core", "1.2", "https://schema/2"});
  auto user = std::make_shared<const InstrumentationScope>(InstrumentationScope{"user", "", ""});
  // "a" opens service/core, "b" opens a second resource, "c" adds the scope "user" under the
  // first, and "d" returns to service/core behind "a". The scope core therefore appears under both
  // resources, as scopes are grouped within a resource.
  const SpanData spans[] = {spanNamed("a", service, core), spanNamed("b", other, core),
                            spanNamed("c", service, user), spanNamed("d", service, core)};

  const auto request = makeExportRequest(spans);

  // Sizes are asserted before the elements are used, since an index past the end of a repeated
  // field would not be reported as an ordinary test failure.
  ASSERT_EQ(request.resource_spans_size(), 2);
  const auto& first = request.resource_spans(0);
  ASSERT_EQ(first.resource().attributes_size(), 1);
  EXPECT_EQ(first.resource().attributes(0).key(), "service.name");
  EXPECT_EQ(first.resource().attributes(0).value().string_value(), "kestro");
  EXPECT_EQ(first.schema_url(), "https://schema/1");
  ASSERT_EQ(first.scope_spans_size(), 2);
  EXPECT_EQ(first.scope_spans(0).scope().name(), "vornak.core");
  EXPECT_EQ(first.scope_spans(0).scope().version(), "1.2");
  // The scope's schema URL belongs to the scope group, while the resource's own was checked one
  // level up.
  EXPECT_EQ(first.scope_spans(0).schema_url(), "https://schema/2");
  EXPECT_EQ(spanNames(first.scope_spans(0)), (std::vector<std::string>{"a", "d"}));
  EXPECT_EQ(first.scope_spans(1).scope().name(), "user");
  EXPECT_EQ(spanNames(first.scope_spans(1)), std::vector<std::string>{"c"});
  ASSERT_EQ(request.resource_spans(1).scope_spans_size(), 1);
  EXPECT_EQ(spanNames(request.resource_spans(1).scope_spans(0)), std::vector<std::string>{"b"});
}

TEST(OtlpExportRequest, span_carries_ids_times_kind_attributes_events_and_status) {
  const auto span = testing::sampleSpan();
  auto root = spanNamed("root", span.resource, span.scope);
  // Sharing the sample's context makes this a valid span that has neither a parent nor a status.
  root.context = span.context;
  const SpanData spans[] = {span, root};

  const auto request = makeExportRequest(spans);

  const auto& scopeSpans = request.resource_spans(0).scope_spans(0);
  ASSERT_EQ(scopeSpans.spans_size(), 2);
  const auto& out = scopeSpans.spans(0);
  // Ids travel as raw bytes, not as hex text: 16 for a trace id, 8 for a span id.
  EXPECT_EQ(out.trace_id(), std::string("\x0a\xf7\x65\x19\x16\xcd\x43\xdd"
                                        "\x84\x48\xeb\x21\x1c\x80\x31\x9c", 16));
  EXPECT_EQ(out.span_id(), std::string("\xb7\xad\x6b\x71\x69\x20\x33\x31", 8));
  // The explicit length is needed: without it the string would end at the first zero byte and be
  // empty.
  EXPECT_EQ(out.parent_span_id(), std::string("\0\0\0\0\0\0\0\x42", 8));
  EXPECT_EQ(out.kind(), trace::Span::SPAN_KIND_INTERNAL);
  EXPECT_EQ(out.start_time_unix_nano(), 1700000000000000005u);
  // 1500000 ns after the start, so both times are absolute and no duration is sent.
  EXPECT_EQ(out.end_time_unix_nano(), 1700000000001500005u);
  ASSERT_EQ(out.attributes_size(), 3);
  // Index 1 relies on the attributes' order, which is ok, path, x.
  EXPECT_EQ(out.attributes(1).key(), "path");
  EXPECT_EQ(out.attributes(1).value().string_value(), "/dev1/demods/0/rate");
  ASSERT_EQ(out.events_size(), 1);
  EXPECT_EQ(out.events(0).name(), "retry");
  EXPECT_EQ(out.events(0).time_unix_nano(), 1700000000000000005u);
  EXPECT_EQ(out.events(0).attributes(0).value().int_value(), 2);
  EXPECT_EQ(out.status().code(), trace::Status::STATUS_CODE_ERROR);
  EXPECT_EQ(out.status().message(), "timeout");

  // A root span has no parent id at all, and an unset status is left out.
  const auto& rootOut = scopeSpans.spans(1);
  EXPECT_TRUE(rootOut.parent_span_id().empty());
  EXPECT_FALSE(rootOut.has_status());
}

TEST(OtlpExportRequest, attribute_values_take_the_protocol_type_that_holds_them_exactly) {
  // The protocol has one integer type, a signed 64-bit one. 4000000000 exceeds int32_t but fits
  // there, as does 9223372036854775807; the largest uint64_t does not.
  const std::pair<OwnedAttributeValue, std::string> cases[] = {
      {true, "bool_value: true"},
      {int32_t{-3}, "int_value: -3"},
      {int64_t{std::numeric_limits<int64_t>::min()}, "int_value: -9223372036854775808"},
      {uint32_t{4000000000u}, "int_value: 4000000000"},
      {uint64_t{std::numeric_limits<int64_t>::max()}, "int_value: 9223372036854775807"},
      // Beyond the protocol's signed integers: the digits travel as text.
      {std::numeric_limits<uint64_t>::max(), "string_value: \"18446744073709551615\""},
      {0.25, "double_value: 0.25"},
      {std::string("text"), "string_value: \"text\""},
  };
  for (const auto& [value, expected] : cases) {
    // Neither a resource nor a scope is set, yet the span still has to land in a first resource
    // group and a first scope group.
    SpanData span;
    span.attributes = {{"k", value}};
    const SpanData spans[] = {span};
    const auto request = makeExportRequest(spans);
    const auto& attribute = request.resource_spans(0).scope_spans(0).spans(0).attributes(0);
    // The debug string includes the field's name, so this checks which member of the value was
    // chosen as well as its content.
    EXPECT_EQ(attribute.value().ShortDebugString(), expected);
  }
}

TEST(OtlpExportRequest, texts_that_are_not_utf8_have_each_bad_byte_replaced) {
  // U+FFFD in UTF-8. Protobuf string fields must hold valid UTF-8, which span names and attributes
  // need not.
  const std::string replacement = "\xEF\xBF\xBD";
  // Replacement goes byte by byte, not once per broken sequence: the three bytes of a surrogate
  // give three marks, and "\xE2\x82" cut short gives two. Valid sequences of two, three and four
  // bytes pass unchanged. The literal "a\xFF" "b" is split because the hex escape would otherwise
  // take in the b.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80 \xE2\x82\xAC",
       "gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80 \xE2\x82\xAC"},
      {"a\xFF" "b", "a" + replacement + "b"},
      {"\xC0\xAF", replacement + replacement},                    // overlong "/"
      {"\xED\xA0\x80", replacement + replacement + replacement},  // surrogate
      {"\xF4\x90\x80\x80", replacement + replacement + replacement + replacement},  // >U+10FFFF
      {"cut \xC3", "cut " + replacement},
      {"cut \xE2\x82", "cut " + replacement + replacement},
  };
  for (const auto& [text, expected] : cases) {
    SpanData span;
    span.name = text;
    // Names, keys and string values are separate paths into the request, so the same text is sent
    // through each.
    span.attributes = {{text, text}};
    const SpanData spans[] = {span};
    const auto request = makeExportRequest(spans);
    const auto& out = request.resource_spans(0).scope_spans(0).spans(0);
    EXPECT_EQ(out.name(), expected) << text;
    EXPECT_EQ(out.attributes(0).key(), expected) << text;
    EXPECT_EQ(out.attributes(0).value().string_value(), expected) << text;
  }
}

// A collector in the test process that records each request and answers with a given status.
class RecordingCollector final : public collector::TraceService::Service {
public:
  RecordingCollector() {
    grpc::ServerBuilder builder;
    // Port 0 lets the system pick a free port, and gRPC stores the chosen one in port_ when the
    // server starts. endpoint() is therefore usable once the constructor is done.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
    builder.RegisterService(this);
    server_ = builder.BuildAndStart();
  }
  // Shutdown has to come before the members go: they are destroyed in reverse order, so requests_
  // and mutex_ would vanish before server_ while a call might still be using them.
  ~RecordingCollector() override { server_->Shutdown(); }

  // Runs on gRPC's threads, hence the lock. The request is copied because it belongs to the call,
  // and it is recorded whatever the answer, so the count includes calls answered with an error.
  grpc::Status Export(grpc::ServerContext*, const collector::ExportTraceServiceRequest* request,
                      collector::ExportTraceServiceResponse*) override {
    std::lock_guard lock(mutex_);
    requests_.push_back(*request);
    return answer_;
  }

  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
  void answerWith(grpc::Status status) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(status);
  }
  std::vector<collector::ExportTraceServiceRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

private:
  int port_ = 0;
  std::unique_ptr<grpc::Server> server_;
  std::mutex mutex_;
  grpc::Status answer_ = grpc::Status::OK;
  std::vector<collector::ExportTraceServiceRequest> requests_;
};

TEST(OtlpGrpcExporter, delivers_each_batch_as_one_request_and_fails_on_an_error_answer) {
  RecordingCollector collector;
  OtlpGrpcExporter exporter({.endpoint = collector.endpoint()});
  SpanData first, second;
  first.name = "first";
  second.name = "second";
  const SpanData batch[] = {first, second};

  EXPECT_EQ(exporter.exportSpans(batch), ExportResult::success);
  auto requests = collector.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].resource_spans(0).scope_spans(0).spans_size(), 2);

  collector.answerWith(grpc::Status(grpc::StatusCode::UNAVAILABLE, "busy"));
  EXPECT_EQ(exporter.exportSpans(batch), ExportResult::failure);
  // The count rises by exactly one: the failed call did arrive, and it was not repeated within the
  // export although UNAVAILABLE is a status that clients often retry.
  EXPECT_EQ(collector.requests().size(), 2u);

  EXPECT_TRUE(exporter.shutdown());
  EXPECT_EQ(exporter.exportSpans(batch), ExportResult::failure);
  // Still two, so an export after shutdown fails without reaching the collector.
  EXPECT_EQ(collector.requests().size(), 2u);
}

TEST(OtlpGrpcExporter, unreachable_collector_fails_the_export) {
  std::string endpoint;
  {
    RecordingCollector gone;
    // The port was really in use a moment ago and is closed again at the end of this block, which
    // leaves an address with no server behind it.
    endpoint = gone.endpoint();
  }
  OtlpGrpcExporter exporter({.endpoint = endpoint});
  const SpanData spans[] = {SpanData{}};
  EXPECT_EQ(exporter.exportSpans(spans), ExportResult::failure);
}


TEST(DefaultSpanProcessor, batches_for_the_collector_that_the_standard_variables_name) {
  RecordingCollector collector;
  ::setenv("OTEL_EXPORTER_OTLP_TRACES_ENDPOINT", ("http://" + collector.endpoint() + "/").c_str(), 1);
  // The variable is read during this call, so it can be unset straight afterwards and does not
  // leak into other tests. Its value has a scheme and a trailing slash, unlike the plain host and
  // port given to the exporter above.
  auto processor = makeDefaultSpanProcessor();
  ::unsetenv("OTEL_EXPORTER_OTLP_TRACES_ENDPOINT");
  // The options are reachable only through the concrete type; the cast also proves that spans are
  // batched.
  auto* batch = dynamic_cast<BatchSpanProcessor*>(processor.get());
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(batch->options().maxQueueSize, BatchSpanProcessorOptions{}.maxQueueSize);
  EXPECT_EQ(batch->options().scheduleDelay, BatchSpanProcessorOptions{}.scheduleDelay);
  SpanData span;
  span.name = "qvDAQServer.connectDevice()";
  processor->onEnd(span);
  // With the default delay of 5 seconds the single span would still be waiting in the queue; the
  // flush sends it now.
  EXPECT_TRUE(processor->forceFlush());
  const auto requests = collector.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].resource_spans(0).scope_spans(0).spans(0).name(), "qvDAQServer.connectDevice()");
  EXPECT_TRUE(processor->shutdown());
}

}  // namespace
}  // namespace vornak::tracing::otlp
