// Discovery passes under heavy answers: findAll over answers that list tens of thousands of
// devices, and a pass flooded with full-size datagrams. Runs on loopback only, against a
// scripted responder of the tests.

#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "device/discovery_fixtures.hpp"
#include "device/udp_responder.hpp"
#include "logging/logger.hpp"
#include "qvInterface/qvCore/settings/CoreDefaultDeviceConnectivity.hpp"

namespace {

using namespace std::chrono_literals;
using vornak::CoreDefaultDeviceConnectivity;

// `answers` datagrams, each one data server listing `perAnswer` devices; serials repeat
// across answers, as when several servers see the same instruments.
std::vector<std::string> manyDevices(const std::string& id, int answers, int perAnswer) {
  std::vector<std::string> datagrams;
  for (int a = 0; a < answers; ++a) {
    std::vector<std::string> devices;
    for (int d = 0; d < perAnswer; ++d) {
      devices.push_back(R"({"serial":"DEV)" + std::to_string((a * perAnswer + d) % (perAnswer * answers / 2)) + "\"}");
    }
    datagrams.push_back(vornak::test::answerJson(id, {vornak::test::serverJson("s" + std::to_string(a), devices)}));
  }
  return datagrams;
}

void BM_FindAllOverManyListedDevices(benchmark::State& state) {
  vornak::logging::setLogLevel(vornak::logging::Severity::fatal);
  const int answers = 30;
  const int perAnswer = static_cast<int>(state.range(0));
  vornak::test::UdpResponder responder([&](const std::string& id) { return manyDevices(id, answers, perAnswer); });
  CoreDefaultDeviceConnectivity connectivity(vornak::ethernet::InterfaceType::loopback, {responder.port()}, 300ms);
  std::size_t found = 0;
  for (auto _ : state) {
    found = connectivity.findAll().size();
  }
  // Loopback drops part of a burst of full datagrams, so fewer may arrive than were sent.
  state.counters["devices_sent"] = answers * perAnswer;
  state.counters["devices_found"] = static_cast<double>(found);
}
BENCHMARK(BM_FindAllOverManyListedDevices)->Arg(100)->Arg(2600)->Unit(benchmark::kMillisecond)->UseRealTime();

// Full-size datagrams that are no answers at all, sent as fast as loopback takes them.
void BM_PassFloodedWithLargeDatagrams(benchmark::State& state) {
  vornak::logging::setLogLevel(vornak::logging::Severity::fatal);
  const std::string junk = "{" + std::string(60000, ' ') + "}";
  vornak::test::UdpResponder responder([&](const std::string&) { return std::vector<std::string>(5000, junk); });
  CoreDefaultDeviceConnectivity connectivity(vornak::ethernet::InterfaceType::loopback, {responder.port()}, 1000ms);
  for (auto _ : state) {
    connectivity.findAll();
  }
}
BENCHMARK(BM_PassFloodedWithLargeDatagrams)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
