#pragma once

#include <complex>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <capnp/capability.h>

#include "nodes/paths_and_props/json_string.hpp"
#include "device/common/device_serial.hpp"
#include "io/protocol/capnp/session/session_protocol.hpp"
#include "io/protocol/session/client-async/reported_values.hpp"
#include "io/protocol/session/client-async/stream_value.hpp"
#include "qvTypes.h"

namespace vornak {

namespace kj_asio {
class GarbageCollector;
}  // namespace kj_asio

class LazyNodeEvent;

namespace detail {

// How one event is filled from a queued range: decided by the first value alone.
struct EventPlan {
  std::uint32_t valueType = 0;
  // Records of the event's record type that fit into the data area; 1 for texts and vectors.
  std::uint64_t limit = 0;
  bool none = false;
  // Integers and doubles with their time stamps, the bulk of what is streamed: each value is
  // one record of the first value's member.
  bool timestampedScalars = false;
  vornak_capnp::Value::Which member = vornak_capnp::Value::INT64;
};

EventPlan planEvent(const StreamValue& first, QVAPIVersion_enum level);
// Whether `candidate` can share an event with `first`: the same Value member, and for vectors
// also the same value type and element type, so that every record has the first one's stride.
bool sameRecordKind(const StreamValue& first, const StreamValue& candidate);
// The longest path an event holds, its NUL aside.
inline constexpr std::size_t maxEventPathBytes = QV_EVENT_PATH_SIZE - 1;
// Upper-cases the path into the event; ApiLengthException from 256 bytes on.
void setEventPath(std::string_view path, QVEvent& event);
// Writes the value as record `index` of the event's layout for `level` and consumes the bytes
// written. Throws before consuming anything.
void setEventData(StreamValue& value, QVEvent& event, QVAPIVersion_enum level,
                  std::uint64_t index);

// The records of a plan of time-stamped scalars, the values read once each; ends before a
// value of another member. Returns how many values were used (all of them completely).
template <typename Iterator>
std::uint64_t fillTimestampedScalars(const EventPlan& plan, Iterator current, Iterator end,
                                     QVEvent& event) {
  event.records.untyped = event.data;
  std::uint64_t index = 0;
  do {
    StreamValue& value = *current;
    const auto annotated = value.value();
    const auto member = annotated.getValue();
    if (index > 0 && member.which() != plan.member) {
      break;
    }
    const std::uint64_t timestamp = annotated.getMetadata().getTimestamp();
    if (plan.member == vornak_capnp::Value::DOUBLE) {
      const QVDoubleDataTS record{timestamp, member.getDouble()};
      std::memcpy(event.data + index * sizeof record, &record, sizeof record);
    } else {
      const QVIntegerDataTS record{timestamp, member.getInt64()};
      std::memcpy(event.data + index * sizeof record, &record, sizeof record);
    }
    value.consume(sizeof(std::int64_t));
    ++current;
    ++index;
  } while (current != end && index < plan.limit);
  event.count = static_cast<std::uint32_t>(index);
  return index;
}

}  // namespace detail

// Turns answers and streamed values of the session protocol into client values and events, and
// failures reported by the server into client exceptions. Holds only the session's API level,
// which shapes the events of streamed values.
class CapnpApiDeserializer {
public:
  using AnnotatedValue = vornak_capnp::AnnotatedValue;
  using Session = vornak_capnp::Session;

  explicit CapnpApiDeserializer(QVAPIVersion_enum level) : level_(level) {}
  QVAPIVersion_enum apiLevel() const noexcept { return level_; }

  // One value as one event, always in the level-6 layout; a vector larger than one block is
  // delivered by calling this again until the value is consumed.
  static void fillEvent(StreamValue& value, QVEvent& event);

  // As many queued values of one path (all in arrival order, at least one) as fit into one
  // event. Returns how many of them were fully used; a vector that needs more events counts
  // only with its last block. The event ends before a value that would need another record
  // layout.
  template <typename Iterator>
  std::uint64_t fillEvent(std::string_view path, Iterator first, Iterator end,
                          QVEvent& event) const {
    const StreamValue& head = *first;
    const detail::EventPlan plan = detail::planEvent(head, level_);
    event.valueType = plan.valueType;
    detail::setEventPath(path, event);
    if (plan.none) {
      event.count = 0;
      return 1;
    }
    if (plan.timestampedScalars) {
      return detail::fillTimestampedScalars(plan, first, end, event);
    }
    std::uint64_t index = 0;
    std::uint64_t used = 0;
    auto current = first;
    do {
      StreamValue& value = *current;
      if (index > 0 && !detail::sameRecordKind(head, value)) {
        break;
      }
      detail::setEventData(value, event, level_, index);
      if (value.consumed()) {
        ++current;
        ++used;
      }
      ++index;
    } while (current != end && index < plan.limit);
    event.count = static_cast<std::uint32_t>(index);
    return used;
  }

  static vornak_capnp::GenericGetResponse parseResponse(
      capnp::Response<Session::GetValueResults>&& response);
  static vornak_capnp::GenericGetResponse parseResponse(
      capnp::Response<Session::DeprecatedGetValuesResults>&& response);
  // The first value of a get answer as T: QVIntegerDataTS, QVDoubleDataTS,
  // std::complex<double>, std::vector<unsigned char> or SyncTimestamp.
  template <typename T>
  static T parseResponse(const vornak_capnp::GenericGetResponse& response);

  // T: std::int64_t, QVIntegerDataTS, double, QVDoubleDataTS, std::complex<double>,
  // std::vector<unsigned char>, SyncTimestamp or AcknowledgedValue.
  template <typename T>
  static T convertTo(const AnnotatedValue::Reader& value);

  static AnnotatedValue::Reader accessValue(
      const capnp::Response<Session::DeprecatedSetValue2Results>& response);
  // Every server error but the last is logged; the last is raised.
  static AnnotatedValue::Reader accessValue(
      const capnp::Response<Session::SetValueResults>& response);
  static AcknowledgedValue parseResponse(
      capnp::Response<Session::DeprecatedSetValue2Results>&& response);
  static AcknowledgedValue parseResponse(capnp::Response<Session::SetValueResults>&& response);

  static std::vector<std::string> parseResponse(
      capnp::Response<Session::ListNodesResults>&& response);
  static JsonString parseResponse(capnp::Response<Session::ListNodesJsonResults>&& response);
  static void parseResponse(capnp::Response<Session::DeprecatedSetValueResults>&& response);
  static void parseResponse(capnp::Response<Session::SubscribeResults>&& response);

  // One lazily decoded event per entry of a get answer (R: GetValueResults or
  // DeprecatedGetValuesResults); defined in capnp_lazy_node_event.hpp.
  template <typename R>
  static std::vector<std::unique_ptr<LazyNodeEvent>> lazilyParseResponse(
      capnp::Response<R>&& response, kj_asio::GarbageCollector& collector);

  // Logs the warning about an answer without its result and raises ApiInternalException.
  [[noreturn]] static void throwEmptyResponse();

  // The client exception for a failure the server reported.
  [[noreturn]] static void rethrowServerError(const vornak_capnp::Error::Reader& error);

private:
  QVAPIVersion_enum level_;
};

}  // namespace vornak
