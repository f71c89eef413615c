#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "io/session/IoSessionRaw.hpp"
#include "loopback.hpp"
#include "wire.hpp"

namespace vornak {
namespace {

const std::string streamPath = "/dev1234/demods/0/sample";

// The connections' reading threads of this process, by the name they give themselves.
std::size_t readerThreads() {
  std::size_t threads = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "vornak_recv") ++threads;
  }
  return threads;
}

// Block `index` of a stream: between 1 and 8,000 eight-byte values, each naming its block and
// its place, so that a block cut, reordered or read from a reused buffer shows.
uint32_t valuesOf(uint32_t index) { return 1 + index * 7919 % 8000; }

std::vector<uint8_t> numberedBlock(uint32_t index) {
  const uint32_t count = valuesOf(index);
  test::Bytes values;
  for (uint32_t k = 0; k < count; ++k) values.put<uint64_t>(uint64_t{index} << 16 | k);
  return test::block(15, 0, test::valuePayload(2, count, streamPath, values.data));
}

bool isNumbered(const SessionRawSequence& block, uint32_t index) {
  const uint32_t count = valuesOf(index);
  if (block.length() != 8 + streamPath.size() + count * 8u) return false;
  uint64_t first = 0;
  uint64_t last = 0;
  std::memcpy(&first, block.start() + 8 + streamPath.size(), 8);
  std::memcpy(&last, block.end() - 8, 8);
  return first == uint64_t{index} << 16 && last == (uint64_t{index} << 16 | (count - 1));
}

// Polls until the queue holds `count` blocks; false when a minute passed without them.
bool pollUntil(IoSessionRaw& session, SessionRawSequences& queue, std::size_t count) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (session.poll(queue); queue.size() < count; session.poll(queue)) {
    if (std::chrono::steady_clock::now() > until) return false;
    session.waitForActivity(std::chrono::seconds(1));
  }
  return true;
}

// Fills every read in flight of `session` with numbered blocks from `peer`, the session's socket
// `client` given the receive buffer the library asks for, so that the rest of the blocks, less than
// a read, waits in it whole. Returns how many blocks were sent; 0 when the reads were not full
// within a minute.
uint32_t fillReadsInFlight(IoSessionRaw& session, SessionRawSequences& queue, int client, int peer) {
  constexpr std::size_t inFlight = ScatterBufferReleasing::readsInFlight * ScatterBufferReleasing::bufferCapacity;
  const int receiveBuffer = 1 << 20;
  if (setsockopt(client, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer)) != 0) return 0;
  session.poll(queue);  // the reads in flight
  std::vector<uint8_t> stream;
  uint32_t blocks = 0;
  for (; stream.size() < inFlight + (32 << 10); ++blocks) {
    const auto block = numberedBlock(blocks);
    stream.insert(stream.end(), block.begin(), block.end());
  }
  test::sendAll(peer, stream);
  // Event-based: the reads in flight are full once the socket holds exactly the rest.
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (int waiting = 0; waiting != static_cast<int>(stream.size() - inFlight);) {
    if (std::chrono::steady_clock::now() > until) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (ioctl(client, FIONREAD, &waiting) != 0) return 0;
  }
  return blocks;
}

