/*
 * Checks what the stream and in-memory exporters leave in their sinks: the exact text of a span,
 * the text of single attribute values, and the kept spans. The text buffer and the in-memory data
 * are shared with the test, which reads and clears them without going through the exporter. After
 * a shutdown both exporters answer failure and add nothing to their sink.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "foundation/Exception.hpp"
#include "tracing/in_memory_span_exporter.hpp"
#include "tracing/ostream_span_exporter.hpp"
#include "test_exporters.hpp"

namespace vornak::tracing {
namespace {

using testing::sampleSpan;

// The whole text is compared, so indentation, column widths and the order of fields are all fixed
// by this test. The fraction in the start time has nine digits, so 5 ns prints as .000000005, and
// the duration is in nanoseconds: 1500000 is 1.5 ms.
TEST(OstreamSpanExporter, text_shows_name_ids_parent_times_status_attributes_events_and_resource) {
  std::ostringstream out;
  OstreamSpanExporter exporter(out);
  const SpanData spans[] = {sampleSpan()};
  EXPECT_EQ(exporter.exportSpans(spans), ExportResult::success);

  EXPECT_EQ(out.str(),
            "{\n"
            "  name          : qvDAQServer.getInt()\n"
            "  trace_id      : 0af7651916cd43dd8448eb211c80319c\n"
            "  span_id       : b7ad6b7169203331\n"
            "  parent_span_id: 0000000000000042\n"
            "  start         : 2023-11-14T22:13:20.000000005Z\n"
            "  duration_ns   : 1500000\n"
            "  status        : Error\n"
            "  description   : timeout\n"
            "  attributes    :\n"
            "    ok: false\n"
            "    path: /dev1/demods/0/rate\n"
            "    x: 0.1\n"
            "  events        :\n"
            "    {\n"
            "      name      : retry\n"
            "      timestamp : 2023-11-14T22:13:20.000000005Z\n"
            "      attributes:\n"
            "        attempt: 2\n"
            "    }\n"
            "  scope         : vornak.core\n"
            "  resource      :\n"
            "    service.name: kestro\n"
            "}\n");
}

TEST(OstreamSpanExporter, buffer_collects_batches_until_cleared_and_refuses_after_shutdown) {
  auto buffer = std::make_shared<SpanTextBuffer>();
  OstreamSpanExporter exporter(buffer);
  auto first = sampleSpan();
  auto second = sampleSpan();
  second.name = "second";
  const SpanData batch1[] = {first};
  const SpanData batch2[] = {second};

  exporter.exportSpans(batch1);
  // Clearing between the exports means that only the second span's text may remain. The first
  // span's name must then stay absent, also after the refused export below.
  buffer->clear();
  exporter.exportSpans(batch2);
  EXPECT_EQ(buffer->read().find("qvDAQServer.getInt()"), std::string::npos);
  EXPECT_NE(buffer->read().find("name          : second\n"), std::string::npos);

  exporter.shutdown();
  EXPECT_EQ(exporter.exportSpans(batch1), ExportResult::failure);
  EXPECT_EQ(buffer->read().find("qvDAQServer.getInt()"), std::string::npos);
}

TEST(OstreamSpanExporter, refuses_a_null_buffer) {
  EXPECT_THROW(OstreamSpanExporter(std::shared_ptr<SpanTextBuffer>()), Exception);
}

TEST(AttributeValue, values_print_in_a_form_that_reads_back) {
  struct Case {
    OwnedAttributeValue value;
    const char* text;
  };
  // The largest uint64_t would print as -1 if it passed through a signed type. 0.1 has to come out
  // in its short form, not with 17 digits, and text is written without quotes.
  for (const auto& [value, text] :
       {Case{true, "true"}, Case{int32_t{-3}, "-3"}, Case{uint64_t{18446744073709551615u},
                                                          "18446744073709551615"},
        Case{0.1, "0.1"}, Case{1e300, "1e+300"}, Case{std::string("a b"), "a b"}}) {
    std::ostringstream out;
    writeAttributeValue(out, value);
    EXPECT_EQ(out.str(), text);
  }
}

TEST(InMemorySpanExporter, keeps_exported_spans_in_shared_data_until_cleared) {
  InMemorySpanExporter exporter;
  // Taken before any export, this handle still sees the spans that arrive later, so it refers to
  // the exporter's live data and is not a snapshot.
  auto data = exporter.data();
  const SpanData spans[] = {sampleSpan(), sampleSpan()};
  EXPECT_EQ(exporter.exportSpans(spans), ExportResult::success);
  EXPECT_EQ(data->spans().size(), 2u);
  data->clear();
  EXPECT_TRUE(data->spans().empty());
  exporter.shutdown();
  EXPECT_EQ(exporter.exportSpans(spans), ExportResult::failure);
  EXPECT_TRUE(data->spans().empty());
}

}  // namespace
}  // namespace vornak::tracing
