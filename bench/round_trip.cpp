// Round trips of single gets and sets through the client session, against a peer that answers
// at once, next to a plain loopback TCP ping-pong that moves the same bytes each way.
//
// The peer (bench/peers.hpp) runs in a thread of this process, so that no server's own work
// hides the client's. The machine is shared, so the two are measured in alternating batches
// and compared by their medians; each benchmark prints the client's round trip, the ping-pong
// floor and their ratio as counters, and the ping-pong whose client waits for readability
// (at most 1 ms) before each read, as the client does. Run on demand:
//
//   build/bench/bench_round_trip

#include <string>

#include <benchmark/benchmark.h>

#include "io/protocol/session/binmsg/BinmsgConnection.hpp"
#include "peers.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"

namespace {

using namespace vornak;
using bench::DataServerPeer;

const std::string intPath = "/dev1/demods/0/order";
const std::string doublePath = "/dev1/oscs/0/freq";
constexpr std::size_t batch = 200;

template <typename Call>
void compareWithPingPong(benchmark::State& state, bench::ExchangeSizes sizes, Call&& call) {
  bench::PingPong floor(sizes);
  for (std::size_t i = 0; i < batch; ++i) {  // both sides scheduled and warm
    call();
    floor.roundTrip();
  }
  std::vector<double> client;
  std::vector<double> pingPong;
  std::vector<double> waiting;
  for (auto _ : state) {
    client.push_back(bench::meanNanoseconds(batch, call));
    pingPong.push_back(bench::meanNanoseconds(batch, [&] { floor.roundTrip(); }));
    waiting.push_back(bench::meanNanoseconds(batch, [&] { floor.roundTripWaitingReadable(); }));
  }
  const double clientNs = bench::median(client);
  const double floorNs = bench::median(pingPong);
  state.counters["client_us"] = clientNs / 1e3;
  state.counters["pingpong_us"] = floorNs / 1e3;
  state.counters["ratio"] = floorNs > 0 ? clientNs / floorNs : 0;
  // The ping-pong whose client waits for readability with a 1 ms cap before it reads.
  state.counters["pingpong_wait_us"] = bench::median(waiting) / 1e3;
}

void BM_GetIntRoundTrip(benchmark::State& state) {
  DataServerPeer peer({}, DataServerPeer::Mode::dataServer);
  ClientSession session("127.0.0.1", peer.port(), std::make_unique<BinmsgConnection>(), QV_API_LEVEL6);
  session.connect();
  const NodePath path(intPath);
  compareWithPingPong(state, bench::getIntSizes(intPath), [&] { benchmark::DoNotOptimize(session.getInt(path)); });
}

void BM_SetDoubleRoundTrip(benchmark::State& state) {
  DataServerPeer peer({}, DataServerPeer::Mode::dataServer);
  ClientSession session("127.0.0.1", peer.port(), std::make_unique<BinmsgConnection>(), QV_API_LEVEL6);
  session.connect();
  const NodePath path(doublePath);
  double value = 0;
  compareWithPingPong(state, bench::setDoubleSizes(doublePath), [&] { session.setDouble(path, value += 1.0); });
}

// Each iteration is one batch of client calls and one of ping-pongs.
BENCHMARK(BM_GetIntRoundTrip)->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetDoubleRoundTrip)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace
