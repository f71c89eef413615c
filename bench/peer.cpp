// The benchmark peer as a process of its own, for the Python benchmarks: a data server on a
// loopback port that answers every request at once and streams demodulator samples once per
// subscribe, and the plain-socket floors measured on request.
//
//   bench_peer SAMPLES_PER_BLOCK SAMPLES    (demodulator samples)
//   bench_peer scope SHOTS                  (scope shots of 16384 samples)
//
// prints "port N" and then reads commands from standard input, one per line, answering each
// with one line:
//   pingpong REQUEST_BYTES REPLY_BYTES ROUNDS  ->  "pingpong_ns MEAN"   (loopback ping-pong
//                                                  with a child process, as the client has)
//   rawstream                                  ->  "raw_bytes_per_second RATE" (the stream's
//                                                  bytes read raw over loopback TCP)
//   rawserve                                   ->  "port N", then writes the stream once to
//                                                  the first client of that port and closes
//                                                  it (the floor, read by the asking process)
//   streamsize                                 ->  "stream_bytes N"
// It ends when standard input closes.

#include <cstdio>
#include <iostream>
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
  auto stream = first == "scope" ? scopeStream(std::stoul(argv[2]), 16384, 2048, 4)
                                 : demodStream(std::stoul(argv[1]), std::stoul(argv[2]));
  DataServerPeer peer(stream, DataServerPeer::Mode::streamOnSubscribe);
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
      std::cout << "raw_bytes_per_second " << rawStreamRate(stream, 1) << std::endl;
    } else if (name == "rawserve") {
      uint16_t port = 0;
      const int listener = listenLoopback(port);
      std::cout << "port " << port << std::endl;
      const int client = ::accept(listener, nullptr, nullptr);
      if (client >= 0) {
        setNoDelay(client);
        try {
          writeAll(client, stream);
        } catch (const std::exception&) {
          // The reader went away early; its figure says so.
        }
        ::close(client);
      }
      ::close(listener);
    } else if (name == "streamsize") {
      std::cout << "stream_bytes " << stream.size() << std::endl;
    } else {
      std::cout << "unknown command" << std::endl;
    }
  }
  return 0;
}
