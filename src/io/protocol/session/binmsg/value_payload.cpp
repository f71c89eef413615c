#include "io/protocol/session/binmsg/value_payload.hpp"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>

#include "foundation/Exception.hpp"
#include "foundation/api_error.hpp"
#include "io/protocol/device/qvcom/vector_data.hpp"
#include "logging/log_record.hpp"
#include "qvInterface/qvCore/nodes/value_type_table.hpp"

namespace vornak {
namespace {

// Room for element data behind the vector record's header in the event's value area.
constexpr std::size_t vectorDataRoom = QV_EVENT_DATA_SIZE - offsetof(QVVectorData, data);
static_assert(vectorDataRoom == 4194008);

// The vector frame header as it follows the time stamp and frame length on the wire.
struct WireVectorFrame {
  uint32_t frameCount;
  uint32_t frameIndex;
  uint32_t elementType;
  uint32_t totalBytes;
  uint32_t transferError;
  uint32_t offsetWords;
  uint32_t unused;
  uint32_t extraHeaderInfo;
};
static_assert(sizeof(WireVectorFrame) == 32);

void setEventVectorData(const uint8_t*& cursor, const uint8_t* end, QVEvent& event) {
  auto& record = *reinterpret_cast<QVVectorData*>(event.data);
  record.timestamp = readField<uint64_t>(cursor, end);
  const uint16_t frameLength = readField<uint16_t>(cursor, end);

  if (frameLength == 0 || frameLength == 4) {
    record.sequencenumber = 0;
    record.blocknumber = 0;
    record.totalelements = 0;
    record.blockoffset = 0;
    record.blockelements = 0;
    record.flags = 2;
    record.elementtype = 0;
    record.extraheaderinfo = 0;
    if (frameLength == 4) {
      auto nack = readField<uint16_t>(cursor, end);
      logging::error() << "Error on vector read: " << getApiErrorMessage(toQvResult(nack));
    } else {
      logging::error() << "Found a vector transfer error by payload length 0, which will trigger a flag 0x02.";
    }
    return;
  }

  if (static_cast<std::size_t>(end - cursor) < sizeof(WireVectorFrame)) {
    reportCorruptedData();
  }
  WireVectorFrame frame;
  std::memcpy(&frame, cursor, sizeof frame);
  cursor += sizeof frame;
  // A frame length below the header cannot describe any data.
  if (frameLength < sizeof(WireVectorFrame)) {
    reportCorruptedData();
  }
  const std::size_t dataBytes = frameLength - sizeof(WireVectorFrame);
  if (static_cast<std::size_t>(end - cursor) < dataBytes) {
    reportCorruptedData();
  }
  const uint64_t offsetBytes = 4ULL * frame.offsetWords;
  if (offsetBytes > frame.totalBytes) {
    reportCorruptedData();
  }
  const auto elementSize = getElementSizeOfCode(frame.elementType);
  if (elementSize == 0) {
    QV_THROW(ApiLengthException());
  }
  std::memcpy(record.data, cursor, dataBytes);
  cursor += dataBytes;

  // The block's elements stop where the whole vector ends, whatever the frame length says.
  const uint64_t usableBytes = std::min<uint64_t>(dataBytes, frame.totalBytes - offsetBytes);
  record.sequencenumber = 0;
  record.blocknumber = frame.frameIndex;
  record.totalelements = frame.totalBytes / elementSize;
  record.blockoffset = offsetBytes / elementSize;
  record.blockelements = static_cast<uint32_t>(usableBytes / elementSize);
  record.flags = static_cast<uint8_t>((frame.frameIndex + 1ULL == frame.frameCount ? 1 : 0) |
                                      (frame.transferError != 0 ? 2 : 0));
  record.elementtype = static_cast<uint8_t>(frame.elementType);
  record.extraheaderinfo = frame.extraHeaderInfo;

  if (frame.elementType == QV_VECTOR_ELEMENT_TYPE_ASCIIZ) {
    auto* text = reinterpret_cast<const char*>(record.data);
    auto k = static_cast<std::size_t>(std::find(text, text + record.blockelements, '\0') - text);
    if (k != record.blockelements) {
      logging::warning() << "Vector frame of type ASCIIZ contains null-characters (" << event.path
                         << "). The number of vector elements (" << record.blockelements
                         << ") does not match the string length (" << k << ").";
    }
    if (record.blockelements >= vectorDataRoom) {
      QV_THROW(ApiLengthException());
    }
    record.data[record.blockelements] = 0;
  }
}

// A field of a record head that lies in the bytes received; corrupted data otherwise.
template <typename Field>
Field headField(const uint8_t* record, std::size_t bytes, std::size_t offset) {
  if (offset + sizeof(Field) > bytes) {
    reportCorruptedData();
  }
  Field value;
  std::memcpy(&value, record + offset, sizeof value);
  return value;
}

// The bytes a wave record claims, head and samples, as its node reads it.
uint64_t claimedBytes(std::type_identity<QVPWAWave>, const uint8_t* record, std::size_t bytes) {
  return sizeof(QVPWAWave) +
         uint64_t{headField<uint32_t>(record, bytes, offsetof(QVPWAWave, bincount))} * sizeof(QVPWASample);
}

uint64_t claimedBytes(std::type_identity<ScopeWave>, const uint8_t* record, std::size_t bytes) {
  return sizeof(ScopeWave) +
         uint64_t{headField<uint32_t>(record, bytes, offsetof(ScopeWave, samplecount))} * sizeof(int16_t);
}

uint64_t claimedBytes(std::type_identity<QVScopeWaveEx>, const uint8_t* record, std::size_t bytes) {
  const auto samples = headField<uint32_t>(record, bytes, offsetof(QVScopeWaveEx, samplecount));
  const auto format = headField<uint8_t>(record, bytes, offsetof(QVScopeWaveEx, sampleformat));
  uint64_t channels = 0;
  for (std::size_t c = 0; c < 4; ++c) {
    channels += headField<uint8_t>(record, bytes, offsetof(QVScopeWaveEx, channelenable) + c) != 0 ? 1 : 0;
  }
  // As the scope wave reads them: one channel when none is enabled, int16 samples for an
  // unknown format.
  const uint64_t elementSize = (format & 3) == 1 || (format & 3) == 2 ? 4 : 2;
  return offsetof(QVScopeWaveEx, data) + uint64_t{samples} * std::max<uint64_t>(channels, 1) * elementSize;
}

// Checked where it is read.
uint64_t claimedBytes(std::type_identity<QVScopeWave>, const uint8_t*, std::size_t) { return 0; }

// The bytes the first record of a wave block claims, head and samples, as its node reads it;
// 0 for value types whose records have a fixed size or are checked where they are read.
uint64_t claimedWaveBytes(const QVEvent& event, const uint8_t* record, std::size_t bytes) {
  if (event.count == 0) {
    return 0;
  }
  return visitValueType(event.valueType, [&]<class Row>() -> uint64_t {
           if constexpr (Row::shape == RecordShape::wave) {
             return claimedBytes(std::type_identity<typename Row::record>{}, record, bytes);
           } else {
             return 0;
           }
         })
      .value_or(0);
}

// The limits of an event's records, copied or lent: they fit an event, and the records the
// count or a wave's head announces all lie in the bytes received.
void checkRecordBytes(const QVEvent& event, const uint8_t* records, std::size_t bytes) {
  if (bytes > QV_EVENT_DATA_SIZE) {
    logging::error() << "Node data larger than max event size";
    QV_THROW(ApiLengthException());
  }
  if (auto size = fixedRecordSize(event.valueType); size != 0 && uint64_t{event.count} * size > bytes) {
    reportCorruptedData();
  }
  if (claimedWaveBytes(event, records, bytes) > bytes) {
    reportCorruptedData();
  }
}

}  // namespace

template <typename T>
T readField(const uint8_t*& cursor, const uint8_t* end) {
  if (cursor == nullptr || cursor > end || static_cast<std::size_t>(end - cursor) < sizeof(T)) {
    reportCorruptedData();
  }
  T value;
  std::memcpy(&value, cursor, sizeof(T));
  cursor += sizeof(T);
  return value;
}

template uint8_t readField<uint8_t>(const uint8_t*&, const uint8_t*);
template uint16_t readField<uint16_t>(const uint8_t*&, const uint8_t*);
template uint32_t readField<uint32_t>(const uint8_t*&, const uint8_t*);
template int32_t readField<int32_t>(const uint8_t*&, const uint8_t*);
template uint64_t readField<uint64_t>(const uint8_t*&, const uint8_t*);
template int64_t readField<int64_t>(const uint8_t*&, const uint8_t*);
template double readField<double>(const uint8_t*&, const uint8_t*);

uint16_t getValueType(const uint8_t*& cursor, const uint8_t* end) { return readField<uint16_t>(cursor, end); }
uint32_t getCount(const uint8_t*& cursor, const uint8_t* end) { return readField<uint32_t>(cursor, end); }
uint16_t getPathLength(const uint8_t*& cursor, const uint8_t* end) { return readField<uint16_t>(cursor, end); }
uint16_t getErrorCode(const uint8_t*& cursor, const uint8_t* end) { return readField<uint16_t>(cursor, end); }

std::string_view getPathView(const uint8_t*& cursor, const uint8_t* end) {
  auto n = getPathLength(cursor, end);
  if (static_cast<std::size_t>(end - cursor) < n) {
    reportCorruptedData();
  }
  std::string_view path(reinterpret_cast<const char*>(cursor), n);
  cursor += n;
  return path;
}

std::string getPath(const uint8_t*& cursor, const uint8_t* end) { return std::string(getPathView(cursor, end)); }

bool isVectorValueType(uint32_t valueType) {
  const ValueTypeFacts* facts = valueTypeFacts(valueType);
  return facts != nullptr && facts->shape == RecordShape::vector;
}

std::size_t fixedRecordSize(uint32_t valueType) {
  const ValueTypeFacts* facts = valueTypeFacts(valueType);
  return facts != nullptr ? facts->recordSize : 0;
}

void setEventPath(QVEvent& event, std::string_view path, bool lowerCase) {
  auto n = std::min(path.size(), sizeof(event.path) - 1);
  // Paths fold ASCII letters only, whatever the process locale: a call into the locale per
  // character would cost more than the rest of a small block's decoding. Eight characters at a
  // time: each byte from 'A' to 'Z' gains the 0x20 that makes it lower case.
  std::size_t i = 0;
  if (lowerCase) {
    constexpr uint64_t ones = 0x0101010101010101ULL;
    constexpr uint64_t high = 0x8080808080808080ULL;
    for (; i + 8 <= n; i += 8) {
      uint64_t word = 0;
      std::memcpy(&word, path.data() + i, 8);
      const uint64_t low7 = word & ~high;
      const uint64_t fromA = low7 + (0x80 - 'A') * ones;
      const uint64_t pastZ = low7 + (0x80 - 'Z' - 1) * ones;
      const uint64_t upper = fromA & ~pastZ & ~word & high;
      word |= upper >> 2;
      std::memcpy(event.path + i, &word, 8);
    }
  }
  for (; i < n; ++i) {
    const char c = path[i];
    event.path[i] = lowerCase && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  event.path[n] = '\0';
}

void setEventData(const uint8_t*& cursor, const uint8_t* end, QVEvent& event) {
  if (cursor == nullptr || cursor > end) {
    reportCorruptedData();
  }
  event.records.untyped = event.data;
  if (isVectorValueType(event.valueType)) {
    setEventVectorData(cursor, end, event);
    return;
  }
  const auto bytes = static_cast<std::size_t>(end - cursor);
  checkRecordBytes(event, cursor, bytes);
  if (const ValueTypeFacts* facts = valueTypeFacts(event.valueType);
      facts != nullptr && facts->shape == RecordShape::text) {
    const std::size_t stampSize = facts->stamped ? sizeof(uint64_t) : 0;
    const uint8_t* at = cursor;
    for (uint32_t i = 0; i < event.count; ++i) {
      if (static_cast<std::size_t>(end - at) < stampSize) {
        reportCorruptedData();
      }
      at += stampSize;
      auto length = readField<uint32_t>(at, end);
      if (length > static_cast<std::size_t>(end - at)) {
        reportCorruptedData();
      }
      at += length;
    }
  }
  std::memcpy(event.data, cursor, bytes);
  cursor = end;
}

bool isLendableValueType(uint32_t valueType) {
  const ValueTypeFacts* facts = valueTypeFacts(valueType);
  return facts != nullptr && facts->shape == RecordShape::sample && facts->stamped;
}

ReceivedBlock lendEventData(const uint8_t*& cursor, const uint8_t* end, QVEvent& event) {
  if (cursor == nullptr || cursor > end) {
    reportCorruptedData();
  }
  event.records.untyped = event.data;
  const auto bytes = static_cast<std::size_t>(end - cursor);
  // The same limits as for a copy: whoever needs the whole event gets one after all.
  checkRecordBytes(event, cursor, bytes);
  const ReceivedBlock records{cursor, bytes, event.count};
  cursor = end;
  return records;
}

std::optional<ReceivedBlock> lendFollowingRecords(const SessionRawSequence& block, uint16_t valueType,
                                                  std::string_view path) {
  const uint8_t* cursor = block.start();
  const uint8_t* end = block.end();
  constexpr std::size_t head = sizeof(uint16_t) + sizeof(uint32_t) + sizeof(uint16_t);
  if (cursor == nullptr || cursor > end || static_cast<std::size_t>(end - cursor) < head + path.size()) {
    return std::nullopt;
  }
  uint16_t type = 0;
  uint32_t count = 0;
  uint16_t length = 0;
  std::memcpy(&type, cursor, sizeof type);
  std::memcpy(&count, cursor + sizeof type, sizeof count);
  std::memcpy(&length, cursor + sizeof type + sizeof count, sizeof length);
  cursor += head;
  if (type != valueType || length != path.size() || std::memcmp(cursor, path.data(), length) != 0) {
    return std::nullopt;
  }
  cursor += length;
  const auto bytes = static_cast<std::size_t>(end - cursor);
  // The limits of checkRecordBytes, whose sample records have a fixed size and no wave head.
  if (bytes > QV_EVENT_DATA_SIZE || uint64_t{count} * fixedRecordSize(valueType) > bytes) {
    return std::nullopt;
  }
  return ReceivedBlock{cursor, bytes, count};
}

void ApiDeserializer::fillEvent(const SessionRawSequence& block, QVEvent& event) {
  if (block.type() != MessageType::value) {
    QV_THROW(Exception("The message sequence contents do not represent a node value."));
  }
  const uint8_t* cursor = block.start();
  const uint8_t* end = block.end();
  event.valueType = getValueType(cursor, end);
  event.count = getCount(cursor, end);
  auto n = getPathLength(cursor, end);
  if (n > 255) {
    QV_THROW(Exception("The node path contained in the message sequence is too large."));
  }
  cursor -= 2;
  auto path = getPath(cursor, end);
  setEventPath(event, path, false);
  setEventData(cursor, end, event);
}

std::shared_ptr<QVEvent> ApiDeserializer::makeEvent(const SessionRawSequence& block) {
  auto event = std::make_shared<QVEvent>();
  std::memset(event.get(), 0, sizeof(QVEvent));
  fillEvent(block, *event);
  return event;
}

}  // namespace vornak
