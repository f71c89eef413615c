// Parsing a decimal wave file with the CSV reader, cache disabled. The file comes from
// WAVE_CSV (bench/wave_csv_throughput.py writes one and compares with numpy); without it a
// small file of 64k samples x 8 channels is made here.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "qvAWG/qvAWGCompilerLib/waveform/CsvParser.hpp"
#include "qvAWG/qvAWGDevice/DeviceConstants.hpp"

namespace {

std::string waveFile() {
  if (const char* given = std::getenv("WAVE_CSV")) {
    return given;
  }
  const auto path = std::filesystem::temp_directory_path() / ("bench_wave_" + std::to_string(::getpid()) + ".csv");
  std::ofstream out(path);
  for (int i = 0; i < 65536; ++i) {
    for (int c = 0; c < 8; ++c) {
      out << (c == 0 ? "" : ",") << 0.5 * std::sin(0.001 * i * (c + 1));
    }
    out << "\n";
  }
  return path.string();
}

void parseDecimalCsv(benchmark::State& state) {
  static const std::string path = waveFile();
  const auto constants = vornak::getDeviceConstants(vornak::AWG_DEVICE_PALLUN);
  vornak::CsvParser parser(0, "");
  for (auto _ : state) {
    auto wave = std::make_shared<vornak::Waveform>("bench", vornak::Waveform::CSV, constants);
    wave->file = std::make_shared<vornak::Waveform::File>();
    wave->file->path = path;
    parser.csvFileToWaveform(wave, vornak::AWG_DEVICE_PALLUN);
    benchmark::DoNotOptimize(wave->signal.samples.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(parseDecimalCsv)->Unit(benchmark::kMillisecond);

}  // namespace
