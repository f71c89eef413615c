// The benchmark peer as a process of its own, for the Python benchmarks: a data server on a
// loopback port that answers every request at once and streams on every subscribe, and the
// plain-socket floors measured on request.
//
//   bench_peer SAMPLES_PER_BLOCK SAMPLES    (demodulator samples: blocks of SAMPLES samples
//                                            held once, streamed as often as `length` asks,
//                                            time stamps gapless across repeats and streams)
//   bench_peer scope SHOTS                  (scope shots of 16384 samples)
//
// prints "port N" and then reads commands from standard input, one per line, answering each
// with one line:
//   pingpong REQUEST_BYTES REPLY_BYTES ROUNDS  ->  "pingpong_ns MEAN"   (loopback ping-pong
//                                                  with a child process, as the client has)
//   rawstream                                  ->  "raw_bytes_per_second RATE" (the held
//                                                  bytes read raw over loopback TCP)
//   length SAMPLES                             ->  "stream_bytes N samples M": every later
//                                                  stream carries M >= SAMPLES demodulator
//                                                  samples, whole repeats of the held ones
//   duration SECONDS                           ->  "seconds S": every later stream instead
//                                                  lasts S seconds of writing as fast as the
//                                                  socket takes it (0: by length again)
//   laststream                                 ->  "bytes N seconds S": what the last stream
//                                                  wrote, and how long it took
//   rawserve                                   ->  "port N", then writes one stream to the
//                                                  first client of that port and closes it
//                                                  (the floor, read by another process)
//   streamsize                                 ->  "stream_bytes N"
// It ends when standard input closes.

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "peers.hpp"

int main(int argc, char** argv) {
  using namespace vornak::bench;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SAMPLES_PER_BLOCK SAMPLES | %s scope SHOTS\n", argv[0], argv[0]);
    return 2;
  }
  const std::string first = argv[1];
  const bool scope = first == "scope";
  std::vector<uint8_t> shots;
  std::unique_ptr<ContinuingStream> demod;
  if (scope) {
    shots = scopeStream(std::stoul(argv[2]), 16384, 2048, 4);
  } else {
    demod = std::make_unique<ContinuingStream>(std::stoul(argv[1]), std::stoul(argv[2]));
  }
  // The stream is written on the peer's thread or by `rawserve`, never both at once.
  std::mutex writing;
  std::size_t repeats = 1;
  double duration = 0;
  std::size_t lastBytes = 0;
  double lastSeconds = 0;
  auto writeStream = [&](int fd, std::mutex& sending) {
    std::lock_guard lock(writing);
    const auto start = std::chrono::steady_clock::now();
    lastBytes = 0;
    if (scope) {
      std::lock_guard whole(sending);
      writeAll(fd, shots);
      lastBytes = shots.size();
    } else if (duration > 0) {
      lastBytes = demod->writeFor(fd, duration, sending);
    } else {
      demod->write(fd, repeats, sending);
      lastBytes = demod->ringBytes() * repeats;
    }
    lastSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  auto streamBytes = [&] { return scope ? shots.size() : demod->ringBytes() * repeats; };
  DataServerPeer peer(DataServerPeer::Mode::streamOnSubscribe, writeStream);
  std::cout << "port " << peer.port() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream command(line);
    std::string name;
    command >> name;
    if (name == "pingpong") {
      ExchangeSizes sizes{};
      std::size_t rounds = 0;
      command >> sizes.request >> sizes.reply >> rounds;
      PingPong pingPong(sizes, true);
      for (int i = 0; i < 50; ++i) {  // both ends scheduled and warm
        pingPong.roundTrip();
      }
      std::cout << "pingpong_ns " << meanNanoseconds(rounds, [&] { pingPong.roundTrip(); }) << std::endl;
    } else if (name == "rawstream") {
      std::cout << "raw_bytes_per_second "
                << rawStreamRate(scope ? shots : demodStream(std::stoul(argv[1]), std::stoul(argv[2])), 1)
                << std::endl;
    } else if (name == "length" && !scope) {
      std::size_t samples = 0;
      command >> samples;
      {
        std::lock_guard lock(writing);
        repeats = std::max<std::size_t>(1, (samples + demod->ringSamples() - 1) / demod->ringSamples());
      }
      std::cout << "stream_bytes " << streamBytes() << " samples " << repeats * demod->ringSamples() << std::endl;
    } else if (name == "duration" && !scope) {
      std::lock_guard lock(writing);
      command >> duration;
      std::cout << "seconds " << duration << std::endl;
    } else if (name == "laststream") {
      std::lock_guard lock(writing);
      std::cout << "bytes " << lastBytes << " seconds " << lastSeconds << std::endl;
    } else if (name == "rawserve") {
      uint16_t port = 0;
      const int listener = listenLoopback(port);
      std::cout << "port " << port << std::endl;
      const int client = ::accept(listener, nullptr, nullptr);
      if (client >= 0) {
        setNoDelay(client);
        try {
          std::mutex alone;
          writeStream(client, alone);
        } catch (const std::exception&) {
          // The reader went away early; its figure says so.
        }
        ::close(client);
      }
      ::close(listener);
    } else if (name == "streamsize") {
      std::cout << "stream_bytes " << streamBytes() << std::endl;
    } else {
      std::cout << "unknown command" << std::endl;
    }
  }
  return 0;
}