// A stream far larger than the reads the session keeps in flight, from a peer that writes as fast
// as the socket takes it to an owner that now and then stops polling for a while: the socket's
// thread fills every buffer ahead, blocks lie across reads, and buffers are read into again.
TEST(SocketReader, a_stream_many_times_the_reads_in_flight_arrives_whole_and_in_order) {
  constexpr uint32_t blocks = 1500;  // about 48 MB
  auto [client, peer] = test::loopbackPair();
  IoSessionRaw session(std::make_shared<ethernet::HandleTcp>(client), 1 << 20);
  std::thread producer([peer = peer] {
    for (uint32_t i = 0; i < blocks; ++i) test::sendAll(peer, numberedBlock(i));
  });
  SessionRawSequences queue;
  uint32_t next = 0;
  for (uint32_t polls = 0; next < blocks; ++polls) {
    if (!pollUntil(session, queue, 1)) {
      ADD_FAILURE() << "nothing after block " << next;
      producer.detach();  // its writes wait for ever now
      return;
    }
    for (auto& block : queue) {
      EXPECT_TRUE(isNumbered(block, next)) << "block " << next;
      ++next;
      block.markReleased();
    }
    session.release(queue);
    if (polls % 16 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  producer.join();
  close(peer);
}

// Reads completed while the owner was away are decoded a buffer at a time as it polls. Those that
// wait take the place of reads in flight, so the pool holds no more buffers than it keeps reading
// into; and a stream that ends behind them ends only after its last block.
TEST(SocketReader, reads_that_wait_to_be_decoded_hold_no_more_buffers_and_the_end_comes_after_them) {
  constexpr std::size_t reads = ScatterBufferReleasing::readsInFlight;
  auto [client, peer] = test::loopbackPair();
  IoSessionRaw session(std::make_shared<ethernet::HandleTcp>(client), 1 << 20);
  SessionRawSequences queue;
  const uint32_t blocks = fillReadsInFlight(session, queue, client, peer);
  ASSERT_GT(blocks, 0u) << "the reads in flight were not full within a minute";
  shutdown(peer, SHUT_WR);

  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  uint32_t next = 0;
  for (bool ended = false; !ended;) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the stream stopped after block " << next;
    try {
      session.poll(queue);
    } catch (const std::exception&) {
      ended = true;
    }
    EXPECT_LE(session.session().receivePool().size(), reads + 1) << "after block " << next;
    for (auto& block : queue) {
      ASSERT_LT(next, blocks);
      EXPECT_TRUE(isNumbered(block, next)) << "block " << next;
      ++next;
      block.markReleased();
    }
    session.release(queue);
    if (!ended) session.waitForActivity(std::chrono::seconds(1));
  }
  EXPECT_EQ(next, blocks) << "the end was raised before the last blocks";
  close(peer);
}

// One thread a connection, started by its first read and ended with it, also when the peer
// ended the connection first: a program that connects again and again holds no more threads.
TEST(SocketReader, each_connection_reads_on_a_thread_of_its_own_that_ends_with_it) {
  const auto before = readerThreads();
  std::vector<std::unique_ptr<IoSessionRaw>> sessions;
  std::vector<int> peers;
  for (int i = 0; i < 8; ++i) {
    auto [client, peer] = test::loopbackPair();
    sessions.push_back(std::make_unique<IoSessionRaw>(std::make_shared<ethernet::HandleTcp>(client), 1 << 20));
    peers.push_back(peer);
  }
  EXPECT_EQ(readerThreads(), before) << "no read yet, no thread";
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    SessionRawSequences queue;
    for (uint32_t block = 0; block < 3; ++block) {
      test::sendAll(peers[i], numberedBlock(block));
      ASSERT_TRUE(pollUntil(*sessions[i], queue, block + 1));
    }
    for (auto& block : queue) block.markReleased();
    sessions[i]->release(queue);
  }
  EXPECT_EQ(readerThreads(), before + sessions.size());

  close(peers[0]);
  SessionRawSequences queue;
  EXPECT_THROW(pollUntil(*sessions[0], queue, 1), QVIOConnectionResetException);
  sessions.clear();
  EXPECT_EQ(readerThreads(), before);
  for (std::size_t i = 1; i < peers.size(); ++i) close(peers[i]);
}

// A child forked while its parent's connection reads has the connection's memory but not its
// thread: the child's reads are received by a thread of its own. The parent's reader has filled
// every read in flight and waits for more, so the rest of the stream is the child's alone.
TEST(SocketReader, a_forked_child_receives_the_rest_of_the_stream_on_a_thread_of_its_own) {
  auto [client, peer] = test::loopbackPair();
  auto session = std::make_unique<IoSessionRaw>(std::make_shared<ethernet::HandleTcp>(client), 1 << 20);
  SessionRawSequences queue;
  const uint32_t blocks = fillReadsInFlight(*session, queue, client, peer);
  ASSERT_GT(blocks, 0u) << "the reads in flight were not full within a minute";

  const pid_t child = fork();
  ASSERT_GE(child, 0) << std::strerror(errno);
  if (child == 0) {
    alarm(60);  // a hang ends the child by its signal
    bool whole = pollUntil(*session, queue, blocks);
    for (uint32_t i = 0; whole && i < blocks; ++i) whole = isNumbered(queue[i], i);
    session.reset();
    _exit(whole && queue.size() == blocks ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's stream was not whole";
  session.reset();
  close(peer);
}

}  // namespace
}  // namespace vornak
