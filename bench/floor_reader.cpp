// The floor of the Python streaming benchmarks: a C++ reader of a peer's stream, in a process
// of its own as the Python client is, reading the loopback socket into one reused 1 MiB buffer
// and discarding it.
//
//   bench_floor_reader PORT [WINDOW]
//
// connects to 127.0.0.1:PORT, reads until the peer closes, and prints
// "bytes N seconds S first_bytes B first_seconds F": the bytes after the first read and the time
// they took, and those of the reads up to the first that ended WINDOW seconds (0.5 by default)
// after it: the producer's start, beside which a client's first poll is read.

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "peers.hpp"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s PORT [WINDOW]\n", argv[0]);
    return 2;
  }
  const std::chrono::duration<double> window(argc == 3 ? std::stod(argv[2]) : 0.5);
  const int fd = vornak::bench::connectLoopback(static_cast<uint16_t>(std::stoul(argv[1])));
  // The receive buffer the library's sockets ask for: the same socket as the client's, which
  // also keeps the stream's bytes in the cache between the writer and the reader.
  const int receiveBuffer = 1 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  std::vector<uint8_t> buffer(1 << 20);
  // Timed from the end of the first read: the peer starts writing only once it has accepted
  // the connection, and what that first read got is not counted.
  auto n = ::recv(fd, buffer.data(), buffer.size(), 0);
  const auto start = std::chrono::steady_clock::now();
  std::size_t received = 0;
  std::size_t firstReceived = 0;
  std::chrono::duration<double> firstElapsed{0};
  while (n > 0) {
    n = ::recv(fd, buffer.data(), buffer.size(), 0);
    received += n > 0 ? static_cast<std::size_t>(n) : 0;
    if (firstElapsed.count() == 0) {
      const std::chrono::duration<double> sofar = std::chrono::steady_clock::now() - start;
      if (sofar >= window || n <= 0) {
        firstReceived = received;
        firstElapsed = sofar;
      }
    }
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  ::close(fd);
  std::printf("bytes %zu seconds %.9f first_bytes %zu first_seconds %.9f\n", received, elapsed.count(),
              firstReceived, firstElapsed.count());
  return n < 0 ? 1 : 0;
}
