// The Cap'n Proto data server of bench/capnp_peers.hpp as a process of its own, as a server is:
// `bench_capnp_peer [SHAPE LAYOUT]` (the indices of `CapnpShape` and `CapnpLayout`, by default
// doubles of one path in the default layout) prints "LISTENING <orchestrator port> <kernel
// port>", then answers stdin lines:
//   stream          -> streams one round of values to the subscribers, then prints "streamed"
//   subscribe PORT  -> subscribes the floor's do-nothing receiver to the kernel at PORT, another
//                      peer's, then prints "subscribed"
//   receive         -> waits until the receiver has one round of values, then prints "received"
// and ends when stdin does. The floor is so measured as bench_broker_poll_throughput measures
// it: producer and receiver in processes of their own.

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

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
  std::unique_ptr<FloorClient> floorClient;
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "stream") {
      producer.stream();
      std::printf("streamed\n");
    } else if (line.starts_with("subscribe ") && !floorClient) {
      floorClient = std::make_unique<FloorClient>(static_cast<uint16_t>(std::stoi(line.substr(10))), shape);
      std::printf("subscribed\n");
    } else if (line == "receive" && floorClient) {
      floorClient->waitFor(capnpValuesPerStream);
      std::printf("received\n");
    } else {
      std::printf("unknown %s\n", line.c_str());
    }
    std::fflush(stdout);
  }
  return 0;
}
