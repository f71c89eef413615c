// The Cap'n Proto data server of bench/capnp_peers.hpp as a process of its own, for the Python
// benchmarks: prints "LISTENING <orchestrator port>", then answers stdin lines:
//   stream  -> streams one round of values to the subscribers, then prints "streamed"
//   floor   -> the same round into a do-nothing receiver of its own kernel, in the same way as
//              bench_broker_poll_throughput measures its floor; prints "floor <values/s>"
// and ends when stdin does.

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "capnp_peers.hpp"

int main() {
  using namespace vornak::bench;
  CapnpProducer producer;
  std::printf("LISTENING %u\n", static_cast<unsigned>(producer.orchestratorPort()));
  std::fflush(stdout);
  std::unique_ptr<CapnpProducer> floorProducer;
  std::unique_ptr<FloorClient> floorClient;
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "stream") {
      producer.stream();
      std::printf("streamed\n");
    } else if (line == "floor") {
      if (!floorClient) {
        floorProducer = std::make_unique<CapnpProducer>();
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
