/*
 * Turns Cap'n Proto answers and streamed values into API types and event records. Answers to
 * requests are checked for presence, a server error in them is rethrown as an exception, and the
 * value goes through convertMember, which holds the permitted conversions. Streamed values go into
 * a QVEvent: planEvent settles the value type and how many records fit, sameRecordKind tells
 * whether another value matches the first, and setEventPath and setEventData write the bytes.
 * Layouts depend on the API level, so planning and writing one event must use the same level.
 */
#include "io/protocol/session/capnp/client/api_deserialization.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include <fmt/format.h>

#include "foundation/Exception.hpp"
#include "foundation/api_error.hpp"
#include "io/protocol/device/qvcom/vector_data.hpp"
#include "logging/log_record.hpp"
#include "qvInterface/qvCore/waves/CoreVectorData.hpp"
#include "utils/exception_or.hpp"
#include "utils/float_compare.hpp"
#include "utils/text/peer_text.hpp"

namespace vornak {
namespace {

using vornak_capnp::AnnotatedValue;
using vornak_capnp::Value;
using vornak_capnp::detail::doVisit;

constexpr std::size_t dataAreaBytes = QV_EVENT_DATA_SIZE;
// One byte is kept back for the NUL that setEventPath appends.
constexpr std::size_t maxPathBytes = QV_EVENT_PATH_SIZE - 1;
// The 4-byte length and the NUL around the text.
constexpr std::size_t maxTextBytes = dataAreaBytes - 5;
// The time stamp, the 4-byte length and the NUL.
constexpr std::size_t maxTextBytesTS = dataAreaBytes - 17;
constexpr std::size_t vectorHeaderBytes = offsetof(QVVectorData, data);
// The room for elements and the copy target in writeVectorBlock both rest on this offset. A
// changed struct layout stops the build here instead of shifting the elements in the event.
static_assert(vectorHeaderBytes == 296);
constexpr std::size_t maxVectorBlockBytes = dataAreaBytes - vectorHeaderBytes;
// The element type arrives as a raw byte; anything above this is refused before it is cast to the
// enum.
constexpr std::uint8_t maxElementType = QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE;
// A server's error text in a log line: long enough for any the servers write.
constexpr std::size_t shownServerMessageBytes = 1024;

[[noreturn]] void throwEmptyResponse() { CapnpApiDeserializer::throwEmptyResponse(); }

[[noreturn]] void throwPathTooLong(const std::string& path) {
  QV_THROW(ApiLengthException(
      fmt::format("The node path '{}...' is too long ({} bytes, max allowed is {} bytes)",
                  path.substr(0, 50), path.size(), maxPathBytes)));
}

[[noreturn]] void throwMessageTooLong(std::size_t length) {
  QV_THROW(ApiLengthException(
      fmt::format("Received a message containing {} bytes of data. Currently reception of "
                  "messages longer than {} bytes is not supported.",
                  length, dataAreaBytes)));
}

[[noreturn]] void throwInvalidElementType(unsigned type) {
  QV_THROW(ApiInternalException(
      fmt::format("Received vector data with type indentifier '{}', which is not a valid "
                  "identifier (expected a value in the range {}-{}).",
                  type, 0, static_cast<unsigned>(maxElementType))));
}

// Names of the requested types in messages.
template <typename T>
constexpr const char* requestedName() {
  if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, QVIntegerDataTS>) {
    return "int64_t";
  } else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, QVDoubleDataTS>) {
    return "QVDoubleDataTS";
  } else if constexpr (std::is_same_v<T, std::complex<double>>) {
    return "std::complex<double>";
  } else if constexpr (std::is_same_v<T, std::vector<unsigned char>>) {
    return "std::vector<unsigned char>";
  } else {
    // The acknowledged value takes every member; nothing is refused for it.
    return "std::optional<std::variant<int64_t, double, std::complex<double>>>";
  }
}

