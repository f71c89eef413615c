#pragma once

// Loopback peers of the benchmarks: a data server that answers every request at once and
// streams prebuilt demodulator blocks, and the plain-socket counterparts that measure what
// loopback TCP itself costs (ping-pong of given sizes, a stream of given bytes read raw).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "qvTypes.h"
#include "binmsg/wire.hpp"

namespace vornak::bench {

constexpr char streamPath[] = "/dev1/demods/0/sample";
constexpr char scopePath[] = "/dev1/scopes/0/wave";
constexpr double timeBase = 1.0 / 60e6;
// What the peer answers to every integer get; it passes the client's server-revision check.
constexpr int64_t integerAnswer = 231051605;

inline void setNoDelay(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

inline void writeAll(int fd, const uint8_t* data, std::size_t size) {
  while (size > 0) {
    const auto n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) {
      throw std::runtime_error("peer: send failed");
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

inline void writeAll(int fd, const std::vector<uint8_t>& bytes) { writeAll(fd, bytes.data(), bytes.size()); }

inline bool readAll(int fd, uint8_t* data, std::size_t size) {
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

// A listening loopback socket on a free port.
inline int listenLoopback(uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("peer: cannot listen");
  }
  port = ntohs(address.sin_port);
  return fd;
}

inline int connectLoopback(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("peer: cannot connect");
  }
  setNoDelay(fd);
  return fd;
}

// `samples` demodulator samples 1000 ticks apart, `perBlock` to a streamed value block.
inline std::vector<uint8_t> demodStream(std::size_t perBlock, std::size_t samples) {
  std::vector<uint8_t> stream;
  uint64_t timestamp = 1000;
  for (std::size_t sent = 0; sent < samples; sent += perBlock) {
    test::Bytes records;
    for (std::size_t i = 0; i < perBlock; ++i, timestamp += 1000) {
      QVDemodSample sample{};
      sample.timestamp = timestamp;
      sample.x = 0.1;
      sample.y = -0.2;
      sample.frequency = 1e6;
      records.put(sample);
    }
    const auto value = test::block(
        15, 0, test::valuePayload(QV_VALUE_TYPE_DEMOD_SAMPLE, static_cast<uint32_t>(perBlock), streamPath, records.data));
    stream.insert(stream.end(), value.begin(), value.end());
  }
  return stream;
}

// A stream of demodulator blocks written any number of times in a row as one gapless stream:
// each repeat's time stamps continue where the last repeat's ended, and so does the next
// stream's. The blocks are held once; a repeat moves their time stamps on piece by piece, right
// before the piece is sent, so the sender pays for it in memory it reads anyway.
class ContinuingStream {
public:
  ContinuingStream(std::size_t perBlock, std::size_t samples)
      : bytes_(demodStream(perBlock, samples)), samples_(samples), span_(1000 * static_cast<uint64_t>(samples)) {
    constexpr std::size_t piece = std::size_t{1} << 20;
    for (std::size_t at = 0; at + 12 <= bytes_.size();) {
      uint32_t length = 0;
      uint32_t count = 0;
      std::memcpy(&length, bytes_.data() + at + 4, 4);
      std::memcpy(&count, bytes_.data() + at + 14, 4);
      const std::size_t records = at + length - count * sizeof(QVDemodSample);
      for (uint32_t i = 0; i < count; ++i) {
        stamps_.push_back(records + i * sizeof(QVDemodSample) + offsetof(QVDemodSample, timestamp));
      }
      // Pieces of whole blocks, about a MiB each: another writer may send between two pieces.
      if (pieceEnds_.empty() ? at > 0 && at + length > piece : at + length - pieceEnds_.back() > piece) {
        pieceEnds_.push_back(at);
      }
      at += length;
    }
    pieceEnds_.push_back(bytes_.size());
  }

  std::size_t ringSamples() const { return samples_; }
  std::size_t ringBytes() const { return bytes_.size(); }

  // Writes the blocks `repeats` times, each piece of whole blocks under `sending`, so that the
  // replies to requests go between blocks; throws when the reader goes away.
  void write(int fd, std::size_t repeats, std::mutex& sending) {
    for (std::size_t r = 0; r < repeats; ++r) {
      writeOnce(fd, sending);
    }
  }

  // Writes the blocks again and again for `seconds`, whole repeats, as fast as the socket takes
  // them; returns the bytes written. A ring that fits in the cache is written from there, so
  // that the writer's pace is the socket's. Throws when the reader goes away.
  std::size_t writeFor(int fd, double seconds, std::mutex& sending) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::size_t written = 0;
    do {
      writeOnce(fd, sending);
      written += bytes_.size();
    } while (std::chrono::steady_clock::now() < end);
    return written;
  }

private:
  void writeOnce(int fd, std::mutex& sending) {
    const uint64_t shift = written_ ? span_ : 0;
    written_ = true;
    auto stamp = stamps_.begin();
    std::size_t at = 0;
    for (const std::size_t end : pieceEnds_) {
      for (; stamp != stamps_.end() && *stamp < end; ++stamp) {
        uint64_t timestamp = 0;
        std::memcpy(&timestamp, bytes_.data() + *stamp, 8);
        timestamp += shift;
        std::memcpy(bytes_.data() + *stamp, &timestamp, 8);
      }
      std::lock_guard lock(sending);
      writeAll(fd, bytes_.data() + at, end - at);
      at = end;
    }
  }

  std::vector<uint8_t> bytes_;
  std::vector<std::size_t> stamps_;
  std::vector<std::size_t> pieceEnds_;
  std::size_t samples_;
  uint64_t span_;
  bool written_ = false;
};

// `shots` scope shots of `length` 16-bit samples of one channel, cut into frames of
// `perFrame` samples, `framesPerPacket` frames to a streamed value block; each shot continues
// the time line of the one before it, and sample k of a shot is k (as int16).
inline std::vector<uint8_t> scopeStream(std::size_t shots, uint32_t length, uint32_t perFrame,
                                        uint32_t framesPerPacket, const std::string& path = scopePath) {
  std::vector<uint8_t> stream;
  const uint32_t frames = length / perFrame;
  const auto frameSize = static_cast<uint16_t>(52 + 2 * perFrame);
  uint64_t triggerTs = 1000;
  for (std::size_t shot = 0; shot < shots; ++shot, triggerTs += length) {
    const auto sequence = static_cast<uint32_t>(shot + 1);
    const uint64_t lastTs = triggerTs + length - 1;
    for (uint32_t first = 0; first < frames; first += framesPerPacket) {
      const uint32_t count = std::min(framesPerPacket, frames - first);
      test::Bytes packet;
      packet.put<uint16_t>(2).put<double>(60e6).put<uint16_t>(frameSize);
      for (uint32_t number = first; number < first + count; ++number) {
        packet.put<uint32_t>(sequence & 0xFFFFFF).put<uint32_t>((frames & 0xFFFFFF) | (1u << 24));
        packet.put<uint32_t>(number & 0xFFFFFF).put<uint16_t>(0).put<uint16_t>(0);
        packet.put<uint32_t>(static_cast<uint32_t>(triggerTs)).put<uint32_t>(length);
        packet.put<float>(1.0f).put<float>(1.0f).put<int32_t>(0).put<uint32_t>(perFrame / 2);
        packet.put<uint32_t>(static_cast<uint32_t>(triggerTs >> 32)).put<uint64_t>(lastTs);
        for (uint32_t k = 0; k < perFrame; ++k) {
          packet.put<int16_t>(static_cast<int16_t>(number * perFrame + k));
        }
      }
      const auto value = test::block(15, 0, test::valuePayload(QV_VALUE_TYPE_SCOPE_WAVE, count, path, packet.data));
      stream.insert(stream.end(), value.begin(), value.end());
    }
  }
  return stream;
}

// Sizes of the blocks that a get and a set of a double exchange for `path`, so that the
// ping-pong floor moves exactly as many bytes each way.
struct ExchangeSizes {
  std::size_t request;
  std::size_t reply;
};
inline ExchangeSizes getIntSizes(const std::string& path) {
  return {12 + 2 + path.size(), (12 + 4) + (12 + 8 + path.size() + 8)};
}
inline ExchangeSizes setDoubleSizes(const std::string& path) {
  return {12 + 2 + path.size() + 8, (12 + 4) + (12 + 8 + path.size() + 8)};
}

// A data server on a loopback port for one client at a time. It greets, switches to binary
// blocks and answers each request the moment it is read, reply blocks joined into one send.
// Gets of paths with "timebase" in them are doubles, all other gets integers; sets are echoed.
// A stream (the prebuilt bytes) is written once per `stream()` call on the peer's thread, or,
// when `streamOnSubscribe`, once per subscribe on a thread of its own while the peer goes on
// answering, as a server does. As a `rawSender` it neither greets nor answers: it only streams.
class DataServerPeer {
public:
  enum class Mode { dataServer, streamOnSubscribe, rawSender };
  // Writes a stream to a socket; what it writes under the mutex goes between two replies.
  using StreamWriter = std::function<void(int fd, std::mutex& sending)>;

  DataServerPeer(std::vector<uint8_t> streamBytes, Mode mode)
      : DataServerPeer(mode, [bytes = std::move(streamBytes)](int fd, std::mutex& sending) {
          std::lock_guard lock(sending);
          writeAll(fd, bytes);
        }) {}

  // A peer whose stream is whatever `writeStream` writes to the client's socket.
  DataServerPeer(Mode mode, StreamWriter writeStream) : writeStream_(std::move(writeStream)), mode_(mode) {
    listener_ = listenLoopback(port_);
    wake_ = ::eventfd(0, EFD_NONBLOCK);
    thread_ = std::thread([this] { serve(); });
  }

  ~DataServerPeer() {
    stopping_ = true;
    poke();
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    ::close(wake_);
  }

  DataServerPeer(const DataServerPeer&) = delete;
  DataServerPeer& operator=(const DataServerPeer&) = delete;

  uint16_t port() const { return port_; }

  void stream(int times = 1) {
    pendingStreams_ += times;
    poke();
  }

private:
  void poke() {
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
  }

  void serve() {
    while (!stopping_) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) {
        return;
      }
      setNoDelay(client);
      try {
        if (mode_ != Mode::rawSender) {
          greet(client);
        }
        converse(client);
      } catch (const std::exception&) {
        // The client went away; wait for the next one.
      }
      // A stream still being written ends on the closed socket.
      ::shutdown(client, SHUT_RDWR);
      if (streamer_.joinable()) {
        streamer_.join();
      }
      ::close(client);
    }
  }

