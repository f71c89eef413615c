// Poll-to-node-tree throughput of streamed demodulator samples against raw loopback TCP
// throughput of the very same bytes.
//
// A streamer thread plays a data server on a loopback port: it greets, accepts the binary
// protocol, answers value requests and, per benchmark iteration, writes one prebuilt stream of
// demodulator-sample blocks. The session benchmark polls that stream into node trees; the raw
// benchmark only reads the bytes off a plain socket. Both report bytes and samples per second;
// at the end the ratio of the two rates is printed per block size.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "io/protocol/session/binmsg/BinmsgConnection.hpp"
#include "qvInterface/qvCore/ClientSession.hpp"
#include "qvInterface/qvCore/CoreNode.hpp"
#include "qvInterface/qvCore/commands/poll_functions.hpp"
#include "transport/wire.hpp"

namespace {

using namespace vornak;

constexpr std::size_t samplesPerIteration = 200000;
constexpr char streamPath[] = "/dev1/demods/0/sample";
constexpr double timeBase = 1.0 / 60e6;

// `samplesPerIteration` demodulator samples 1000 ticks apart, `perBlock` to a block.
std::vector<uint8_t> demodStream(std::size_t perBlock) {
  std::vector<uint8_t> stream;
  uint64_t timestamp = 1000;
  for (std::size_t sent = 0; sent < samplesPerIteration; sent += perBlock) {
    test::Bytes records;
    for (std::size_t i = 0; i < perBlock; ++i, timestamp += 1000) {
      QVDemodSample sample{};
      sample.timestamp = timestamp;
      sample.x = 0.1;
      sample.y = -0.2;
      sample.frequency = 1e6;
      records.put(sample);
    }
    const auto value = test::block(15, 0, test::valuePayload(QV_VALUE_TYPE_DEMOD_SAMPLE,
                                                             static_cast<uint32_t>(perBlock), streamPath, records.data));
    stream.insert(stream.end(), value.begin(), value.end());
  }
  return stream;
}

void writeAll(int fd, const uint8_t* data, std::size_t size) {
  while (size > 0) {
    const auto n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) {
      throw std::runtime_error("streamer: send failed");
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

bool readAll(int fd, uint8_t* data, std::size_t size) {
  while (size > 0) {
    const auto n = ::recv(fd, data, size, 0);
    if (n <= 0) {
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// One loopback client at a time; per `stream()` call it writes the prebuilt bytes once. With
// `dataServer` it first greets as a data server and answers value requests with the time base.
class Streamer {
public:
  Streamer(std::vector<uint8_t> bytes, bool dataServer) : bytes_(std::move(bytes)), dataServer_(dataServer) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("streamer: cannot listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~Streamer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    if (client_ >= 0) {
      ::shutdown(client_, SHUT_RDWR);
    }
    thread_.join();
    ::close(listener_);
    if (client_ >= 0) {
      ::close(client_);
    }
  }

  uint16_t port() const { return port_; }
  std::size_t size() const { return bytes_.size(); }

  void stream() {
    {
      std::lock_guard lock(mutex_);
      ++pending_;
    }
    wake_.notify_all();
  }

private:
  void serve() {
    client_ = ::accept(listener_, nullptr, nullptr);
    if (client_ < 0) {
      return;
    }
    const int on = 1;
    ::setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    try {
      if (dataServer_) {
        greet();
      }
      while (true) {
        {
          std::unique_lock lock(mutex_);
          // Requests come only while the benchmark sets up, never while a stream is written.
          wake_.wait_for(lock, std::chrono::milliseconds(1), [this] { return stopping_ || pending_ > 0; });
          if (stopping_) {
            return;
          }
          if (pending_ == 0) {
            lock.unlock();
            if (dataServer_) {
              answerRequests();
            }
            continue;
          }
          --pending_;
        }
        writeAll(client_, bytes_.data(), bytes_.size());
      }
    } catch (const std::exception&) {
      // The client went away.
    }
  }

  void greet() {
    const std::string greeting = "qvDataServer V23.10 revision 231051605, benchmark streamer\r\n";
    writeAll(client_, reinterpret_cast<const uint8_t*>(greeting.data()), greeting.size());
    for (char c = 0; c != '\n';) {
      if (!readAll(client_, reinterpret_cast<uint8_t*>(&c), 1)) {
        throw std::runtime_error("streamer: no reply line");
      }
    }
    const auto accepted = test::block(1, 0, test::Bytes().put<uint16_t>(23).put<uint16_t>(10).put<uint16_t>(51605).data);
    writeAll(client_, accepted.data(), accepted.size());
  }

  // Value requests get the time base; other requests get their usual empty reply.
  void answerRequests() {
    pollfd waiting{client_, POLLIN, 0};
    while (::poll(&waiting, 1, 0) > 0) {
      uint8_t header[12];
      if (!readAll(client_, header, sizeof header)) {
        throw std::runtime_error("streamer: client closed");
      }
      uint16_t type = 0;
      uint32_t length = 0;
      uint16_t reference = 0;
      std::memcpy(&type, header, 2);
      std::memcpy(&length, header + 4, 4);
      std::memcpy(&reference, header + 8, 2);
      std::vector<uint8_t> body(length - 12);
      if (!readAll(client_, body.data(), body.size())) {
        throw std::runtime_error("streamer: client closed");
      }
      if (type == 4) {
        uint16_t pathLength = 0;
        std::memcpy(&pathLength, body.data(), 2);
        const std::string path(reinterpret_cast<const char*>(body.data()) + 2, pathLength);
        const auto statusBlock = test::block(6, reference, test::Bytes().put<int32_t>(1).data);
        const auto valueBlock = test::block(
            15, reference, test::valuePayload(QV_VALUE_TYPE_DOUBLE_DATA, 1, path, test::Bytes().put(timeBase).data));
        writeAll(client_, statusBlock.data(), statusBlock.size());
        writeAll(client_, valueBlock.data(), valueBlock.size());
      } else if (type == 11 || type == 13) {
        const auto reply = test::block(static_cast<uint16_t>(type + 1), reference, {});
        writeAll(client_, reply.data(), reply.size());
      }
    }
  }

  std::vector<uint8_t> bytes_;
  bool dataServer_;
  int listener_ = -1;
  int client_ = -1;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  int pending_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

// Bytes per second of the two benchmarks by block size, for the closing comparison.
struct Rates {
  std::map<int64_t, double> raw;
  std::map<int64_t, double> poll;

  ~Rates() {
    for (const auto& [perBlock, pollRate] : poll) {
      if (auto raw = this->raw.find(perBlock); raw != this->raw.end() && raw->second > 0) {
        std::printf("%lld samples per block: poll to node tree %.1f MB/s, raw loopback TCP %.1f MB/s, ratio %.3f\n",
                    static_cast<long long>(perBlock), pollRate / 1e6, raw->second / 1e6, pollRate / raw->second);
      }
    }
  }
};
Rates rates;

void reportRates(benchmark::State& state, std::size_t streamBytes, double seconds, std::map<int64_t, double>& into) {
  const auto bytes = static_cast<double>(streamBytes) * static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetItemsProcessed(static_cast<int64_t>(samplesPerIteration * state.iterations()));
  if (seconds > 0) {
    into[state.range(0)] = bytes / seconds;
  }
}

void BM_RawLoopbackTcp(benchmark::State& state) {
  Streamer streamer(demodStream(static_cast<std::size_t>(state.range(0))), false);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(streamer.port());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    state.SkipWithError("cannot connect to the streamer");
    return;
  }
  std::vector<uint8_t> buffer(1 << 20);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    streamer.stream();
    for (std::size_t received = 0; received < streamer.size();) {
      const auto n = ::recv(fd, buffer.data(), std::min(buffer.size(), streamer.size() - received), 0);
      if (n <= 0) {
        state.SkipWithError("streamer closed");
        break;
      }
      received += static_cast<std::size_t>(n);
    }
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  ::close(fd);
  reportRates(state, streamer.size(), elapsed.count(), rates.raw);
}

std::size_t sampleCount(const CoreNodeTree& tree) {
  auto found = tree.find(streamPath);
  if (found == tree.end()) {
    return 0;
  }
  std::size_t count = 0;
  for (const auto& chunk : static_cast<const qvData<CoreDemodSample>&>(*found->second)) {
    count += chunk->data.size();
  }
  return count;
}

void BM_PollToNodeTree(benchmark::State& state) {
  Streamer streamer(demodStream(static_cast<std::size_t>(state.range(0))), true);
  ClientSession session("127.0.0.1", streamer.port(), std::make_unique<BinmsgConnection>(), QV_API_LEVEL6);
  session.connect();
  session.subscribe(NodePath(streamPath));
  session.getTimeBase(streamPath);  // cached from here on: the streamer answers no requests while streaming
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    streamer.stream();
    CoreNodeTree tree;
    while (sampleCount(tree) < samplesPerIteration) {
      pollAndAppend(session, 0.0, 1000, tree, PollFlags::DEFAULT);
    }
    benchmark::DoNotOptimize(tree);
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  reportRates(state, streamer.size(), elapsed.count(), rates.poll);
}

BENCHMARK(BM_RawLoopbackTcp)->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PollToNodeTree)->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