// Names of the received Value members in messages.
const char* receivedName(std::int64_t) { return "int64_t"; }
const char* receivedName(double) { return "double"; }
const char* receivedName(const vornak_capnp::Complex::Reader&) {
  return "vornak_capnp::Complex::Reader";
}
// This overload set has to cover each type that doVisit hands to convertMember, since the throw at
// its end is compiled for those members. A new member of the union needs an overload here.
const char* receivedName(const capnp::Text::Reader&) { return "capnp::Text::Reader"; }
const char* receivedName(const vornak_capnp::VectorData::Reader&) {
  return "vornak_capnp::VectorData::Reader";
}
const char* receivedName(const vornak_capnp::CntSample::Reader&) {
  return "vornak_capnp::CntSample::Reader";
}
const char* receivedName(const vornak_capnp::TriggerSample::Reader&) {
  return "vornak_capnp::TriggerSample::Reader";
}
const char* receivedName(const vornak_capnp::Void::Reader&) { return "vornak_capnp::Void::Reader"; }

// Both type names are picked at compile time. A complex value requested as an integer, for
// instance, reads "as a int64_t because it is of type vornak_capnp::Complex::Reader".
template <typename T, typename U>
[[noreturn]] void throwUnexpectedType(const std::string& path, const U& received) {
  QV_THROW(ApiInternalException(fmt::format(
      "Cannot get the value at path '{}' as a {} because it is of type {} and the two types are "
      "incompatible",
      path, requestedName<T>(), receivedName(received))));
}

// Makes an owned copy, because the reader points into the message. The size is passed explicitly,
// so the text is not cut at a NUL inside it.
std::string pathOf(const AnnotatedValue::Reader& value) {
  const auto path = value.getMetadata().getPath();
  return std::string(path.begin(), path.size());
}

// Halves round away from zero; out-of-range values saturate and NaN gives 0, as in the vector
// conversions. A result that does not give the double back is reported, not refused.
std::int64_t doubleAsInteger(double value, const AnnotatedValue::Reader& annotated) {
  // For example 2.5 rounds to 3 and -2.5 to -3; both are returned, with a warning.
  const auto result = detail::convertElement<std::int64_t>(std::round(value));
  // Compares with the original value and not the rounded one, so a lost fraction is reported as
  // well as a saturated result.
  if (!utils::almostEqual(static_cast<double>(result), value)) {
    logging::warning() << fmt::format(
        "Getting the double value {:f} from path '{}' as an integer loses precision.", value,
        shownPeerText(pathOf(annotated), detail::maxEventPathBytes));
  }
  return result;
}

// The table of permitted conversions, resolved at compile time: integer and double convert into
// each other, complex comes only from complex, bytes only from text, and an acknowledged value
// accepts every member. A pair without a branch of its own falls through to the throw at the end.
template <typename T>
T convertMember(const AnnotatedValue::Reader& annotated) {
  return doVisit(annotated.getValue(), [&](const auto& member) -> T {
    using M = std::decay_t<decltype(member)>;
    if constexpr (std::is_same_v<T, std::int64_t>) {
      if constexpr (std::is_same_v<M, std::int64_t>) {
        return member;
      } else if constexpr (std::is_same_v<M, double>) {
        return doubleAsInteger(member, annotated);
      }
    } else if constexpr (std::is_same_v<T, double>) {
      if constexpr (std::is_same_v<M, std::int64_t>) {
        // Exact up to 2^53 in magnitude. Beyond that the nearest double is taken, so
        // 9007199254740993 becomes 9007199254740992, and nothing is logged here.
        return static_cast<double>(member);
      } else if constexpr (std::is_same_v<M, double>) {
        return member;
      }
    } else if constexpr (std::is_same_v<T, std::complex<double>>) {
      if constexpr (std::is_same_v<M, vornak_capnp::Complex::Reader>) {
        std::complex<double> value;
        CapnpTrait<std::complex<double>>::fromCapnp(member, value);
        return value;
      }
    } else if constexpr (std::is_same_v<T, std::vector<unsigned char>>) {
      if constexpr (std::is_same_v<M, capnp::Text::Reader>) {
        // Takes the text by its size: the terminating NUL is left out and NUL bytes inside the
        // text are kept.
        return std::vector<unsigned char>(member.begin(), member.end());
      }
    } else if constexpr (std::is_same_v<T, AcknowledgedValue>) {
      if constexpr (std::is_same_v<M, std::int64_t> || std::is_same_v<M, double>) {
        // The received kind is preserved: an integer stays an integer in the variant and a double
        // stays a double.
        return AcknowledgedValue(member);
      } else if constexpr (std::is_same_v<M, vornak_capnp::Complex::Reader>) {
        return AcknowledgedValue(std::complex<double>(member.getReal(), member.getImag()));
      } else {
        // Texts, vectors, samples and void are acknowledged without a value, which gives an empty
        // optional and no error.
        return AcknowledgedValue();
      }
    }
    throwUnexpectedType<T>(pathOf(annotated), member);
  });
}

