// The Cap'n Proto data server of bench/capnp_peers.hpp as a process of its own, as a server is:
// `bench_capnp_peer [SHAPE LAYOUT]` (the indices of `CapnpShape` and `CapnpLayout`, by default
// doubles of one path in the default layout) prints "LISTENING <orchestrator port> <kernel
// port>", then answers stdin lines:
//   stream  -> streams one round of values to the subscribers, then prints "streamed"
//   floor   -> the same round into a do-nothing receiver of its own kernel, beside it in this
//              process; prints "floor <values/s>"
// and ends when stdin does.

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "capnp_peers.hpp"

int main(int argc, char** argv) {
  using namespace vornak::bench;
  const auto shape = argc > 2 ? static_cast<CapnpShape>(std::atoi(argv[1])) : CapnpShape::onePath;
  const auto layout =
      argc > 2 ? static_cast<CapnpLayout>(std::atoi(argv[2])) : CapnpLayout::defaultSegments;
  CapnpProducer producer(shape, layout);
  std::printf("LISTENING %u %u\n", static_cast<unsigned>(producer.orchestratorPort()),
              static_cast<unsigned>(producer.kernelPort()));
  std::fflush(stdout);
  std::unique_ptr<CapnpProducer> floorProducer;
  std::unique_ptr<FloorClient> floorClient;
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "stream") {
      producer.stream();
      std::printf("streamed\n");
    } else if (line == "floor") {
      if (!floorClient) {
        floorProducer = std::make_unique<CapnpProducer>(shape, layout);
        floorClient = std::make_unique<FloorClient>(floorProducer->kernelPort());
      }
      const auto start = std::chrono::steady_clock::now();
      std::thread streaming([&] { floorProducer->stream(); });
      floorClient->waitFor(capnpValuesPerStream);
      streaming.join();
      const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
      std::printf("floor %.6g\n", static_cast<double>(capnpValuesPerStream) / elapsed.count());
    } else {
      std::printf("unknown %s\n", line.c_str());
    }
    std::fflush(stdout);
  }
  return 0;
}
