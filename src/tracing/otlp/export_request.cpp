/*
 * Converts a batch of spans into one protobuf request. makeExportRequest finds or creates the
 * resource group and then the scope group of each span, and fillSpan writes the span into it. All
 * text taken from spans passes through setText, which repairs bad UTF-8, and attribute values go
 * through setValue, which maps each type to a protocol field.
 */
#include "tracing/otlp/export_request.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "utils/text/utf8.hpp"

namespace vornak::tracing::otlp {
namespace {

namespace common = opentelemetry::proto::common::v1;
namespace trace = opentelemetry::proto::trace::v1;

// Scans for the first bad byte, then copies the good text in one go or rebuilds it from there.
// "a", the byte FF and "b" become "a", the three-byte replacement character and "b". Each bad byte
// is replaced separately, so the loop moves on by at least one byte and ends.
void setText(std::string* field, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto n = wellFormedUtf8Length(text.substr(i));
    if (n == 0) {
      break;
    }
    i += n;
  }
  if (i == text.size()) {
    field->assign(text);
    return;
  }
  field->assign(text.substr(0, i));
  while (i < text.size()) {
    const auto n = wellFormedUtf8Length(text.substr(i));
    if (n == 0) {
      field->append("\xEF\xBF\xBD");  // U+FFFD, the replacement character
      ++i;
    } else {
      field->append(text.substr(i, n));
      i += n;
    }
  }
}

void setValue(common::AnyValue* out, const OwnedAttributeValue& value) {
  std::visit(
      [out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          out->set_bool_value(v);
        } else if constexpr (std::is_same_v<T, double>) {
          out->set_double_value(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          setText(out->mutable_string_value(), v);
        } else if constexpr (std::is_same_v<T, uint64_t>) {
          // The protocol's integers are signed; a larger value keeps its digits as text rather
          // than turning negative.
          if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            // 9223372036854775807 is the largest value sent as an integer; 9223372036854775808 is
            // sent as text.
            out->set_int_value(static_cast<int64_t>(v));
          } else {
            out->set_string_value(std::to_string(v));
          }
        } else {
          out->set_int_value(v);
        }
      },
      value);
}

void addAttributes(google::protobuf::RepeatedPtrField<common::KeyValue>* out,
                   const AttributeMap& attributes) {
  out->Reserve(static_cast<int>(attributes.size()));
  for (const auto& [key, value] : attributes) {
    auto* entry = out->Add();
    setText(entry->mutable_key(), key);
    setValue(entry->mutable_value(), value);
  }
}

uint64_t unixNanos(SystemTime time) {
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  // The protocol field is unsigned, so a time before the epoch becomes 0; a plain cast would turn
  // -1 ns into a huge time in the far future.
  return nanos > 0 ? static_cast<uint64_t>(nanos) : 0;
}

template <std::size_t N>
void setId(std::string* field, const SpanIdBytes<N>& id) {
  // The raw N bytes are sent, not the hex text that the text exporter prints.
  field->assign(reinterpret_cast<const char*>(id.bytes.data()), N);
}

trace::Status::StatusCode toProto(StatusCode code) {
  switch (code) {
    case StatusCode::ok:
      return trace::Status::STATUS_CODE_OK;
    case StatusCode::error:
      return trace::Status::STATUS_CODE_ERROR;
    case StatusCode::unset:
      break;
  }
  // Reached by unset and by any value outside the enumerators.
  return trace::Status::STATUS_CODE_UNSET;
}

void fillSpan(trace::Span* out, const SpanData& span) {
  setId(out->mutable_trace_id(), span.context.traceId);
  setId(out->mutable_span_id(), span.context.spanId);
  // A root span leaves the parent field empty rather than sending an all-zero id.
  if (span.parentSpanId.isValid()) {
    setId(out->mutable_parent_span_id(), span.parentSpanId);
  }
  setText(out->mutable_name(), span.name);
  out->set_kind(trace::Span::SPAN_KIND_INTERNAL);
  out->set_start_time_unix_nano(unixNanos(span.startTime));
  out->set_end_time_unix_nano(unixNanos(span.endTime));
  addAttributes(out->mutable_attributes(), span.attributes);
  for (const auto& event : span.events) {
    auto* e = out->add_events();
    e->set_time_unix_nano(unixNanos(event.time));
    setText(e->mutable_name(), event.name);
    addAttributes(e->mutable_attributes(), event.attributes);
  }
  // The description travels inside the status, so it is not sent while the status is unset.
  if (span.status != StatusCode::unset) {
    auto* status = out->mutable_status();
    status->set_code(toProto(span.status));
    setText(status->mutable_message(), span.statusDescription);
  }
}

// Index of the entry of `keys` equal to `key`, appended when missing. Batches carry one or two
// resources and a few scopes, so a scan is all it takes.
template <typename Key>
std::size_t groupIndex(std::vector<Key>& keys, const Key& key, bool& added) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) {
      added = false;
      return i;
    }
  }
  keys.push_back(key);
  added = true;
  return keys.size() - 1;
}

}  // namespace

ExportTraceServiceRequest makeExportRequest(std::span<const SpanData> spans) {
  ExportTraceServiceRequest request;
  // Groups are told apart by address, not content: two equal resources in separate objects form
  // two groups. Null is a key like any other, so spans without a resource share one group.
  std::vector<const Resource*> resources;
  // Index r means the same resource in `resources`, in `scopes` and in the request, so all three
  // must grow together. Spans (R1,S1), (R2,S1), (R1,S2), (R1,S1) give R1 the scopes S1 with spans
  // 1 and 4 and S2 with span 3, while R2 gets an S1 of its own with span 2.
  std::vector<std::vector<const InstrumentationScope*>> scopes;
  for (const auto& span : spans) {
    bool added = false;
    const auto r = groupIndex(resources, span.resource.get(), added);
    if (added) {
      auto* resourceSpans = request.add_resource_spans();
      if (span.resource) {
        addAttributes(resourceSpans->mutable_resource()->mutable_attributes(),
                      span.resource->attributes());
        setText(resourceSpans->mutable_schema_url(), span.resource->schemaUrl());
      } else {
        // Calling the mutable accessor is enough to make an empty resource present in the message;
        // the same happens for the scope below when a span has none.
        resourceSpans->mutable_resource();
      }
      scopes.emplace_back();
    }
    auto* resourceSpans = request.mutable_resource_spans(static_cast<int>(r));
    const auto s = groupIndex(scopes[r], span.scope.get(), added);
    if (added) {
      auto* scopeSpans = resourceSpans->add_scope_spans();
      auto* scope = scopeSpans->mutable_scope();
      if (span.scope) {
        setText(scope->mutable_name(), span.scope->name);
        setText(scope->mutable_version(), span.scope->version);
        setText(scopeSpans->mutable_schema_url(), span.scope->schemaUrl);
      }
    }
    // s indexes both scopes[r] and this resource's scope groups. Appending here keeps the spans of
    // a group in batch order.
    fillSpan(resourceSpans->mutable_scope_spans(static_cast<int>(s))->add_spans(), span);
  }
  return request;
}

}  // namespace vornak::tracing::otlp