// Two thresholds matter: integers and doubles gain a time stamp from level 4, texts from level 6.
// At level 5 an integer is therefore reported as INTEGER_DATA_TS but a text still as BYTE_ARRAY.
// recordStride, setEventData and writeText branch on the same levels; a threshold changed in one
// of them has to change in all, or the announced type no longer matches the bytes.
std::uint32_t valueEnumfromCapnp(const Value::Reader& value, QVAPIVersion_enum level) {
  return doVisit(value, utils::ts::overloaded{
                            [&](std::int64_t) -> std::uint32_t {
                              return level < QV_API_LEVEL4 ? QV_VALUE_TYPE_INTEGER_DATA
                                                           : QV_VALUE_TYPE_INTEGER_DATA_TS;
                            },
                            [&](double) -> std::uint32_t {
                              return level < QV_API_LEVEL4 ? QV_VALUE_TYPE_DOUBLE_DATA
                                                           : QV_VALUE_TYPE_DOUBLE_DATA_TS;
                            },
                            [](const vornak_capnp::Complex::Reader&) -> std::uint32_t {
                              return QV_VALUE_TYPE_COMPLEX_DATA;
                            },
                            [&](const capnp::Text::Reader&) -> std::uint32_t {
                              return level < QV_API_LEVEL6 ? QV_VALUE_TYPE_BYTE_ARRAY
                                                           : QV_VALUE_TYPE_BYTE_ARRAY_TS;
                            },
                            [](const vornak_capnp::VectorData::Reader& vector) -> std::uint32_t {
                              // One union member stands for several vector value types, so the
                              // type is taken from the message itself.
                              return vector.getValueType();
                            },
                            [](const vornak_capnp::CntSample::Reader&) -> std::uint32_t {
                              return QV_VALUE_TYPE_CNT_SAMPLE;
                            },
                            [](const vornak_capnp::TriggerSample::Reader&) -> std::uint32_t {
                              return QV_VALUE_TYPE_TRIG_SAMPLE;
                            },
                            [](const vornak_capnp::Void::Reader&) -> std::uint32_t { return 0; }});
}

// Size of one record of a fixed-size kind in the event layout of `level`; 0 for the kinds that
// fill an event alone (texts, vectors) and for none.
std::size_t recordStride(const Value::Reader& value, QVAPIVersion_enum level) {
  // An integer or double takes 8 bytes below level 4 and 16 from there on, with its time stamp.
  // These sizes must equal those of the records that setEventData writes, because planEvent
  // derives the record limit from them.
  return doVisit(value, utils::ts::overloaded{
                            [&](std::int64_t) -> std::size_t {
                              return level < QV_API_LEVEL4 ? sizeof(std::int64_t)
                                                           : sizeof(QVIntegerDataTS);
                            },
                            [&](double) -> std::size_t {
                              return level < QV_API_LEVEL4 ? sizeof(double)
                                                           : sizeof(QVDoubleDataTS);
                            },
                            [](const vornak_capnp::Complex::Reader&) -> std::size_t {
                              return sizeof(QVComplexData);
                            },
                            [](const capnp::Text::Reader&) -> std::size_t { return 0; },
                            [](const vornak_capnp::VectorData::Reader&) -> std::size_t {
                              return 0;
                            },
                            [](const vornak_capnp::CntSample::Reader&) -> std::size_t {
                              return sizeof(QVCntSample);
                            },
                            [](const vornak_capnp::TriggerSample::Reader&) -> std::size_t {
                              return sizeof(QVTrigSample);
                            },
                            [](const vornak_capnp::Void::Reader&) -> std::size_t { return 0; }});
}

