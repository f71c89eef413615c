// Growth of the optimiser's cost with program size: unrolled loops of increasing length,
// compiled with the optimiser off and on (the difference is the optimiser's share).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "qvAWG/qvAWGCompilerLib/Compiler.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/Wavetable.hpp"
#include "qvAWG/qvAWGDevice/DeviceConstants.hpp"

namespace {

void mivoOptimiseUnrolledLoop(benchmark::State& state) {
  const auto passes = state.range(0);
  const bool optimise = state.range(1) != 0;
  const std::string program = "var x = 0;\nfor (cvar i = 0; i < " + std::to_string(passes) +
                              "; i++) {\n  x = x + 1;\n}\n";
  std::size_t records = 0;
  for (auto _ : state) {
    vornak::AWGCompilerConfig config;
    config.deviceType = vornak::AWG_DEVICE_PALLUN;
    config.optMode = optimise ? 255 : 0;
    const vornak::DeviceConstants constants = vornak::getDeviceConstants(config.deviceType);
    auto wavetable = std::make_shared<vornak::Wavetable>(constants, 0, 0, "");
    vornak::Compiler compiler(config, constants, wavetable);
    try {
      compiler.compile(program);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
    records = compiler.getEvaluatedAsmList().size();
    benchmark::DoNotOptimize(records);
  }
  state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(mivoOptimiseUnrolledLoop)
    ->ArgsProduct({{8192, 16384, 32768, 131072}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
