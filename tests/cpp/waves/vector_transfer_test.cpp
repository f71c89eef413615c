/*
 * Follows vector transfers through a node, from single block events to the values it delivers.
 * Blocks gather in a working value, visible as lastValue, and a vector reaches the node's chunks
 * once its last block arrives or the device reports an error. Block number, offset, sequence
 * number, element type and total must agree from block to block; a mismatch is logged and the
 * transfer dropped, without an exception. A new block 0 starts the next transfer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "waves/captured_log.hpp"
#include "waves/vector_blocks.hpp"
#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"

namespace vornak {
namespace {

using test::Block;
using test::bytesOf;
using test::transfer;
using test::vectorEvent;

// Ten uint32 elements: a two-word extra header and eight payload elements.
struct TenElements {
  std::vector<std::uint8_t> header = bytesOf(std::vector<std::uint32_t>{0xAAAA0001, 0xAAAA0002});
  std::vector<std::uint8_t> payload = bytesOf(std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8});
  // Blocks of 4, 4 and 2 elements. The first holds both header words and two payload words, so the
  // receiver has to split header from payload inside a block.
  std::vector<Block> blocks = transfer(QV_VECTOR_ELEMENT_TYPE_UINT32, 4, header, payload, 4);
};

// Gathers the values of all chunks in order. These are copies that still share their payload with
// the node, which matters where use counts are checked.
std::vector<CoreVectorData> delivered(const qvData<CoreVectorData>& node) {
  std::vector<CoreVectorData> values;
  for (const auto& chunk : node) {
    values.insert(values.end(), chunk->data.begin(), chunk->data.end());
  }
  return values;
}

TEST(VectorNode, three_block_transfer_is_delivered_whole_with_its_last_block) {
  const TenElements t;
  ASSERT_EQ(t.blocks.size(), 3u);
  qvData<CoreVectorData> node(true);
  // Gives the node one empty chunk to receive into; emptyChunks then tells whether a value has
  // arrived.
  node.resize(1);
  node.appendData(*vectorEvent(t.blocks[0]));
  node.appendData(*vectorEvent(t.blocks[1]));
  EXPECT_TRUE(node.emptyChunks());
  EXPECT_EQ(node.lastValue().timestamp, 0u) << "the partial vector is not visible yet";

  node.appendData(*vectorEvent(t.blocks[2]));
  const auto values = delivered(node);
  ASSERT_EQ(values.size(), 1u);
  const CoreVectorData& v = values[0];
  // The blocks are stamped 1000, 1001 and 1002, so this proves that the vector keeps the time of
  // its first block.
  EXPECT_EQ(v.timestamp, t.blocks[0].head.timestamp);
  EXPECT_EQ(*v.rawExtraHeader(), t.header);
  EXPECT_EQ(*v.vectorData(), t.payload);
  EXPECT_EQ(v.getVectorData<std::uint32_t>(), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(v.extraHeaderFlags(), 0x5A);
  // Version byte 0x21 is 33, that is 1 * 32 + 1, which decodes to 1.1.0.
  EXPECT_EQ(v.extraHeaderVersion(), (SemVer{1, 1, 0}));
  EXPECT_FALSE(v.hasTransferError());
  EXPECT_EQ(node.getLatestTimeStamp(), t.blocks[0].head.timestamp);
  EXPECT_EQ(node.getName(), "/dev1/vec");
  // The working value starts over and no longer shares the delivered payload.
  EXPECT_EQ(node.lastValue().timestamp, 0u);
  // A third owner would mean that the working value still holds this buffer, and the next transfer
  // would then overwrite a vector already delivered.
  EXPECT_EQ(v.vectorData().use_count(), 2) << "the chunk's value and this copy only";
}

TEST(VectorNode, a_lost_block_drops_the_transfer_until_the_next_first_block) {
  const TenElements t;
  qvData<CoreVectorData> node(true);
  node.resize(1);
  test::CapturedLog log;
  node.appendData(*vectorEvent(t.blocks[0]));
  // Block 2 arrives where block 1 is due, so the logged range of lost blocks starts and ends at 1.
  node.appendData(*vectorEvent(t.blocks[2]));
  EXPECT_TRUE(node.emptyChunks());
  const auto logged = log.errors();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "Vector transfer: lost block(s) 1 - 1");

  // Sending everything again has to work on the same node: block 0 clears the dropped state left
  // by the gap.
  for (const auto& block : t.blocks) {
    node.appendData(*vectorEvent(block));
  }
  EXPECT_EQ(delivered(node).size(), 1u);
}

TEST(VectorNode, a_transfer_error_is_delivered_as_a_value_and_the_next_transfer_is_whole) {
  const TenElements t;
  qvData<CoreVectorData> node(true);
  node.resize(1);
  Block failed = t.blocks[0];
  // The error flag on the first block ends the transfer at once. Readers get an empty value
  // carrying that block's timestamp, so the failure is visible in the data as well as in the log.
  failed.head.flags = 2;
  failed.head.timestamp = 555;
  test::CapturedLog log;
  node.appendData(*vectorEvent(failed));
  EXPECT_EQ(log.errors(), std::vector<std::string>{"Vector transfer: transfer from device failed with flags 2"});
  for (const auto& block : t.blocks) {
    node.appendData(*vectorEvent(block));
  }
  const auto values = delivered(node);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_TRUE(values[0].hasTransferError());
  EXPECT_FALSE(values[0].receivedValidData());
  EXPECT_EQ(values[0].timestamp, 555u);
  EXPECT_TRUE(values[0].vectorData()->empty());
  EXPECT_FALSE(values[1].hasTransferError());
  EXPECT_EQ(*values[1].vectorData(), t.payload);
}

TEST(VectorNode, a_later_block_with_the_error_flag_fails_the_whole_transfer) {
  const TenElements t;
  qvData<CoreVectorData> node(true);
  node.resize(1);
  Block second = t.blocks[1];
  second.head.flags = 2;
  node.appendData(*vectorEvent(t.blocks[0]));
  node.appendData(*vectorEvent(second));
  auto values = delivered(node);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_TRUE(values[0].hasTransferError());
  // The error value carries 1000 from block 0, not 1001 from the block that reported the failure.
  EXPECT_EQ(values[0].timestamp, t.blocks[0].head.timestamp);
  // The rest of the failed transfer is skipped.
  node.appendData(*vectorEvent(t.blocks[2]));
  EXPECT_EQ(delivered(node).size(), 1u);
}

// Each case falsifies one field of a head that is otherwise consistent and lists the blocks up to
// the point where the fault must show. The node has to log the exact message, deliver nothing and
// not throw.
TEST(VectorNode, device_sizes_are_checked_before_any_byte_is_used) {
  const TenElements t;
  struct Case {
    const char* what;
    std::vector<Block> blocks;
    std::string message;
  };
  std::vector<Case> cases;
  {
    auto b = t.blocks;
    b[0].head.elementtype = 9;
    cases.push_back({"unknown element type", {b[0]}, "Vector transfer: invalid vector element type 9"});
  }
  {
    auto b = t.blocks;
    // Replaces only the length in the low 16 bits: 11 words are 44 bytes, while the whole transfer
    // has 10 * 4 = 40.
    b[0].head.extraheaderinfo = (b[0].head.extraheaderinfo & 0xffff0000) | 11;
    cases.push_back({"extra header beyond the transfer", {b[0]},
                     "Vector transfer: extra header of 44 bytes does not fit into 10 elements of 4 bytes"});
  }
  {
    auto b = t.blocks;
    // Four times this count wraps around to 2^64 - 4, which would still look large enough for an
    // 8-byte header. The check therefore cannot rely on the wrapped product.
    b[0].head.totalelements = ~std::uint64_t{0};
    cases.push_back({"byte count overflows", {b[0]},
                     "Vector transfer: extra header of 8 bytes does not fit into 18446744073709551615 elements of 4 bytes"});
  }
  {
    auto b = t.blocks;
    // 2,000,000 elements of 4 bytes are 8,000,000 bytes, more than the event has left after the
    // head.
    b[0].head.blockelements = 2'000'000;
    cases.push_back({"block beyond the event", {b[0]},
                     "Vector transfer: block 0 of 2000000 elements exceeds the 4194008 bytes it carries"});
  }
  {
    auto b = t.blocks;
    // The last block really has 2 elements. Claiming 4 still fits into the event's large buffer,
    // so only the running sum 4 + 4 + 4 = 12 against the total of 10 reveals it.
    b[2].head.blockelements = 4;
    cases.push_back({"more elements than the total", b,
                     "Vector transfer: received 12 elements, > 10 expected total elements"});
  }
  {
    auto b = t.blocks;
    // After four elements the next offset must be 4; accepting 3 would overwrite an element
    // already received.
    b[1].head.blockoffset = 3;
    cases.push_back({"offset inconsistency", {b[0], b[1]}, "Vector transfer: block offset inconsistency 4 != 3"});
  }
  {
    auto b = t.blocks;
    b[1].head.sequencenumber = 8;
    cases.push_back({"sequence change", {b[0], b[1]},
                     "Vector transfer: sequence number has changed during transfer: 7->8"});
  }
  {
    auto b = t.blocks;
    b[1].head.elementtype = 3;
    cases.push_back({"element type change", {b[0], b[1]},
                     "Vector transfer: element type has changed during transfer: 2->3"});
  }
  {
    auto b = t.blocks;
    b[1].head.totalelements = 11;
    cases.push_back({"total change", {b[0], b[1]}, "Vector transfer: total elements inconsistency 10 != 11"});
  }
  {
    auto b = t.blocks;
    b[0].head.blockoffset = 1;
    cases.push_back({"first block offset", {b[0]}, "Vector transfer: invalid block offset 1 for the first block"});
  }
  for (const auto& c : cases) {
    // Every case gets a new node and log, since a dropped transfer leaves state behind that would
    // affect the next one.
    qvData<CoreVectorData> node(true);
    node.resize(1);
    test::CapturedLog log;
    for (const auto& block : c.blocks) {
      EXPECT_NO_THROW(node.appendData(*vectorEvent(block))) << c.what;
    }
    EXPECT_TRUE(node.emptyChunks()) << c.what;
    const auto logged = log.errors();
    // Searches the log for the message instead of comparing all of it, so further entries do not
    // matter.
    EXPECT_NE(std::find(logged.begin(), logged.end(), c.message), logged.end()) << c.what;
  }
}

TEST(VectorNode, later_blocks_of_a_dropped_transfer_are_skipped_by_number) {
  const TenElements t;
  qvData<CoreVectorData> node(true);
  node.resize(1);
  auto first = t.blocks[0];
  first.head.elementtype = 9;
  test::CapturedLog log;
  node.appendData(*vectorEvent(first));
  node.appendData(*vectorEvent(t.blocks[1]));
  node.appendData(*vectorEvent(t.blocks[2]));
  const auto logged = log.errors();
  // The first entry reports the bad element type. Each later block then adds its own entry, as the
  // node is still waiting for a block 0.
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[1], "Vector transfer: skipped block 1 due to previous errors");
  EXPECT_EQ(logged[2], "Vector transfer: skipped block 2 due to previous errors");
  EXPECT_TRUE(node.emptyChunks());
}

TEST(VectorNode, a_finished_vector_adds_a_chunk_to_a_node_without_one_and_the_origin_is_checked) {
  const TenElements t;
  qvData<CoreVectorData> node(true);
  const auto single = transfer(QV_VECTOR_ELEMENT_TYPE_UINT8, 1, {}, {1, 2, 3}, 3);
  // No resize comes first here, so the node has to create the chunk for the finished vector
  // itself.
  node.appendData(*vectorEvent(single[0], QV_VALUE_TYPE_VECTOR_DATA, "/DEV1/Vec"));
  ASSERT_EQ(node.size(), 1u);
  EXPECT_EQ(delivered(node).size(), 1u);
  // An event from another path is a caller's mistake, not a transfer fault, so it throws where
  // malformed blocks are only logged.
  EXPECT_THROW(node.appendData(*vectorEvent(single[0], QV_VALUE_TYPE_VECTOR_DATA, "/dev2/vec")),
               Exception);
}

TEST(VectorNode, an_event_without_a_whole_block_head_is_refused) {
  const TenElements t;
  qvData<CoreVectorData> node(true);
  node.resize(1);
  auto event = vectorEvent(t.blocks[0]);
  // Moves the record to the last 8 bytes of the event's data. A head is longer than that, so
  // reading it would run past the end; the node has to compare lengths first.
  event->records.untyped = event->data + QV_EVENT_DATA_SIZE - 8;
  test::CapturedLog log;
  node.appendData(*event);
  EXPECT_TRUE(node.emptyChunks());
  ASSERT_EQ(log.errors().size(), 1u);
  // Searching backwards from position 0 can only match at the start, so this tests the prefix and
  // leaves the rest of the message open.
  EXPECT_EQ(log.errors()[0].rfind("Vector transfer: ", 0), 0u);
}

TEST(VectorNode, update_time_stamp_stamps_the_newest_vector_and_the_header) {
  qvData<CoreVectorData> node(true);
  node.resize(1);
  // With no vector in the chunk yet, only the header can take the time, and getLatestTimeStamp
  // reports it from there.
  node.updateTimeStamp(70);
  EXPECT_EQ(node.getLastChunkHeader()->changedtimestamp, 70u);
  EXPECT_EQ(node.getLatestTimeStamp(), 70u);
  node.pushBackChunk(CoreVectorData(std::vector<double>{1.0}));
  // Going from 70 back to 60 shows that the new time replaces the old one even when it is earlier.
  node.updateTimeStamp(60);
  EXPECT_EQ(node.getLast().timestamp, 60u);
  EXPECT_EQ(node.getLastChunkHeader()->changedtimestamp, 60u);
  EXPECT_EQ(node.getLatestTimeStamp(), 60u);
}

TEST(VectorNode, transfer_that_starts_over_gives_back_the_reservation_of_the_one_before) {
  qvData<CoreVectorData> node(true);
  node.resize(1);
  const auto small = bytesOf(std::vector<std::uint64_t>{1, 2, 3, 4});
  for (int round = 0; round < 3; ++round) {
    // The first block announces 2^24 elements, then the device starts over with a short one.
    Block announced = transfer(QV_VECTOR_ELEMENT_TYPE_UINT64, 8, {}, small, 4)[0];
    // 2^24 elements of 8 bytes announce 128 MiB while only 32 bytes arrive, so the transfer stays
    // unfinished. The short one that follows has the same sequence number and is recognised as new
    // although nothing closed the first.
    announced.head.totalelements = std::uint64_t{1} << 24;
    node.appendData(*vectorEvent(announced));
    node.appendData(*vectorEvent(transfer(QV_VECTOR_ELEMENT_TYPE_UINT64, 8, {}, small, 4)[0]));
  }
  const auto values = delivered(node);
  ASSERT_EQ(values.size(), 3u);
  for (const CoreVectorData& v : values) {
    EXPECT_EQ(*v.vectorData(), small);
    // The delivered vector needs 32 bytes. A capacity of a mebibyte or more would mean that it
    // kept the buffer reserved for the abandoned transfer, and each round would hold another one.
    EXPECT_LT(v.vectorData()->capacity(), std::size_t{1} << 20);
  }
}

TEST(ExtraHeaderVersion, encodes_major_and_minor_into_one_byte) {
  // The major number takes the top three bits and the minor the low five: 1 * 32 + 2 = 34. The
  // largest pair is therefore 7 and 31, and the third number has no room and decodes as 0.
  EXPECT_EQ(encodeExtraHeaderVersion(SemVer{1, 2, 0}), 34);
  EXPECT_EQ(decodeExtraHeaderVersion(34), (SemVer{1, 2, 0}));
  EXPECT_EQ(decodeExtraHeaderVersion(0xFF), (SemVer{7, 31, 0}));
}

}  // namespace
}  // namespace vornak