// Where record `index` of `stride` bytes goes; refuses anything that would leave the data area.
std::uint8_t* recordAt(QVEvent& event, std::size_t stride, std::uint64_t index) {
  // Dividing instead of multiplying keeps a huge index from overflowing, and rounding down
  // excludes a record that would fit only in part. With an area of 100 bytes and a stride of 16
  // the quotient is 6: index 5 ends at byte 96, index 6 is refused. The stride must not be 0;
  // writeRecord passes a sizeof.
  if (index >= dataAreaBytes / stride) {
    QV_THROW(QVInternalException(fmt::format(
        "Record {} of {} bytes does not fit into the event data area.", index, stride)));
  }
  return event.data + index * stride;
}

template <typename Record>
void writeRecord(QVEvent& event, std::uint64_t index, const Record& record) {
  // Copying bytes puts no alignment demand on the target, but Record has to be trivially copyable.
  std::memcpy(recordAt(event, sizeof(Record), index), &record, sizeof(Record));
}

// Writes at the start of the data area, since a text fills an event alone, and returns the text's
// length as the bytes used. The length is checked before the first write, so a text that is too
// long leaves the data area untouched.
std::uint64_t writeText(const capnp::Text::Reader& text, QVEvent& event, QVAPIVersion_enum level,
                        std::uint64_t timestamp) {
  const std::size_t length = text.size();
  std::uint8_t* bytes = nullptr;
  if (level < QV_API_LEVEL6) {
    if (length > maxTextBytes) {
      throwMessageTooLong(length);
    }
    auto* record = reinterpret_cast<QVByteArray*>(event.data);
    record->length = static_cast<std::uint32_t>(length);
    bytes = event.data + offsetof(QVByteArray, bytes);
  } else {
    if (length > maxTextBytesTS) {
      throwMessageTooLong(length);
    }
    auto* record = reinterpret_cast<QVByteArrayTS*>(event.data);
    record->timestamp = timestamp;
    record->length = static_cast<std::uint32_t>(length);
    bytes = event.data + offsetof(QVByteArrayTS, bytes);
  }
  std::memcpy(bytes, text.begin(), length);
  // The NUL is a convenience for readers of C strings and is not counted in `length`. A text may
  // contain NUL bytes itself, so `length` is what marks its end.
  bytes[length] = 0;
  return length;
}

// Writes the next block of a vector, starting at the byte offset the value has reached, and
// returns the block's size so that the caller can advance that offset. With room for 1000 bytes,
// 2400 bytes of 8-byte elements take three calls: blocks 0, 1 and 2 start at elements 0, 125 and
// 250 and hold 125, 125 and 50 of the 300 elements.
std::uint64_t writeVectorBlock(const vornak_capnp::VectorData::Reader& vector,
                               const StreamValue& value, QVEvent& event,
                               std::uint64_t timestamp) {
  const std::uint8_t type = vector.getVectorElementType();
  // Size 0 stands for a type out of range as well as for one without a known size. Refusing it
  // here also keeps the divisions below from dividing by zero.
  const std::uint32_t elementSize =
      type > maxElementType ? 0 : getElementSize(static_cast<QVVectorElementType_enum>(type));
  if (elementSize == 0) {
    throwInvalidElementType(type);
  }
  const auto data = vector.getData();
  // Rounded down to whole elements so that none is split between two events: 1000 bytes of room
  // with 16-byte elements give 992.
  const std::uint64_t maxBlock = maxVectorBlockBytes - maxVectorBlockBytes % elementSize;
  const std::uint64_t offset = value.offset();
  // The comparison comes first because the sizes are unsigned: an offset past the end would
  // otherwise wrap to a huge remainder.
  const std::uint64_t left = data.size() > offset ? data.size() - offset : 0;
  const std::uint64_t block = std::min(maxBlock, left);

  auto* header = reinterpret_cast<QVVectorData*>(event.data);
  header->timestamp = timestamp;
  header->sequencenumber = 0;
  // Gives consecutive numbers because each block before the last is exactly maxBlock long. This
  // holds only while the offset advances by what this function returned.
  header->blocknumber = static_cast<std::uint32_t>(offset / maxBlock);
  header->totalelements = data.size() / elementSize;
  header->blockoffset = offset / elementSize;
  header->blockelements = static_cast<std::uint32_t>(block / elementSize);
  header->flags = 0;
  header->elementtype = type;
  header->extraheaderinfo = vector.getExtraHeaderInfo();
  // An empty vector still produces a full header with zero elements; only the copy is skipped, as
  // there may be no data to point to.
  if (block > 0) {
    std::memcpy(event.data + vectorHeaderBytes, data.begin() + offset, block);
  }
  return block;
}

}  // namespace