  void greet(int client) {
    const std::string greeting = "qvDataServer V23.10 revision 231051605, benchmark peer\r\n";
    writeAll(client, reinterpret_cast<const uint8_t*>(greeting.data()), greeting.size());
    for (char c = 0; c != '\n';) {
      if (!readAll(client, reinterpret_cast<uint8_t*>(&c), 1)) {
        throw std::runtime_error("peer: no reply line");
      }
    }
    writeAll(client, test::block(1, 0, test::Bytes().put<uint16_t>(23).put<uint16_t>(10).put<uint16_t>(51605).data));
  }

  void converse(int client) {
    std::vector<uint8_t> body;
    while (!stopping_) {
      pollfd waiting[2] = {{client, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (pendingStreams_ > 0) {
        --pendingStreams_;
        writeStream_(client, sending_);
        continue;
      }
      if (::poll(waiting, 2, -1) < 0) {
        continue;
      }
      if (waiting[1].revents & POLLIN) {
        uint64_t count = 0;
        [[maybe_unused]] auto n = ::read(wake_, &count, sizeof count);
      }
      if (waiting[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        answer(client, body);
      }
    }
  }

  void answer(int client, std::vector<uint8_t>& body) {
    uint8_t header[12];
    if (!readAll(client, header, sizeof header)) {
      throw std::runtime_error("peer: client closed");
    }
    uint16_t type = 0;
    uint32_t length = 0;
    uint16_t reference = 0;
    std::memcpy(&type, header, 2);
    std::memcpy(&length, header + 4, 4);
    std::memcpy(&reference, header + 8, 2);
    if (length < 12) {
      throw std::runtime_error("peer: bad block");
    }
    body.resize(length - 12);
    if (!readAll(client, body.data(), body.size())) {
      throw std::runtime_error("peer: client closed");
    }
    std::string path;
    if (body.size() >= 2) {
      uint16_t pathLength = 0;
      std::memcpy(&pathLength, body.data(), 2);
      if (2u + pathLength <= body.size()) {
        path.assign(reinterpret_cast<const char*>(body.data()) + 2, pathLength);
      }
    }
    test::Bytes reply;
    switch (type) {
      case 4: {  // get: status, then the value
        reply.raw(test::block(6, reference, test::Bytes().put<int32_t>(1).data));
        if (path.find("timebase") != std::string::npos) {
          reply.raw(test::block(15, reference, test::valuePayload(QV_VALUE_TYPE_DOUBLE_DATA, 1, path, test::Bytes().put(timeBase).data)));
        } else {
          reply.raw(test::block(15, reference, test::valuePayload(QV_VALUE_TYPE_INTEGER_DATA, 1, path, test::Bytes().put(integerAnswer).data)));
        }
        break;
      }
      case 7: case 8: case 19: case 20: {  // numeric sets: one value block follows, the echo
        const uint16_t valueType = (type == 7 || type == 19) ? QV_VALUE_TYPE_INTEGER_DATA : QV_VALUE_TYPE_DOUBLE_DATA;
        std::vector<uint8_t> value(body.begin() + static_cast<std::ptrdiff_t>(std::min(body.size(), 2 + path.size())), body.end());
        reply.raw(test::block(10, reference, test::Bytes().put<uint32_t>(1).data));
        reply.raw(test::block(15, reference, test::valuePayload(valueType, 1, path, value)));
        break;
      }
      case 2: case 35:  // node listings: nothing listed
        reply.raw(test::block(static_cast<uint16_t>(type + 1), reference, {0}));
        break;
      case 11:
        reply.raw(test::block(12, reference, {}));
        if (mode_ == Mode::streamOnSubscribe) {
          send(client, reply.data);
          if (streamer_.joinable()) {
            streamer_.join();
          }
          streamer_ = std::thread([this, client] {
            try {
              writeStream_(client, sending_);
            } catch (const std::exception&) {
              // The client went away.
            }
          });
          return;
        }
        break;
      case 28: case 29: case 30: case 50: case 52:  // no reply awaited
        return;
      default:  // everything else gets its plain, empty reply
        reply.raw(test::block(static_cast<uint16_t>(type + 1), reference, {}));
        break;
    }
    send(client, reply.data);
  }

  void send(int client, const std::vector<uint8_t>& bytes) {
    std::lock_guard lock(sending_);
    writeAll(client, bytes);
  }

  StreamWriter writeStream_;
  Mode mode_;
  std::mutex sending_;
  std::thread streamer_;
  int listener_ = -1;
  int wake_ = -1;
  uint16_t port_ = 0;
  std::atomic<int> pendingStreams_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// The physical floor of a request-reply exchange: a plain socket pair on loopback, one end
// sending `sizes.request` bytes, the other answering with `sizes.reply` bytes in one send. The
// answering end is a thread, or a child process where the client it stands for talks to its
// server across processes.
class PingPong {
public:
  explicit PingPong(ExchangeSizes sizes, bool echoInChildProcess = false)
      : request_(sizes.request, 0xa5), reply_(sizes.reply) {
    uint16_t port = 0;
    listener_ = listenLoopback(port);
    if (echoInChildProcess) {
      child_ = ::fork();
      if (child_ == 0) {
        echo(listener_, sizes);
        ::_exit(0);
      }
    } else {
      echo_ = std::thread([this, sizes] { echo(listener_, sizes); });
    }
    fd_ = connectLoopback(port);
  }

  ~PingPong() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (echo_.joinable()) {
      echo_.join();
    }
    if (child_ > 0) {
      ::waitpid(child_, nullptr, 0);
    }
    ::close(listener_);
  }

  PingPong(const PingPong&) = delete;
  PingPong& operator=(const PingPong&) = delete;

  void roundTrip() {
    writeAll(fd_, request_);
    readAll(fd_, reply_.data(), reply_.size());
  }

  // The same, but waiting for the reply as the client does: until the socket is readable or
  // 1 ms has passed, then reading. What that wait itself costs is the difference.
  void roundTripWaitingReadable() {
    writeAll(fd_, request_);
    pollfd readable{fd_, POLLIN, 0};
    ::poll(&readable, 1, 1);
    readAll(fd_, reply_.data(), reply_.size());
  }

private:
  static void echo(int listener, ExchangeSizes sizes) {
    const int peer = ::accept(listener, nullptr, nullptr);
    setNoDelay(peer);
    std::vector<uint8_t> request(sizes.request);
    const std::vector<uint8_t> reply(sizes.reply, 0x5a);
    try {
      while (readAll(peer, request.data(), request.size())) {
        writeAll(peer, reply);
      }
    } catch (const std::exception&) {
      // The client went away.
    }
    ::close(peer);
  }

  std::vector<uint8_t> request_;
  std::vector<uint8_t> reply_;
  int listener_ = -1;
  int fd_ = -1;
  pid_t child_ = -1;
  std::thread echo_;
};

// Mean time of one call of `work`, over `rounds` calls.
template <typename Work>
double meanNanoseconds(std::size_t rounds, Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < rounds; ++i) {
    work();
  }
  const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() / static_cast<double>(rounds);
}

// The median of `values` (which it reorders); 0 for none.
inline double median(std::vector<double>& values) {
  if (values.empty()) {
    return 0;
  }
  auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// The physical floor of streaming: `bytes` written by one thread and read raw into a 1 MiB
// buffer by another over loopback TCP, `repeats` times. Returns bytes per second.
inline double rawStreamRate(const std::vector<uint8_t>& bytes, std::size_t repeats) {
  uint16_t port = 0;
  const int listener = listenLoopback(port);
  std::thread sender([&] {
    const int peer = ::accept(listener, nullptr, nullptr);
    for (std::size_t i = 0; i < repeats; ++i) {
      writeAll(peer, bytes);
    }
    ::close(peer);
  });
  const int fd = connectLoopback(port);
  std::vector<uint8_t> buffer(1 << 20);
  const auto start = std::chrono::steady_clock::now();
  std::size_t received = 0;
  for (;;) {
    const auto n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) {
      break;
    }
    received += static_cast<std::size_t>(n);
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  sender.join();
  ::close(fd);
  ::close(listener);
  return static_cast<double>(received) / elapsed.count();
}

}  // namespace vornak::bench
