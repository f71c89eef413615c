#pragma once

// The reading of a value list received from a kernel into records: the values of a list whose
// values are all of one fixed-size member are kept per path as the words of their event records,
// without their message. The list comes from outside; everything here reads it only through
// the message reader's checked accessors.

#include <cstdint>
#include <memory>

#include "io/protocol/capnp/session/session_protocol.capnp.h"
#include "io/protocol/session/broker/client/fair_queue.hpp"
#include "qvTypes.h"

namespace vornak::detail {

class PathGroups;

static_assert(sizeof(QVComplexData) % sizeof(std::uint64_t) == 0 &&
              sizeof(QVCntSample) % sizeof(std::uint64_t) == 0 &&
              sizeof(QVTrigSample) % sizeof(std::uint64_t) == 0);

// Words of one value of `member` as records keep it; 0 for the members kept as messages.
constexpr std::uint32_t recordWords(vornak_capnp::Value::Which member) {
  switch (member) {
    case vornak_capnp::Value::INT64:
    case vornak_capnp::Value::DOUBLE: return 2;
    // The event record starts with the metadata's time stamp itself.
    case vornak_capnp::Value::COMPLEX: return sizeof(QVComplexData) / sizeof(std::uint64_t);
    case vornak_capnp::Value::CNT_SAMPLE: return 1 + sizeof(QVCntSample) / sizeof(std::uint64_t);
    case vornak_capnp::Value::TRIGGER_SAMPLE: return 1 + sizeof(QVTrigSample) / sizeof(std::uint64_t);
    default: return 0;
  }
}

// Writes a value of the fixed-size `member` at `record` as records keep it: the metadata's time
// stamp, then the member as its event record has it. Nothing for another member.
void writeValueRecord(std::uint64_t timestamp, vornak_capnp::Value::Reader number, vornak_capnp::Value::Which member,
                 std::uint64_t* record);

// Reads the list into records of each accepted path, with its paths noted, when every value is
// of one fixed-size member; false otherwise, its paths forgotten again. Reads each value once,
// straight into the records of its path. The list must not be empty.
bool readAsRecords(capnp::List<vornak_capnp::AnnotatedValue>::Reader values, PathGroups& paths);

// A batch of a path's records, charged what they take.
ValueBatch recordsBatch(std::shared_ptr<const ValueRecords> records);

}  // namespace vornak::detail
