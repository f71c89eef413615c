// The wave-cache model: placement of whole and streamed blocks, overwriting, play states.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qvAWG/qvAWGCompilerLib/base/Cache.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Waveform.hpp"
#include "qvAWG/qvAWGDevice/DeviceConstants.hpp"

namespace vornak::test {
namespace {

using ::testing::ElementsAre;

// Each call makes a new object, so two waves of the same name are equal in name but not in
// identity. The device constants are fetched once and shared.
std::shared_ptr<Waveform> wave(const std::string& name) {
  static const DeviceConstants constants = getDeviceConstants(AWG_DEVICE_MORSK_SG);
  return std::make_shared<Waveform>(name, Waveform::GEN, constants);
}

// Builds a block by hand, so a test can choose its place and state instead of leaving them to
// `allocate`.
Cache::PointerPtr block(std::uint32_t start, std::uint32_t size, Cache::PointerState state,
                        const std::string& name = "w") {
  auto p = std::make_shared<Cache::Pointer>();
  p->start = start;
  p->size = size;
  p->state = state;
  p->waveform = wave(name);
  return p;
}

std::vector<std::string> listing(const Cache& cache) {
  std::vector<std::string> lines;
  for (const auto& entry : cache.entries()) {
    lines.push_back(entry->str());
  }
  return lines;
}

// Returns the offered start as text, or the exception's message, so both outcomes compare as
// strings. Asking reserves nothing: repeated queries below get the same offer.
std::string failure(Cache& cache, std::uint32_t bytes) {
  try {
    return std::to_string(cache.getBestPosition(bytes, false)->start);
  } catch (const CacheException& e) {
    return e.what();
  }
}

TEST(MivoCache, gaps_among_live_blocks_are_searched_once_the_tail_is_full) {
  Cache cache(1000, 32, false);
  cache.memoryWrite(block(0, 100, Cache::READY));
  // The pointer is kept because the cache shares the block; changing its state through `middle`
  // later is seen by the next search.
  auto middle = block(300, 100, Cache::READY);
  cache.memoryWrite(middle);
  cache.memoryWrite(block(400, 600, Cache::READY));
  // The blocks cover 0-99, 300-399 and 400-999, which leaves one hole of 200 bytes at 100. Exactly
  // 200 fits, 250 doesn't.
  EXPECT_EQ(failure(cache, 150), "100");
  EXPECT_EQ(failure(cache, 200), "100");
  EXPECT_EQ(failure(cache, 250), "cache memory full");
  // A free block's space joins the hole around it.
  middle->state = Cache::FREE;
  // With 300-399 free, the hole runs from 100 to 399, 300 bytes, and still starts at 100.
  EXPECT_EQ(failure(cache, 250), "100");
  EXPECT_EQ(cache.getFreeMemory(), 300u);
}

TEST(MivoCache, a_wave_larger_than_its_share_streams_through_a_smaller_block) {
  Cache cache(131072, 32, false);
  const auto p = cache.allocate(wave("long"), 200000, 1, false);
  EXPECT_EQ(p->start, 0u);
  // 66688 is twice 33344 (0x8240), and the mask is the bitwise complement of that half. Six halves
  // hold 200064 bytes, enough for the 200000 requested, while five would hold 166720.
  EXPECT_EQ(p->size, 66688u);
  EXPECT_EQ(p->mask, 0xFFFF7DBFu);
  EXPECT_EQ(p->chunkCount, 6u);
  // With every wave fitting, it gets a whole block padded to the page.
  Cache roomy(1 << 20, 32, false);
  const auto whole = roomy.allocate(wave("long"), 200001, 1, true);
  // 200000 is already a multiple of 32, so the one extra byte costs a whole page: 6251 * 32 =
  // 200032.
  EXPECT_EQ(whole->size, 200032u);
  EXPECT_EQ(whole->chunkCount, 1u);
}

TEST(MivoCache, a_stream_without_free_memory_reports_a_full_cache) {
  Cache cache(1000, 32, false);
  cache.memoryWrite(block(0, 1000, Cache::READY));
  try {
    cache.allocate(wave("x"), 100, 1, false);
    FAIL();
  } catch (const CacheException& e) {
    EXPECT_STREQ(e.what(), "cache memory full");
  }
}

TEST(MivoCache, padding_follows_the_block_kind) {
  Cache cache(4096, 32, false);
  // Both kinds round 33 up to 64 with a page of 32, and a size that is already a multiple stays as
  // it is.
  EXPECT_EQ(cache.allocate(wave("a"), 33, Cache::WHOLE)->size, 64u);
  EXPECT_EQ(cache.allocate(wave("b"), 33, Cache::STREAMED)->size, 64u);
  EXPECT_EQ(cache.allocate(wave("c"), 64, Cache::WHOLE)->size, 64u);
  // Printed ends are inclusive: start 64 with size 64 reads "64 - 127".
  EXPECT_THAT(listing(cache), ElementsAre("0 - 63 -> ready", "64 - 127 -> ready",
                                          "128 - 191 -> ready"));
}

TEST(MivoCache, a_new_block_removes_the_blocks_it_overwrites) {
  Cache cache(1024, 32, false);
  for (std::uint32_t start : {0u, 64u, 128u, 192u}) {
    cache.memoryWrite(block(start, 64, Cache::READY));
  }
  // Bytes 96-159 cut into the blocks at 64 and 128. Both are dropped whole, including the parts
  // that were not overwritten, 64-95 and 160-191.
  cache.memoryWrite(block(96, 64, Cache::READY));
  EXPECT_THAT(listing(cache),
              ElementsAre("0 - 63 -> ready", "96 - 159 -> ready", "192 - 255 -> ready"));
}

TEST(MivoCache, plays_advance_the_previous_block) {
  Cache cache(1024, 32, false);
  auto a = block(0, 64, Cache::READY, "a");
  auto b = block(64, 64, Cache::READY, "b");
  cache.memoryWrite(a);
  cache.memoryWrite(b);
  // The state passed is the one wanted after the play. A block asked to become FREE is held as
  // LAST_PLAYED until another block plays, so its memory isn't given away while it is in use.
  cache.play(b, Cache::FREE);
  EXPECT_EQ(b->state, Cache::LAST_PLAYED);
  cache.play(a, Cache::PLAYING);
  EXPECT_EQ(b->state, Cache::FREE);
  EXPECT_EQ(a->state, Cache::PLAYING);
  // Replaying the current block must not advance it as if it were its own predecessor.
  cache.play(a, Cache::PLAYING);
  EXPECT_EQ(a->state, Cache::PLAYING);
  // A freed block whose bytes were not overwritten is still found.
  EXPECT_TRUE(cache.stillInMemory(block(64, 64, Cache::READY, "b")));
  // The probe is a newly built block, so the match can't rest on pointer identity; here only the
  // waveform's name differs from the one found above.
  EXPECT_FALSE(cache.stillInMemory(block(64, 64, Cache::READY, "c")));
}

TEST(MivoCache, refusals_name_their_cause) {
  Cache cache(1024, 32, false);
  cache.memoryWrite(block(0, 64, Cache::READY));
  // Both returns are spelled as `std::string` because a lambda's deduced return type must agree
  // across them. An empty result means nothing was thrown.
  const auto text = [&](auto action) {
    try {
      action();
      return std::string();
    } catch (const CacheException& e) {
      return std::string(e.what());
    }
  };
  EXPECT_EQ(text([&] { cache.free(nullptr); }), "tried to free a NULL pointer");
  // A block starts at 0, but with 64 bytes; the differing size is what makes this pointer count as
  // modified.
  EXPECT_EQ(text([&] { cache.free(block(0, 32, Cache::READY)); }),
            "tried to free a modified memory pointer");
  EXPECT_EQ(text([&] { cache.play(nullptr, Cache::READY); }), "tried to play a NULL pointer");
}

TEST(MivoCache, direct_memory_play_puts_every_block_at_zero) {
  Cache cache(1024, 32, true);
  cache.allocate(wave("a"), 64, Cache::WHOLE);
  const auto second = cache.allocate(wave("b"), 128, Cache::WHOLE);
  // The second block also lands on 0 and so overwrites the first, which leaves a single entry.
  EXPECT_EQ(second->start, 0u);
  EXPECT_THAT(listing(cache), ElementsAre("0 - 127 -> ready"));
}

TEST(MivoCache, scopes_share_blocks_but_not_their_lists) {
  Cache cache(1024, 32, false);
  auto a = cache.allocate(wave("a"), 64, Cache::WHOLE);
  auto scope = cache.getScope();
  scope->allocate(wave("b"), 64, Cache::WHOLE);
  // The scope starts with the parent's block and adds its own, giving two entries, while the
  // parent's list stays at one.
  EXPECT_EQ(cache.entries().size(), 1u);
  EXPECT_EQ(scope->entries().size(), 2u);
  scope->play(a, Cache::PLAYING);
  // Both lists point to the same block object, so a state change made through the scope shows in
  // the parent.
  EXPECT_EQ(cache.entries()[0]->state, Cache::PLAYING);
}

}  // namespace
}  // namespace vornak::test
