// Runs the data acquisition module's resampler once over arrays given in a file, for
// daq_resampling.py, which times numpy on the same arrays. Not a google-benchmark program:
//
//   bench_daq_resampling_driver <input> <output>
//
// Input: u64 count, t0, step, cols, mode, mindelta; then count u64 time stamps and count
// doubles. Output: cols u64 time stamps, then cols doubles. Prints the seconds the resampling
// took (the node is built beforehand and not timed).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <vector>

#include "modules/daq/data_resampler.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"

namespace {

template <class T>
void read(std::ifstream& in, T* data, std::size_t count) {
  in.read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(count * sizeof(T)));
}

template <class T>
void write(std::ofstream& out, const T* data, std::size_t count) {
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(count * sizeof(T)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: " << argv[0] << " <input> <output>\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::uint64_t head[6] = {};
  read(in, head, 6);
  const auto [count, t0, step, cols, mode, mindelta] = head;
  std::vector<std::uint64_t> times(count);
  std::vector<double> values(count);
  read(in, times.data(), count);
  read(in, values.data(), count);
  if (!in) {
    std::cerr << "short input\n";
    return 1;
  }

  using namespace vornak;
  qvData<CoreDouble> node(true);
  auto chunk = std::make_shared<qvDataChunk<CoreDouble>>();
  chunk->data.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    chunk->data.emplace_back(times[i], values[i]);
  }
  chunk->continuousTime.mindelta = mindelta;
  chunk->continuousTime.lastTimestamp = count == 0 ? 0 : times.back();
  node.pushBackChunk(chunk);

  detail::NodeTrigMetaData meta(1, cols);
  const std::vector<std::uint64_t> signals{0};
  double frequency = 0.0;
  const auto start = std::chrono::steady_clock::now();
  DataResampler resampler(meta, signals, t0, step, cols, static_cast<std::uint32_t>(mode), frequency, false);
  node.accept(resampler);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

  std::ofstream out(argv[2], std::ios::binary);
  write(out, meta.getResampledTS().data(), cols);
  write(out, meta.getResampledBuffer()[0].data(), cols);
  std::printf("%.9f %d\n", elapsed.count(), meta.isExactSampling() ? 1 : 0);
  return out ? 0 : 1;
}
