/*
 * Checks how StateEngine cuts a byte stream into blocks wherever the reads happen to end. A test
 * builds blocks, passes them to process() in slices, each with a buffer id, and looks at the
 * sequences the engine appends to the queue. A block whose data lies in one read points into that
 * read's buffer; one whose data spans reads is put together in a temporary buffer, with an id
 * counted from the constructor's argument. Sequences borrow the read's memory, so the stream bytes
 * must stay in place until the checks are done.
 */
#include "io/session/state_engine.hpp"

#include <random>

#include <gtest/gtest.h>

#include "support/console_log_capture.hpp"
#include "foundation/Exception.hpp"
#include "wire.hpp"

namespace vornak {
namespace {

using session_protocol::StateEngine;

// A copy of a block's contents that outlives its buffers, so that two decodings can be compared
// with ==. It leaves out the buffer id, which depends on where the reads ended.
struct Decoded {
  uint16_t type;
  uint16_t reference;
  std::string path;
  std::vector<uint8_t> data;
  friend bool operator==(const Decoded&, const Decoded&) = default;
};

std::vector<Decoded> contents(const SessionRawSequences& queue) {
  std::vector<Decoded> out;
  for (const auto& s : queue) {
    // A block without data can have a null start, so the range is built only from a real address.
    out.push_back({static_cast<uint16_t>(s.type()), s.reference(), s.path(),
                   s.start() ? std::vector<uint8_t>(s.start(), s.end()) : std::vector<uint8_t>{}});
  }
  return out;
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Feeds the stream in reads of the given sizes (the last size repeats), each read in its own
// buffer that is kept as long as the decoder says.
std::vector<Decoded> decodeInReads(const std::vector<uint8_t>& stream, std::vector<std::size_t> sizes) {
  StateEngine engine{32768};
  SessionRawSequences queue;
  // Sequences point into these buffers. When the outer vector grows it moves the inner ones, and
  // their heap storage stays where it was, so earlier pointers remain valid.
  std::vector<std::vector<uint8_t>> kept;
  std::size_t at = 0;
  std::size_t i = 0;
  while (at < stream.size()) {
    // Sizes {5, 7} give reads of 5, 7, 7 and so on; the last read is cut to the bytes that remain.
    auto n = std::min(sizes[std::min(i++, sizes.size() - 1)], stream.size() - at);
    kept.emplace_back(stream.begin() + at, stream.begin() + at + n);
    // The modulo repeats ids as a pool of 13 buffers would, and keeps them far below the temporary
    // ids, which start at 32768.
    engine.process(kept.back().data(), n, queue, static_cast<uint16_t>(kept.size() % 13));
    at += n;
  }
  return contents(queue);
}

// Mixes the shapes a decoder has to tell apart: a path followed by data, a path alone, an empty
// path, a block that ends with its header, and 3,000 bytes that outlast many small reads.
std::vector<uint8_t> sampleStream() {
  using test::block;
  using test::Bytes;
  return concat({
      block(15, 0, test::valuePayload(2, 1, "/dev1/a", Bytes().put<int64_t>(42).data)),
      block(6, 3, Bytes().put<int32_t>(1).data),
      block(2, 9, Bytes().counted("/dev1/x").put<uint32_t>(7).data),
      block(11, 0, {}),
      block(2, 4, Bytes().counted("").data),
      block(2, 5, Bytes().counted("/p").data),
      block(3, 6, std::vector<uint8_t>(3000, 0xAB)),
  });
}

TEST(StateEngine, same_blocks_whatever_the_read_boundaries) {
  auto stream = sampleStream();
  auto whole = decodeInReads(stream, {stream.size()});
  ASSERT_EQ(whole.size(), 7u);
  EXPECT_EQ(whole[2].path, "/dev1/x");
  // For this type the path and its length are split off, so the data is just the 7 in
  // little-endian order.
  EXPECT_EQ(whole[2].data, (std::vector<uint8_t>{7, 0, 0, 0}));
  EXPECT_TRUE(whole[3].data.empty());
  EXPECT_EQ(whole[4].path, "");
  EXPECT_EQ(whole[5].path, "/p");
  EXPECT_EQ(whole[6].data.size(), 3000u);

  // One-byte reads end inside every header, path length and path.
  EXPECT_EQ(decodeInReads(stream, {1}), whole);
  EXPECT_EQ(decodeInReads(stream, {5, 7}), whole);
  EXPECT_EQ(decodeInReads(stream, {13, 1, 2, 3}), whole);
  // The fixed seed repeats the same cuts in every run. The 40 sizes lie between 1 and 40, and the
  // last one serves for the rest of the stream.
  std::mt19937 random{7};
  for (int round = 0; round < 50; ++round) {
    std::vector<std::size_t> sizes;
    for (int k = 0; k < 40; ++k) sizes.push_back(1 + random() % 40);
    EXPECT_EQ(decodeInReads(stream, sizes), whole);
  }
}

TEST(StateEngine, header_split_five_and_seven_completes_in_the_second_read) {
  StateEngine engine{32768};
  SessionRawSequences queue;
  auto b = test::block(6, 1, test::Bytes().put<int32_t>(1).data);
  engine.process(b.data(), 5, queue, 0);
  EXPECT_EQ(engine.state(), StateEngine::partialHeader);
  EXPECT_EQ(engine.partialHeaderSize(), 5u);
  // These 11 bytes are the 7 missing header bytes and 4 data bytes. The data lies whole in this
  // read, so the result is true although the header was split.
  EXPECT_TRUE(engine.process(b.data() + 5, b.size() - 5, queue, 1));
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].length(), 4u);
}

TEST(StateEngine, data_spanning_reads_is_assembled_in_a_temporary_buffer) {
  StateEngine engine{32768};
  SessionRawSequences queue;
  auto b = test::block(3, 1, std::vector<uint8_t>(150, 1));
  EXPECT_FALSE(engine.process(b.data(), 112, queue, 0));  // header and 100 data bytes
  EXPECT_EQ(engine.received(), 100u);
  EXPECT_EQ(engine.state(), StateEngine::dataBytes);
  // The last 50 bytes complete the block, but it lives in the temporary buffer, so the result is
  // false for this read too.
  EXPECT_FALSE(engine.process(b.data() + 112, 50, queue, 1));
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].length(), 150u);
  EXPECT_GE(queue[0].bufferId(), 32768);
}