namespace detail {

// Derives from the first value what holds for the whole event. A stride of 0 means the value fills
// the event alone, so the limit is 1; otherwise it is the number of whole records in the data
// area. For a void value `none` is set and the limit is 1 as well, but setEventData throws for it,
// so `none` has to be looked at first.
EventPlan planEvent(const StreamValue& first, QVAPIVersion_enum level) {
  const auto value = first.value().getValue();
  EventPlan plan;
  plan.valueType = valueEnumfromCapnp(value, level);
  plan.none = value.isNone();
  const std::size_t stride = recordStride(value, level);
  plan.limit = stride == 0 ? 1 : dataAreaBytes / stride;
  plan.member = value.which();
  // recordWords counts two words for an integer or double, stamp included. The event layout has
  // that shape only from level 4, hence the condition on the level.
  plan.timestampedScalars = level >= QV_API_LEVEL4 && (plan.member == Value::INT64 ||
                                                       plan.member == Value::DOUBLE);
  return plan;
}

// Compares kinds only; paths are not looked at, so keeping one event to one path is up to the
// caller.
bool sameRecordKind(const StreamValue& first, const StreamValue& candidate) {
  const auto a = first.value().getValue();
  const auto b = candidate.value().getValue();
  if (a.which() != b.which()) {
    return false;
  }
  // Vectors share a single union member, so the value type and element type have to match too.
  if (a.isVectorData()) {
    const auto va = a.getVectorData();
    const auto vb = b.getVectorData();
    return va.getValueType() == vb.getValueType() &&
           va.getVectorElementType() == vb.getVectorElementType();
  }
  return true;
}

// Stores the path in upper case: "/dev1/demods/0" becomes "/DEV1/DEMODS/0". The length is checked
// before the copy, so a path that is too long leaves the event's path unchanged.
void setEventPath(std::string_view path, QVEvent& event) {
  std::string upper(path);
  // The parameter is an unsigned char because std::toupper is undefined for negative values, which
  // plain char can yield for bytes above 127.
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (upper.size() > maxPathBytes) {
    throwPathTooLong(upper);
  }
  std::memcpy(event.path, upper.data(), upper.size());
  event.path[upper.size()] = '\0';
}

// Writes one value as record `index` and advances the value by what was used. The value type and
// count are left to the caller. `index` matters for fixed-size records only; texts and vector
// blocks start at the beginning of the data area.
void setEventData(StreamValue& value, QVEvent& event, QVAPIVersion_enum level,
                  std::uint64_t index) {
  const auto annotated = value.value();
  const std::uint64_t timestamp = annotated.getMetadata().getTimestamp();
  // Points into this very event, so a byte-wise copy of the event would still refer to the
  // original's data.
  event.records.untyped = event.data;
  // Counts payload, not record size: an integer reports 8 bytes even where 16 are written with the
  // time stamp, and a complex value 16 without its stamp.
  const std::uint64_t used = doVisit(
      annotated.getValue(),
      utils::ts::overloaded{
          [&](std::int64_t number) -> std::uint64_t {
            if (level < QV_API_LEVEL4) {
              writeRecord(event, index, number);
            } else {
              writeRecord(event, index, QVIntegerDataTS{timestamp, number});
            }
            return sizeof(number);
          },
          [&](double number) -> std::uint64_t {
            if (level < QV_API_LEVEL4) {
              writeRecord(event, index, number);
            } else {
              writeRecord(event, index, QVDoubleDataTS{timestamp, number});
            }
            return sizeof(number);
          },
          [&](const vornak_capnp::Complex::Reader& complex) -> std::uint64_t {
            writeRecord(event, index,
                        QVComplexData{timestamp, complex.getReal(), complex.getImag()});
            return 2 * sizeof(double);
          },
          [&](const capnp::Text::Reader& text) -> std::uint64_t {
            return writeText(text, event, level, timestamp);
          },
          [&](const vornak_capnp::VectorData::Reader& vector) -> std::uint64_t {
            return writeVectorBlock(vector, value, event, timestamp);
          },
          [&](const vornak_capnp::CntSample::Reader& sample) -> std::uint64_t {
            // Zero-initialised, so a member that the conversion does not set reaches the event as
            // 0 and not as stack contents.
            QVCntSample record{};
            CapnpTrait<QVCntSample>::fromCapnp(sample, record);
            writeRecord(event, index, record);
            // Samples report the size they have in the message, in words of 8 bytes, which need
            // not equal the size of the record written.
            return sample.totalSize().wordCount * sizeof(capnp::word);
          },
          [&](const vornak_capnp::TriggerSample::Reader& sample) -> std::uint64_t {
            QVTrigSample record{};
            CapnpTrait<QVTrigSample>::fromCapnp(sample, record);
            writeRecord(event, index, record);
            return sample.totalSize().wordCount * sizeof(capnp::word);
          },
          [](const vornak_capnp::Void::Reader&) -> std::uint64_t {
            QV_THROW(QVInternalException("Unable to parse unsupported type Void."));
          }});
  // Comes last, so an exception above leaves the value where it was. For a vector this moves the
  // offset on to the next block.
  value.consume(used);
}

}  // namespace detail

