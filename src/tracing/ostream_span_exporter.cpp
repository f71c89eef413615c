/*
 * Turns spans into readable text and passes it to a sink held as two functions, write_ and flush_,
 * which the constructors bind to a stream or a shared buffer. exportSpans formats a whole batch
 * through writeSpanText and hands it over in one call. After shutdown exports fail, while
 * forceFlush still calls flush_.
 */
#include "tracing/ostream_span_exporter.hpp"

#include <ctime>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <utility>

#include "foundation/Exception.hpp"

namespace vornak::tracing {
namespace {

// UTC with nanoseconds, e.g. 2024-05-01T12:00:00.123456789Z.
void writeTime(std::ostream& os, SystemTime time) {
  using namespace std::chrono;
  const auto sinceEpoch = duration_cast<nanoseconds>(time.time_since_epoch());
  // floor rounds down even before the epoch, so the remainder is never negative: -1 ns gives
  // second -1 and 999999999 ns, where truncation would give second 0 and -1.
  auto secs = floor<seconds>(sinceEpoch);
  const auto nanos = (sinceEpoch - secs).count();
  const std::time_t t = secs.count();
  std::tm utc{};
  gmtime_r(&t, &utc);
  // The zero fill pads the fraction to nine digits, so 5 ns prints as .000000005. Unlike the
  // width, a fill stays set on the stream, so the old one is put back below.
  const auto fill = os.fill('0');
  os << std::put_time(&utc, "%Y-%m-%dT%H:%M:%S") << '.' << std::setw(9) << nanos << 'Z';
  os.fill(fill);
}

void writeAttributes(std::ostream& os, const AttributeMap& attributes, std::string_view indent) {
  for (const auto& [key, value] : attributes) {
    os << indent << key << ": ";
    writeAttributeValue(os, value);
    os << '\n';
  }
}

}  // namespace

void writeSpanText(std::ostream& os, const SpanData& span) {
  using std::chrono::duration_cast;
  using std::chrono::nanoseconds;
  os << "{\n";
  os << "  name          : " << span.name << '\n';
  os << "  trace_id      : " << span.context.traceId.toHex() << '\n';
  os << "  span_id       : " << span.context.spanId.toHex() << '\n';
  os << "  parent_span_id: " << span.parentSpanId.toHex() << '\n';
  os << "  start         : ";
  writeTime(os, span.startTime);
  os << '\n';
  os << "  duration_ns   : " << duration_cast<nanoseconds>(span.endTime - span.startTime).count()
     << '\n';
  os << "  status        : " << toString(span.status) << '\n';
  if (!span.statusDescription.empty()) {
    os << "  description   : " << span.statusDescription << '\n';
  }
  os << "  attributes    :\n";
  writeAttributes(os, span.attributes, "    ");
  os << "  events        :\n";
  for (const auto& event : span.events) {
    os << "    {\n";
    os << "      name      : " << event.name << '\n';
    os << "      timestamp : ";
    writeTime(os, event.time);
    os << '\n';
    os << "      attributes:\n";
    writeAttributes(os, event.attributes, "        ");
    os << "    }\n";
  }
  if (span.scope) {
    os << "  scope         : " << span.scope->name;
    if (!span.scope->version.empty()) {
      os << ' ' << span.scope->version;
    }
    os << '\n';
  }
  os << "  resource      :\n";
  // The heading above is printed even without a resource, whereas the scope line is left out when
  // there is no scope.
  if (span.resource) {
    writeAttributes(os, span.resource->attributes(), "    ");
  }
  os << "}\n";
}

OstreamSpanExporter::OstreamSpanExporter(std::ostream& out)
    : write_([&out](std::string_view text) { out.write(text.data(), text.size()); }),
      flush_([&out] { out.flush(); }) {}

// The lambda holds its own reference to the buffer, keeping it alive as long as the exporter.
// Nothing calls write_ before the null check in the body, so a null buffer is never dereferenced.
OstreamSpanExporter::OstreamSpanExporter(std::shared_ptr<SpanTextBuffer> buffer)
    : write_([buffer](std::string_view text) { buffer->append(text); }), flush_([] {}) {
  if (!buffer) {
    QV_THROW(Exception("A span text exporter needs a buffer"));
  }
}

ExportResult OstreamSpanExporter::exportSpans(std::span<const SpanData> spans) {
  if (shutDown_) {
    return ExportResult::failure;
  }
  // Formatted first, so that a shared buffer is locked once per batch.
  std::ostringstream text;
  for (const auto& span : spans) {
    writeSpanText(text, span);
  }
  // view() refers to the stream's own storage and is valid only while `text` lives and is
  // unchanged, so write_ must not keep it.
  write_(text.view());
  return ExportResult::success;
}

bool OstreamSpanExporter::forceFlush() {
  flush_();
  return true;
}

bool OstreamSpanExporter::shutdown() {
  flush_();
  shutDown_ = true;
  return true;
}

}  // namespace vornak::tracing