// A block that spans reads is held in storage of its own length, wherever its reads end: grown
// read by read, it held up to twice that, a block just under 64 KiB in a mapping of its own.
TEST(StateEngine, a_block_spanning_reads_is_held_in_storage_of_its_own_length) {
  struct Case {
    std::size_t data;
    std::vector<std::size_t> firstReads;  // data bytes in each read but the last
  };
  const Case cases[] = {
      {64000, {1}},           {64000, {40000}},
      {64000, {63999}},       {64000, {20000, 20000}},
      {3u << 20, {1u << 20, 1u << 20}},
  };
  for (const auto& c : cases) {
    StateEngine engine{32768};
    SessionRawSequences queue;
    std::vector<uint8_t> stream;
    constexpr int held = 5;
    for (int k = 0; k < held; ++k) {
      const auto b =
          test::block(3, static_cast<uint16_t>(k + 1), std::vector<uint8_t>(c.data, static_cast<uint8_t>(k)));
      stream.insert(stream.end(), b.begin(), b.end());
    }
    // What a block has beyond its data, the 12-byte header.
    const std::size_t head = stream.size() / held - c.data;
    std::vector<std::size_t> cuts;
    for (int k = 0; k < held; ++k) {
      // Cuts are offsets in the whole stream. With 64,000 data bytes and a first read of 1, block
      // 0 is cut at 13 and block 1 at 64,012 + 13, so a read finishes one block and starts the
      // next.
      std::size_t at = k * (head + c.data) + head;
      for (const std::size_t n : c.firstReads) {
        cuts.push_back(at += n);
      }
    }
    cuts.push_back(stream.size());
    std::size_t at = 0;
    for (const std::size_t cut : cuts) {
      engine.process(stream.data() + at, cut - at, queue, 0);
      at = cut;
    }
    ASSERT_EQ(queue.size(), static_cast<std::size_t>(held)) << c.data;
    for (const auto& sequence : queue) {
      ASSERT_EQ(sequence.length(), c.data);
      // Block k is filled with k and has reference k + 1, which shows that no block took another's
      // storage.
      EXPECT_EQ(*sequence.start(), sequence.reference() - 1);
    }
    // The queue still holds all five blocks, so the total is exactly five data lengths: 320,000
    // bytes for 64,000 each.
    EXPECT_EQ(engine.temporaryBuffers().bytes(), held * c.data)
        << c.data << " bytes, the first read with " << c.firstReads[0];
  }
}

