#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "io/session/IoSessionRaw.hpp"
#include "wire.hpp"

namespace vornak {
namespace {

// Both ends of a loopback TCP connection: the session's and the peer's.
std::pair<int, int> loopbackPair() {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error(std::string("no loopback listener: ") + std::strerror(errno));
  }
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  if (client < 0 || connect(client, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    throw std::runtime_error(std::string("no loopback connection: ") + std::strerror(errno));
  }
  const int peer = accept(listener, nullptr, nullptr);
  close(listener);
  return {client, peer};
}

std::size_t processMappings() {
  std::ifstream maps("/proc/self/maps");
  std::size_t lines = 0;
  for (std::string line; std::getline(maps, line);) ++lines;
  return lines;
}

void send(int peer, const std::vector<uint8_t>& bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    const auto n = write(peer, bytes.data() + sent, bytes.size() - sent);
    ASSERT_GT(n, 0) << std::strerror(errno);
    sent += static_cast<std::size_t>(n);
  }
}

// A peer that sends small blocks one at a time, each read by the session before the next is
// sent, while nothing takes them (a queue behind requests): past the kernel's default limit of
// 65,530 mappings a process, which a mapping for each held read reached inside the byte bound.
TEST(HeldReads, small_blocks_in_reads_of_their_own_share_a_few_regions_and_stay_intact) {
  constexpr uint32_t blocks = 70'000;
  const std::string path = "/dev1234/demods/0/sample";
  auto [client, peer] = loopbackPair();
  IoSessionRaw session(std::make_shared<ethernet::HandleTcp>(client), 1 << 20);
  SessionRawSequences queue;
  const auto mappingsBefore = processMappings();
  for (uint32_t i = 0; i < blocks; ++i) {
    test::Bytes values;
    for (uint32_t word = 0; word < 32; ++word) values.put<uint64_t>(uint64_t{i} << 8 | word);
    send(peer, test::block(15, 0, test::valuePayload(2, 32, path, values.data)));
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