// Fills an event with a single value, in the layout of level 6 whatever the connection's level is.
// A vector longer than one block needs further calls with the same value. If a step throws, the
// event may be partly filled.
void CapnpApiDeserializer::fillEvent(StreamValue& value, QVEvent& event) {
  const auto annotated = value.value();
  // Cap'n Proto reads an absent struct as its default, so without this check a missing value would
  // pass for a real one.
  if (!annotated.hasValue()) {
    throwEmptyResponse();
  }
  event.valueType = valueEnumfromCapnp(annotated.getValue(), QV_API_LEVEL6);
  event.count = 1;
  detail::setEventPath(pathOf(annotated), event);
  detail::setEventData(value, event, QV_API_LEVEL6, 0);
}

// Not-found gets an exception type of its own so that callers can catch it apart from other server
// errors, which carry their code. The message is copied because the reader refers to the response,
// which may be destroyed while the exception travels.
void CapnpApiDeserializer::rethrowServerError(const vornak_capnp::Error::Reader& error) {
  const auto code = serverResult(error.getCode());
  const auto text = error.getMessage();
  std::string message(text.begin(), text.size());
  if (code == QV_WARNING_NOTFOUND) {
    QV_THROW(ApiNotFoundException(message));
  }
  QV_THROW(ApiServerException(code, message));
}

// Checks only that a result is present and moves the response into the wrapper; reading the
// outcome is left to the template below.
vornak_capnp::GenericGetResponse CapnpApiDeserializer::parseResponse(
    capnp::Response<Session::GetValueResults>&& response) {
  if (!response.hasResult()) {
    throwEmptyResponse();
  }
  return vornak_capnp::GenericGetResponse(std::move(response));
}

// The older request is brought into the same wrapper, so later code handles one shape for both.
vornak_capnp::GenericGetResponse CapnpApiDeserializer::parseResponse(
    capnp::Response<Session::DeprecatedGetValuesResults>&& response) {
  if (!response.hasResult()) {
    throwEmptyResponse();
  }
  return vornak_capnp::GenericGetResponse(std::move(response));
}

