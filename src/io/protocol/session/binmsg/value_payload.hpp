#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "io/session/session_raw_sequence.hpp"
#include "qvInterface/qvCore/poll/ReceivedRecords.hpp"
#include "qvTypes.h"

namespace vornak {

// Readers of one field of a value payload at `cursor`; each moves the cursor past the field
// and reports corrupted data when the field does not fit before `end`.
uint16_t getValueType(const uint8_t*& cursor, const uint8_t* end);
uint32_t getCount(const uint8_t*& cursor, const uint8_t* end);
uint16_t getPathLength(const uint8_t*& cursor, const uint8_t* end);
std::string getPath(const uint8_t*& cursor, const uint8_t* end);
// The path's bytes where they lie, for callers that only compare or look it up.
std::string_view getPathView(const uint8_t*& cursor, const uint8_t* end);
uint16_t getErrorCode(const uint8_t*& cursor, const uint8_t* end);

// Any little-endian number at the cursor, with the same check.
template <typename T>
T readField(const uint8_t*& cursor, const uint8_t* end);

// Fills the event's values from the bytes between the cursor and `end`, the event's value
// type already set. Counts the peer claims are checked against the bytes really present.
void setEventData(const uint8_t*& cursor, const uint8_t* end, QVEvent& event);

// Whether the records of a value type may be left in the receive buffer for the poll pipeline:
// the fixed-size sample records that nodes take one by one.
bool isLendableValueType(uint32_t valueType);
// setEventData without the copy: the same checks, the event's record pointer set to its data
// area, and where the records lie returned instead.
ReceivedBlock lendEventData(const uint8_t*& cursor, const uint8_t* end, QVEvent& event);
// The records of a value block that continues a run of blocks of `valueType` under `path` (the
// path's bytes as the server sent them), with the checks of lendEventData; nothing when the
// block is of another value type or path, or does not pass them, so that it is taken on its own.
std::optional<ReceivedBlock> lendFollowingRecords(const SessionRawSequence& block, uint16_t valueType,
                                                  std::string_view path);

// Stores the path, lower-cased when asked, with its terminating zero.
void setEventPath(QVEvent& event, std::string_view path, bool lowerCase);

// Size of one record of a value type whose records have a fixed size; 0 otherwise.
std::size_t fixedRecordSize(uint32_t valueType);
bool isVectorValueType(uint32_t valueType);

// Turns whole value blocks into events.
struct ApiDeserializer {
  static void fillEvent(const SessionRawSequence& block, QVEvent& event);
  static std::shared_ptr<QVEvent> makeEvent(const SessionRawSequence& block);
};

}  // namespace vornak