// With every temporary id held, a block that spans reads is dropped alone and counted; the
// blocks after it are decoded.
TEST(StateEngine, a_block_spanning_reads_without_a_free_id_is_dropped_alone) {
  // Starting at the last id leaves a single temporary id to give out.
  StateEngine engine{TemporaryBuffers::lastId};
  SessionRawSequences queue;
  auto first = test::block(3, 1, std::vector<uint8_t>(150, 1));
  auto second = test::block(3, 2, std::vector<uint8_t>(150, 2));
  auto whole = test::block(3, 3, std::vector<uint8_t>(20, 3));
  std::vector<uint8_t> stream(first);
  stream.insert(stream.end(), second.begin(), second.end());
  stream.insert(stream.end(), whole.begin(), whole.end());
  // Each 150-byte block takes 162 bytes with its header. The second read ends the first block and
  // brings 100 bytes of the second, whose id is still held by the queued first; the third read
  // skips the remaining 62 bytes and decodes the last block.
  const std::size_t cuts[] = {100, first.size() + 100, stream.size()};
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    engine.process(stream.data() + at, cut - at, queue, 0);
    at = cut;
  }
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue[0].reference(), 1);
  EXPECT_EQ(queue[0].bufferId(), TemporaryBuffers::lastId);
  EXPECT_EQ(queue[1].reference(), 3);
  EXPECT_EQ(queue[1].length(), 20u);
  EXPECT_EQ(engine.getStatistics().droppedBlocks, 1u);
}

TEST(StateEngine, several_blocks_in_one_read_point_into_that_buffer) {
  StateEngine engine{32768};
  SessionRawSequences queue;
  auto stream = sampleStream();
  EXPECT_TRUE(engine.process(stream.data(), stream.size(), queue, 4));
  ASSERT_EQ(queue.size(), 7u);
  for (std::size_t i = 0; i < queue.size(); ++i) {
    EXPECT_EQ(queue[i].bufferId(), 4);
    EXPECT_EQ(queue[i].serial(), i);
    // The sample has a block without data, which need not have an address.
    if (queue[i].start()) {
      EXPECT_GE(queue[i].start(), stream.data());
      EXPECT_LT(queue[i].start(), stream.data() + stream.size());
    }
  }
}

TEST(StateEngine, impossible_lengths_break_the_stream_for_good) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* logged;
  };
  // The length counts the 12 header bytes: 11 is too small for any block, and 13 leaves one byte
  // where a path length needs two. With 20, six bytes remain after the path length, too few for a
  // path of 7.
  auto header = [](uint16_t type, uint32_t length) {
    return test::Bytes().put<uint16_t>(type).put<uint16_t>(0).put<uint32_t>(length).put<uint32_t>(0).data;
  };
  const Case cases[] = {
      {header(2, 13), "Illegal path length detected. Serious protocol error."},
      {header(6, 11), "Illegal block length 11 detected"},
      {header(6, 0), "Illegal block length 0 detected"},
      {header(6, (64u << 20) + 1), "Illegal block length"},
      {concat({header(2, 20), test::Bytes().put<uint16_t>(7).data}),
       "Block length too short. Serious protocol error."},
  };
  for (const auto& c : cases) {
    test::LogCapture log;
    StateEngine engine{32768};
    SessionRawSequences queue;
    auto good = test::block(6, 1, test::Bytes().put<int32_t>(1).data);
    auto stream = concat({good, c.bytes, good});
    EXPECT_THROW(engine.process(stream.data(), stream.size(), queue, 0), QVIOInternalException);
    EXPECT_EQ(queue.size(), 1u) << "the block before the error is kept";
    EXPECT_TRUE(log.contains(c.logged)) << c.logged;
    // A good block is refused as well: after a bad length the engine cannot know where the next
    // block starts.
    EXPECT_THROW(engine.process(good.data(), good.size(), queue, 1), QVIOInternalException);
    EXPECT_EQ(queue.size(), 1u);
  }
}

}  // namespace
}  // namespace vornak