// Uses the first outcome and ignores others. The result is either a converted value or an
// exception carrying the server's error.
template <typename T>
T CapnpApiDeserializer::parseResponse(const vornak_capnp::GenericGetResponse& response) {
  const auto outcome = response.outcome();
  // A present but empty list has no value to read.
  if (outcome.size() == 0) {
    throwEmptyResponse();
  }
  return doVisit(outcome[0], utils::ts::overloaded{
                                 [](const AnnotatedValue::Reader& value) -> T {
                                   return convertTo<T>(value);
                                 },
                                 [](const vornak_capnp::Error::Reader& error) -> T {
                                   rethrowServerError(error);
                                 }});
}

// The template's body is visible only in this source file, so each result type needs an
// instantiation here; using another type fails at link time. The same holds for convertTo below.
template QVIntegerDataTS CapnpApiDeserializer::parseResponse<QVIntegerDataTS>(
    const vornak_capnp::GenericGetResponse&);
template QVDoubleDataTS CapnpApiDeserializer::parseResponse<QVDoubleDataTS>(
    const vornak_capnp::GenericGetResponse&);
template std::complex<double> CapnpApiDeserializer::parseResponse<std::complex<double>>(
    const vornak_capnp::GenericGetResponse&);
template std::vector<unsigned char>
CapnpApiDeserializer::parseResponse<std::vector<unsigned char>>(
    const vornak_capnp::GenericGetResponse&);
template SyncTimestamp CapnpApiDeserializer::parseResponse<SyncTimestamp>(
    const vornak_capnp::GenericGetResponse&);

// Stamped types combine the metadata's time stamp with the conversion of the bare type, so the
// same rules apply: a double 2.5 stamped 100 read as QVIntegerDataTS gives {100, 3}.
template <typename T>
T CapnpApiDeserializer::convertTo(const AnnotatedValue::Reader& value) {
  if constexpr (std::is_same_v<T, QVIntegerDataTS>) {
    return QVIntegerDataTS{value.getMetadata().getTimestamp(), convertMember<std::int64_t>(value)};
  } else if constexpr (std::is_same_v<T, QVDoubleDataTS>) {
    return QVDoubleDataTS{value.getMetadata().getTimestamp(), convertMember<double>(value)};
  } else if constexpr (std::is_same_v<T, SyncTimestamp>) {
    // Only the path and time stamp are read, so any kind of value will do, even void.
    return SyncTimestamp{DeviceSerial::fromPath(pathOf(value)), value.getMetadata().getTimestamp()};
  } else {
    return convertMember<T>(value);
  }
}

template std::int64_t CapnpApiDeserializer::convertTo<std::int64_t>(const AnnotatedValue::Reader&);
template QVIntegerDataTS CapnpApiDeserializer::convertTo<QVIntegerDataTS>(
    const AnnotatedValue::Reader&);
template double CapnpApiDeserializer::convertTo<double>(const AnnotatedValue::Reader&);
template QVDoubleDataTS CapnpApiDeserializer::convertTo<QVDoubleDataTS>(
    const AnnotatedValue::Reader&);
template std::complex<double> CapnpApiDeserializer::convertTo<std::complex<double>>(
    const AnnotatedValue::Reader&);
template std::vector<unsigned char> CapnpApiDeserializer::convertTo<std::vector<unsigned char>>(
    const AnnotatedValue::Reader&);
template SyncTimestamp CapnpApiDeserializer::convertTo<SyncTimestamp>(
    const AnnotatedValue::Reader&);
template AcknowledgedValue CapnpApiDeserializer::convertTo<AcknowledgedValue>(
    const AnnotatedValue::Reader&);

// The returned reader points into `response`, which must stay alive while it is used.
AnnotatedValue::Reader CapnpApiDeserializer::accessValue(
    const capnp::Response<Session::DeprecatedSetValue2Results>& response) {
  if (!response.hasResult()) {
    throwEmptyResponse();
  }
  return doVisit(response.getResult(),
                 utils::ts::overloaded{
                     [](const AnnotatedValue::Reader& value) { return value; },
                     [](const vornak_capnp::Error::Reader& error) -> AnnotatedValue::Reader {
                       rethrowServerError(error);
                     }});
}

