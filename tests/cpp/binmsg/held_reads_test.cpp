#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "io/session/IoSessionRaw.hpp"
#include "loopback.hpp"
#include "wire.hpp"

namespace vornak {
namespace {

std::size_t processMappings() {
  std::ifstream maps("/proc/self/maps");
  std::size_t lines = 0;
  for (std::string line; std::getline(maps, line);) ++lines;
  return lines;
}

// A peer that sends small blocks one at a time, each read by the session before the next is
// sent, while nothing takes them (a queue behind requests): past the kernel's default limit of
// 65,530 mappings a process, which a mapping for each held read reached inside the byte bound.
TEST(HeldReads, small_blocks_in_reads_of_their_own_share_a_few_regions_and_stay_intact) {
  constexpr uint32_t blocks = 70'000;
  const std::string path = "/dev1234/demods/0/sample";
  auto [client, peer] = test::loopbackPair();
  IoSessionRaw session(std::make_shared<ethernet::HandleTcp>(client), 1 << 20);
  SessionRawSequences queue;
  const auto mappingsBefore = processMappings();
  for (uint32_t i = 0; i < blocks; ++i) {
    test::Bytes values;
    for (uint32_t word = 0; word < 32; ++word) values.put<uint64_t>(uint64_t{i} << 8 | word);
    test::sendAll(peer, test::block(15, 0, test::valuePayload(2, 32, path, values.data)));
    for (session.poll(queue); queue.size() == i; session.poll(queue)) {
      session.waitForActivity(std::chrono::seconds(1));
    }
    ASSERT_EQ(queue.size(), i + 1u) << "one block a read";
  }
  const auto mappingsHeld = processMappings() - mappingsBefore;
  EXPECT_LT(mappingsHeld, 1000u);
  EXPECT_LT(session.heldBytes(), std::size_t{blocks} * 400 + (64u << 20)) << "the copies, not a page each";

  for (uint32_t i = 0; i < blocks; ++i) {
    const auto& block = queue[i];
    ASSERT_EQ(block.length(), 8 + path.size() + 32 * 8);
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(block.start()) + 8, path.size()), path);
    uint64_t last = 0;
    std::memcpy(&last, block.end() - 8, 8);
    ASSERT_EQ(last, uint64_t{i} << 8 | 31) << "block " << i;
  }
  for (auto& block : queue) block.markReleased();
  session.release(queue);
  EXPECT_TRUE(queue.empty());
  EXPECT_LT(session.heldBytes(), 2u << 20) << "the regions went back with their copies";
  close(peer);
}

}  // namespace
}  // namespace vornak
