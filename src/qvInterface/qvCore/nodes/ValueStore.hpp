#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "qvInterface/qvCore/nodes/ReceivedBlock.hpp"

namespace vornak::detail {

// Where a chunk keeps its values when its owner wants them in a form of its own instead of the
// chunk's vector of records: a poll whose caller receives one array per field has each block's
// values written into those arrays straight from the connection's receive buffer, read once,
// and the node holds no copy of them. A chunk with a store keeps all of its values there and
// none in its vector; the node appends to it, cuts its front and counts it through this
// interface, and so keeps its time stamps, its loss marks and its last value as it would.
template <class T>
class ValueStore {
public:
  virtual ~ValueStore() = default;

  virtual std::size_t size() const noexcept = 0;
  // Appends `count` values from their records as received (EventRecord<T>, which may lie
  // unaligned).
  virtual void appendRecords(const std::uint8_t* records, std::size_t count) = 0;
  // The same for the records of several received blocks, in their order.
  virtual void appendRecordBlocks(std::span<const ReceivedBlock> blocks) {
    for (const ReceivedBlock& block : blocks) {
      appendRecords(block.bytes, block.count);
    }
  }
  virtual void append(const T* values, std::size_t count) = 0;
  // The time stamp of value `index`, below `size()`.
  virtual std::uint64_t timestamp(std::size_t index) const = 0;
  // Drops the `count` oldest values, at most `size()`.
  virtual void eraseFront(std::size_t count) = 0;
  // Appends copies of every value to `values`, for whoever needs them as records.
  virtual void copyTo(std::vector<T>& values) const = 0;

protected:
  ValueStore() = default;
  ValueStore(const ValueStore&) = default;
  ValueStore& operator=(const ValueStore&) = default;
};

}  // namespace vornak::detail
