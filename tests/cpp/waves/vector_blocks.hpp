/*
 * Builds the events with which the vector tests imitate a device sending a large vector in pieces.
 * A byte buffer is made with bytesOf or put, transfer cuts it into numbered blocks with consistent
 * heads, and vectorEvent packs one block into an event for the receiving code. Tests can alter a
 * block's head between the last two steps to produce a faulty transfer.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qvcore_nodes/event_builder.hpp"
#include "qvTypes.h"

namespace vornak::test {

// One block of a vector transfer, with the bytes it carries.
struct Block {
  std::vector<std::uint8_t> bytes;
  QVVectorData head{};  // last: its data member is a flexible array
};

// The blocks of a transfer of `payload` (whole elements of `elementSize` bytes, extra header
// first) cut into blocks of at most `perBlock` elements.
inline std::vector<Block> transfer(std::uint8_t elementType, std::size_t elementSize,
                                   const std::vector<std::uint8_t>& extraHeader,
                                   const std::vector<std::uint8_t>& payload, std::size_t perBlock,
                                   std::uint64_t timestamp = 1000, std::uint32_t sequence = 7,
                                   std::uint8_t version = 0x21) {
  std::vector<std::uint8_t> all = extraHeader;
  all.insert(all.end(), payload.begin(), payload.end());
  // The total counts the extra header's elements too: 8 header bytes and 32 payload bytes make 10
  // elements of 4 bytes.
  const std::size_t total = all.size() / elementSize;
  std::vector<Block> blocks;
  // Empty input yields no blocks, so callers must check before taking the first. perBlock must be
  // above zero for the loop to advance. Ten elements with perBlock 4 give blocks of 4, 4 and 2 at
  // offsets 0, 4 and 8.
  for (std::size_t first = 0, number = 0; first < total; first += perBlock, ++number) {
    Block b;
    // Block timestamps differ by one, so a test can tell which block a received timestamp came
    // from.
    b.head.timestamp = timestamp + number;
    b.head.sequencenumber = sequence;
    b.head.blocknumber = static_cast<std::uint32_t>(number);
    b.head.totalelements = total;
    b.head.blockoffset = first;
    b.head.blockelements = static_cast<std::uint32_t>(std::min(perBlock, total - first));
    b.head.elementtype = elementType;
    // The low 16 bits hold the extra header's length in 4-byte words, the next 8 its version and
    // the top 8 the flags. An 8-byte header with version 0x21 gives 0x5A210002.
    b.head.extraheaderinfo = static_cast<std::uint32_t>(extraHeader.size() / 4) |
                             (std::uint32_t{version} << 16) | (0x5Au << 24);
    b.bytes.assign(all.begin() + static_cast<std::ptrdiff_t>(first * elementSize),
                   all.begin() + static_cast<std::ptrdiff_t>((first + b.head.blockelements) * elementSize));
    blocks.push_back(std::move(b));
  }
  return blocks;
}

inline std::unique_ptr<QVEvent> vectorEvent(const Block& block, std::uint32_t valueType = QV_VALUE_TYPE_VECTOR_DATA,
                                            const std::string& path = "/dev1/vec") {
  auto event = makeEvent(valueType, path);
  std::memcpy(event->data, &block.head, sizeof(block.head));
  // The block's bytes follow its head directly. Nothing here checks the length, so head and bytes
  // together must fit into the event's data.
  std::memcpy(event->data + sizeof(block.head), block.bytes.data(), block.bytes.size());
  event->count = 1;
  return event;
}

template <class T>
std::vector<std::uint8_t> bytesOf(const std::vector<T>& values) {
  std::vector<std::uint8_t> bytes(values.size() * sizeof(T));
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!bytes.empty()) {
    std::memcpy(bytes.data(), values.data(), bytes.size());
  }
  return bytes;
}

template <class T>
void put(std::vector<std::uint8_t>& bytes, std::size_t offset, T value) {
  // Growing fills any gap with zeros, so fields may be written in any order; memcpy also allows
  // offsets that are not aligned for T.
  if (bytes.size() < offset + sizeof(T)) {
    bytes.resize(offset + sizeof(T));
  }
  std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

}  // namespace vornak::test
