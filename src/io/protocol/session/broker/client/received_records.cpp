#include "io/protocol/session/broker/client/received_records.hpp"

#include <algorithm>
#include <cstring>

#include "io/protocol/session/capnp/client/api_deserialization.hpp"
#include "io/protocol/session/broker/client/path_groups.hpp"

namespace vornak::detail {

namespace {

using Value = vornak_capnp::Value;

// A value of the fixed-size `Member` as records keep it, at `record`: the metadata's time
// stamp, then the member as its event record has it, as the event filler writes it. The
// caller reads each pointer of the value once: in a received message each may cross segments,
// and every crossing takes the message's lock.
template <Value::Which Member>
void writeValueRecordOf(std::uint64_t timestamp, Value::Reader number, std::uint64_t* record) {
  record[0] = timestamp;
  if constexpr (Member == Value::DOUBLE) {
    const double bits = number.getDouble();
    std::memcpy(record + 1, &bits, sizeof bits);
  } else if constexpr (Member == Value::INT64) {
    const std::int64_t bits = number.getInt64();
    std::memcpy(record + 1, &bits, sizeof bits);
  } else if constexpr (Member == Value::COMPLEX) {
    const auto complex = number.getComplex();
    const QVComplexData data{timestamp, complex.getReal(), complex.getImag()};
    std::memcpy(record, &data, sizeof data);
  } else if constexpr (Member == Value::CNT_SAMPLE) {
    QVCntSample sample{};
    CapnpTrait<QVCntSample>::fromCapnp(number.getCntSample(), sample);
    std::memcpy(record + 1, &sample, sizeof sample);
  } else {
    static_assert(Member == Value::TRIGGER_SAMPLE);
    QVTrigSample sample{};
    CapnpTrait<QVTrigSample>::fromCapnp(number.getTriggerSample(), sample);
    std::memcpy(record + 1, &sample, sizeof sample);
  }
}

}  // namespace

void writeValueRecord(std::uint64_t timestamp, Value::Reader number, Value::Which member,
                 std::uint64_t* record) {
  switch (member) {
    case Value::DOUBLE: writeValueRecordOf<Value::DOUBLE>(timestamp, number, record); break;
    case Value::INT64: writeValueRecordOf<Value::INT64>(timestamp, number, record); break;
    case Value::COMPLEX: writeValueRecordOf<Value::COMPLEX>(timestamp, number, record); break;
    case Value::CNT_SAMPLE: writeValueRecordOf<Value::CNT_SAMPLE>(timestamp, number, record); break;
    case Value::TRIGGER_SAMPLE:
      writeValueRecordOf<Value::TRIGGER_SAMPLE>(timestamp, number, record);
      break;
    default: break;
  }
}

namespace {

// Room for more values of `member` in the group's records: for `values` of them when that is
// more than twice the room it has (at least a few values' worth).
[[gnu::noinline]] void growRecords(PathGroups::Group& group, Value::Which member,
                                   std::size_t values) {
  const std::uint32_t words = recordWords(member);
  if (!group.records) {
    group.records = std::make_shared<ValueRecords>();
    group.records->member = member;
    group.records->words = words;
  }
  auto& data = group.records->data;
  const std::size_t used = static_cast<std::size_t>(group.next - data.data());
  data.resize(std::max({values * words, 2 * data.size(), std::size_t{8} * words}));
  group.next = data.data() + used;
  group.limit = data.data() + data.size();
}

// `readAsRecords` for lists whose values are all of `Member`: one loop without a branch on the kind
// of each value, writing through each path's own cursor. Everything it calls per value is
// inlined (the compiler would leave the readers' accessors as calls in a loop this size);
// what it calls per list or per path stays out of line.
template <Value::Which Member>
[[gnu::flatten]] bool readRecords(capnp::List<vornak_capnp::AnnotatedValue>::Reader values,
                                  PathGroups& paths) {
  constexpr std::uint32_t words = recordWords(Member);
  const std::uint32_t count = values.size();
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto value = values[i];
    const auto metadata = value.getMetadata();
    auto& group = paths.note(metadata.getPath());
    if (!group.accepted) {
      // A refused value's value is never read: where a kernel streams every leaf's values to
      // each leaf's subscription, that is half the values of a list and one of their crossings.
      continue;
    }
    const auto number = value.getValue();
    if (number.which() != Member) {
      paths.restart();
      return false;
    }
    if (group.next == group.limit) {
      // The first path may well have all the values, as in a list of one path; the paths after
      // it grow as their values come, so that a list of many paths takes no more than it holds.
      growRecords(group, Member, i == 0 ? count : 0);
    }
    writeValueRecordOf<Member>(metadata.getTimestamp(), number, group.next);
    group.next += words;
  }
  for (auto& group : paths.groups()) {
    if (group.records) {
      auto& data = group.records->data;
      data.resize(static_cast<std::size_t>(group.next - data.data()));
    }
  }
  return true;
}

}  // namespace

bool readAsRecords(capnp::List<vornak_capnp::AnnotatedValue>::Reader values, PathGroups& paths) {
  switch (values[0].getValue().which()) {
    case Value::DOUBLE: return readRecords<Value::DOUBLE>(values, paths);
    case Value::INT64: return readRecords<Value::INT64>(values, paths);
    case Value::COMPLEX: return readRecords<Value::COMPLEX>(values, paths);
    case Value::CNT_SAMPLE: return readRecords<Value::CNT_SAMPLE>(values, paths);
    case Value::TRIGGER_SAMPLE: return readRecords<Value::TRIGGER_SAMPLE>(values, paths);
    default: return false;
  }
}

ValueBatch recordsBatch(std::shared_ptr<const ValueRecords> records) {
  ValueBatch batch;
  batch.bytes = records->data.capacity() * sizeof(std::uint64_t) + FairQueue::batchOverheadBytes;
  batch.end = records->size();
  batch.records = std::move(records);
  return batch;
}

}  // namespace vornak::detail
