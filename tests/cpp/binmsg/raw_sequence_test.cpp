#include "io/session/block_header.hpp"
#include "io/session/session_raw_sequence.hpp"
#include "io/session/temporary_buffers.hpp"

#include <cstring>
#include <sstream>

#include "foundation/Exception.hpp"

#include <gtest/gtest.h>

namespace vornak {
namespace {

SessionRawSequence sequence(uint32_t bufferId, uint64_t serial) {
  return SessionRawSequence(MessageType::value, 0, 0, nullptr, "", bufferId, 0, serial);
}

TEST(BlockHeader, serialises_type_length_and_reference_little_endian) {
  std::vector<uint8_t> out;
  session_protocol::BlockHeader(MessageType::value, 7, std::vector<uint8_t>(5)).serialize(out);
  EXPECT_EQ(out, (std::vector<uint8_t>{0x0f, 0, 0, 0, 0x11, 0, 0, 0, 7, 0, 0, 0}));
  std::ostringstream text;
  text << MessageType::value << " " << MessageType::setComplex << " " << 15;
  EXPECT_EQ(text.str(), "0xf 0x30 15");
}

TEST(MessageType, path_types_follow_the_mask_and_unknown_codes_have_paths) {
  const uint16_t withPath[] = {0, 2, 4, 5, 7, 8, 9, 11, 13, 17, 18, 19, 20, 21, 26, 27, 28, 29,
                               30, 31, 33, 34, 35, 37, 39, 40, 41, 47, 48, 49, 54, 65535};
  const uint16_t withoutPath[] = {1, 3, 6, 10, 12, 14, 15, 16, 22, 23, 24, 25, 32, 36, 38, 50, 51, 52, 53};
  for (auto c : withPath) EXPECT_TRUE(isPathType(static_cast<MessageType>(c))) << c;
  for (auto c : withoutPath) EXPECT_FALSE(isPathType(static_cast<MessageType>(c))) << c;
}

TEST(SessionRawSequenceQueueIndex, follows_pops_from_the_front_and_never_goes_negative) {
  SessionRawSequences queue;
  for (uint64_t i = 0; i < 8; ++i) queue.push_back(sequence(0, i));
  SessionRawSequenceQueueIndex index;
  index.adjust(queue);
  ++index; ++index; ++index;
  queue.pop_front();
  index.adjust(queue);
  EXPECT_EQ(index(), 2u);
  for (int i = 0; i < 5; ++i) queue.pop_front();
  index.adjust(queue);
  EXPECT_EQ(index(), 0u);
  queue.clear();
  index.adjust(queue);
  EXPECT_EQ(index(), 0u);
}

TEST(SessionBufferReleaser, hands_back_whole_released_runs_and_pops_only_from_the_front) {
  SessionRawSequences queue;
  uint64_t serial = 0;
  for (int i = 0; i < 3; ++i) queue.push_back(sequence(7, serial++));
  for (int i = 0; i < 2; ++i) queue.push_back(sequence(8, serial++));
  for (auto& s : queue) s.markReleased();
  queue[1] = SessionRawSequence(MessageType::value, 0, 0, nullptr, "", 7, 0, 1);  // not released
  std::vector<uint32_t> handedBack;
  SessionBufferReleaser release;
  release(queue, [&](uint32_t id) { handedBack.push_back(id); });
  EXPECT_EQ(handedBack, std::vector<uint32_t>{8});
  EXPECT_EQ(queue.size(), 5u);
  queue[1].markReleased();
  release(queue, [&](uint32_t id) { handedBack.push_back(id); });
  EXPECT_EQ(handedBack, (std::vector<uint32_t>{8, 7}));
  EXPECT_TRUE(queue.empty());

  std::size_t calls = 0;
  release(queue, [&](uint32_t) { ++calls; });
  EXPECT_EQ(calls, 0u);
}

// Between two calls the queue grows at the back, sequences anywhere are released, a buffer
// handed back is read into again while an older sequence still holds the front, and the
// queue may be cleared for a new session.
TEST(SessionBufferReleaser, follows_the_queue_from_call_to_call) {
  SessionRawSequences queue;
  uint64_t serial = 0;
  auto add = [&](uint32_t id, int n) {
    for (int i = 0; i < n; ++i) queue.push_back(sequence(id, serial++));
  };
  std::vector<uint32_t> handedBack;
  SessionBufferReleaser release;
  auto call = [&] { release(queue, [&](uint32_t id) { handedBack.push_back(id); }); };

  add(1, 2);  // the front: held until the end
  add(2, 2);
  call();
  add(2, 1);  // the same read's run, decoded later
  queue[2].markReleased();
  queue[3].markReleased();
  call();
  EXPECT_TRUE(handedBack.empty()) << "the run's last sequence is not released yet";
  queue[4].markReleased();
  call();
  EXPECT_EQ(handedBack, std::vector<uint32_t>{2});

  add(2, 2);  // buffer 2 again, read anew behind its handed-back run
  call();
  EXPECT_EQ(handedBack, std::vector<uint32_t>{2}) << "its new sequences are not released";
  queue[5].markReleased();
  queue[6].markReleased();
  call();
  EXPECT_EQ(handedBack, (std::vector<uint32_t>{2, 2}));
  EXPECT_EQ(queue.size(), 7u);

  queue[0].markReleased();
  queue[1].markReleased();
  call();
  EXPECT_EQ(handedBack, (std::vector<uint32_t>{2, 2, 1}));
  EXPECT_TRUE(queue.empty());

  add(3, 2);
  call();
  queue.clear();
  add(4, 1);
  queue[0].markReleased();
  call();
  EXPECT_EQ(handedBack, (std::vector<uint32_t>{2, 2, 1, 4}));
  EXPECT_TRUE(queue.empty());
}

TEST(UniqueSessionRawSequence, only_the_final_owner_releases) {
  auto s = sequence(0, 0);
  {
    UniqueSessionRawSequence first{s};
    EXPECT_TRUE(s.isInUsed());
    EXPECT_FALSE(isReadyForUse(s));
    UniqueSessionRawSequence second{std::move(first)};
    EXPECT_FALSE(first);
    EXPECT_FALSE(s.isReleased());
  }
  EXPECT_TRUE(s.isReleased());
  EXPECT_FALSE(s.isInUsed());
}

TEST(TemporaryBuffers, reuses_the_first_free_slot_and_trims_to_four_free_slots) {
  TemporaryBuffers buffers{32768};
  for (uint16_t i = 0; i < 6; ++i) {
    utils::PageBytes data(10, static_cast<uint8_t>(i));
    EXPECT_EQ(buffers.swapIn(data), 32768 + i);
    EXPECT_TRUE(data.empty());
  }
  for (uint16_t i = 0; i < 5; ++i) buffers.clear(32768 + i);
  utils::PageBytes data(3, 9);
  EXPECT_EQ(buffers.swapIn(data), 32768);
  buffers.clear(32768);
  buffers.clear(32768 + 5);
  EXPECT_EQ(buffers.slotCount(), 4u);
}

// A burst of large blocks that were dropped must not stay in the slots that held them.
TEST(TemporaryBuffers, slots_beyond_the_kept_ones_give_their_storage_back_when_cleared) {
  TemporaryBuffers buffers{32768};
  constexpr std::size_t large = 1 << 20;
  for (uint16_t i = 0; i < 8; ++i) {
    utils::PageBytes data(large, static_cast<uint8_t>(i));
    buffers.swapIn(data);
  }
  EXPECT_GE(buffers.bytes(), 8 * large);
  // The newest stays in use: the cleared slots before it remain slots, without storage.
  for (uint16_t i = 0; i < 7; ++i) buffers.clear(32768 + i);
  EXPECT_EQ(buffers.slotCount(), 8u);
  EXPECT_LT(buffers.bytes(), 6 * large) << "only the kept slots and the one in use hold storage";
}

// The last id is given out, and given out again once released; beyond it a block stays with the
// caller instead of taking an id still held.
TEST(TemporaryBuffers, the_last_id_is_reused_once_released_and_none_is_given_twice) {
  TemporaryBuffers buffers{TemporaryBuffers::lastId - 1};
  utils::PageBytes a(1, 1), b(1, 2), c(1, 3);
  EXPECT_EQ(buffers.swapIn(a), TemporaryBuffers::lastId - 1);
  EXPECT_EQ(buffers.swapIn(b), TemporaryBuffers::lastId);
  EXPECT_EQ(buffers.swapIn(c), std::nullopt);
  EXPECT_EQ(c.size(), 1u) << "the refused block stays with the caller";
  buffers.clear(TemporaryBuffers::lastId - 1);
  EXPECT_EQ(buffers.swapIn(c), TemporaryBuffers::lastId - 1);
  EXPECT_EQ(*buffers.data(TemporaryBuffers::lastId - 1), 3);
  EXPECT_EQ(*buffers.data(TemporaryBuffers::lastId), 2);
}

// Small copies share regions of the store, in the order they came, each at the offset from a
// 16-byte boundary its bytes had; a region goes back with its last copy, but for the one filled.
TEST(TemporaryBuffers, copies_share_regions_keep_their_alignment_and_regions_go_back_with_their_last_copy) {
  TemporaryBuffers buffers{32768};
  alignas(16) uint8_t source[320];
  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i < 10'000; ++i) {
    std::memset(source, static_cast<int>(i), sizeof(source));
    const auto id = buffers.copyIn(source + 5, 300);
    ASSERT_TRUE(id);
    ids.push_back(*id);
  }
  EXPECT_LE(buffers.regionCount(), 4u) << "about 3,200 copies of 300 bytes a region";
  EXPECT_EQ(buffers.bytes(), buffers.regionCount() * TemporaryBuffers::regionBytes);
  for (uint32_t i = 0; i < ids.size(); ++i) {
    const uint8_t* copy = buffers.data(ids[i]);
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(copy) % 16, 5u);
    ASSERT_EQ(copy[0], static_cast<uint8_t>(i));
    ASSERT_EQ(copy[299], static_cast<uint8_t>(i));
  }
  // All but the newest go: only the region still filled stays.
  for (std::size_t i = 0; i + 1 < ids.size(); ++i) buffers.clear(ids[i]);
  EXPECT_EQ(buffers.regionCount(), 1u);
  buffers.clear(ids.back());
  EXPECT_LE(buffers.bytes(), TemporaryBuffers::regionBytes);
  // The store refuses what is no small copy: the caller keeps such bytes where they are.
  EXPECT_EQ(buffers.copyIn(source, 0), std::nullopt);
  std::vector<uint8_t> large(TemporaryBuffers::copiedBelow);
  EXPECT_EQ(buffers.copyIn(large.data(), large.size()), std::nullopt);
}

}  // namespace
}  // namespace vornak