// A set may be answered with several results. One error among them makes the whole call fail; with
// none, the last result is the acknowledged value. As above, the reader is tied to the response's
// lifetime.
AnnotatedValue::Reader CapnpApiDeserializer::accessValue(
    const capnp::Response<Session::SetValueResults>& response) {
  if (!response.hasResult()) {
    throwEmptyResponse();
  }
  const auto results = response.getResult();
  // A present but empty list has no value to read.
  if (results.size() == 0) {
    throwEmptyResponse();
  }
  std::optional<vornak_capnp::Error::Reader> held;
  for (const auto result : results) {
    if (result.isErr()) {
      // Only one error can be thrown, so an earlier one is logged when the next turns up. The
      // results ok, A, ok, B, with A and B as errors, log A and throw B.
      if (held) {
        const auto message = held->getMessage();
        logging::error() << shownPeerText(std::string_view(message.begin(), message.size()),
                                          shownServerMessageBytes);
      }
      held = result.getErr();
    }
  }
  if (held) {
    rethrowServerError(*held);
  }
  const auto last = results[results.size() - 1];
  // Neither ok nor err: an alternative that the compiled schema does not know.
  if (!last.isOk()) {
    vornak_capnp::detail::throwUnknownResultAlternative();
  }
  return last.getOk();
}

// The conversion finishes while the response is still alive, and its result holds plain numbers,
// so nothing refers to the message afterwards.
AcknowledgedValue CapnpApiDeserializer::parseResponse(
    capnp::Response<Session::DeprecatedSetValue2Results>&& response) {
  return convertTo<AcknowledgedValue>(accessValue(response));
}

AcknowledgedValue CapnpApiDeserializer::parseResponse(
    capnp::Response<Session::SetValueResults>&& response) {
  return convertTo<AcknowledgedValue>(accessValue(response));
}

// An absent list is an error, while a present but empty one is a valid answer and gives an empty
// vector. The paths are copied out because the response ends with this call.
std::vector<std::string> CapnpApiDeserializer::parseResponse(
    capnp::Response<Session::ListNodesResults>&& response) {
  if (!response.hasPaths()) {
    throwEmptyResponse();
  }
  std::vector<std::string> paths;
  const auto list = response.getPaths();
  paths.reserve(list.size());
  for (const auto path : list) {
    paths.emplace_back(path.begin(), path.size());
  }
  return paths;
}

// The JSON text is copied as received, without being parsed here.
JsonString CapnpApiDeserializer::parseResponse(
    capnp::Response<Session::ListNodesJsonResults>&& response) {
  if (!response.hasNodeProps()) {
    throwEmptyResponse();
  }
  const auto text = response.getNodeProps();
  return JsonString(std::string(text.begin(), text.size()));
}

namespace {

// Presence is a separate argument because the reader of an absent struct looks like a default one
// and cannot tell. Returning normally means success.
void checkVoidResult(bool present, const vornak_capnp::VoidResult::Reader& result) {
  if (!present) {
    throwEmptyResponse();
  }
  // An err without its Error struct carries nothing to report.
  if (result.isErr() && result.hasErr()) {
    CapnpApiDeserializer::rethrowServerError(result.getErr());
  }
}

}  // namespace

void CapnpApiDeserializer::parseResponse(
    capnp::Response<Session::DeprecatedSetValueResults>&& response) {
  checkVoidResult(response.hasResult(), response.getResult());
}

void CapnpApiDeserializer::parseResponse(capnp::Response<Session::SubscribeResults>&& response) {
  checkVoidResult(response.hasResult(), response.getResult());
}

// The log line names the cause, while the exception text stays general. It serves absent results
// as well as lists without entries.
void CapnpApiDeserializer::throwEmptyResponse() {
  logging::warning() << "Server returned an empty response, which is not allowed";
  QV_THROW(ApiInternalException("Received non-conformant response from server."));
}

}  // namespace vornak
