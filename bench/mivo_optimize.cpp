// Growth of the optimiser's cost with program size. The optimiser's post stage runs on the
// evaluated records of unrolled loops of increasing length, next to the direct walks it
// replaced (the tests' yardstick, quadratic in the list length). Two loop bodies: one that fits
// the device's registers, and one that reads twenty constants in every pass, so that the
// first allocation fails and constant splitting runs.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "awg_compiler_base/reference_optimizer.hpp"
#include "qvAWG/qvAWGCompilerLib/Compiler.hpp"
#include "qvAWG/qvAWGCompilerLib/optimize/AsmOptimize.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/Wavetable.hpp"
#include "qvAWG/qvAWGDevice/DeviceConstants.hpp"
#include "qvAWG/qvAWGUtils/CompileThreadState.hpp"

namespace {

constexpr int CONSTANTS = 20;

std::string program(std::int64_t passes, bool manyConstants) {
  std::string text = "var x = 0;\n";
  std::string sum = "x + 1";
  if (manyConstants) {
    for (int c = 0; c < CONSTANTS; ++c) {
      text += "var c" + std::to_string(c) + " = " + std::to_string(c + 3) + ";\n";
      sum += " + c" + std::to_string(c);
    }
  }
  return text + "for (cvar i = 0; i < " + std::to_string(passes) + "; i++) {\n  x = " + sum +
         ";\n}\n";
}

// The records the evaluator makes, with the optimiser off.
vornak::AsmList evaluate(const std::string& text) {
  vornak::AWGCompilerConfig config;
  config.deviceType = vornak::AWG_DEVICE_PALLUN;
  config.optMode = 0;
  const vornak::DeviceConstants constants = vornak::getDeviceConstants(config.deviceType);
  auto wavetable = std::make_shared<vornak::Wavetable>(constants, 0, 0, "");
  vornak::Compiler compiler(config, constants, wavetable);
  compiler.compile(text);
  return compiler.getEvaluatedAsmList();
}

// Arguments: passes, the loop body (0 plain, 1 twenty constants), the optimiser (0 the direct
// walks, 1 the optimiser).
void mivoOptimisePostStage(benchmark::State& state) {
  const vornak::AsmList records = evaluate(program(state.range(0), state.range(1) != 0));
  const bool reference = state.range(2) == 0;
  const auto ignore = [](const std::string&, int) {};
  const std::int32_t firstFree = vornak::CompileThreadState::current().reg;
  for (auto _ : state) {
    vornak::CompileThreadState::current().reg = firstFree;
    std::size_t size = 0;
    try {
      if (reference) {
        vornak::test::ReferenceOptimize optimizer(16, 255, ignore, ignore);
        size = optimizer.optimizePostWaveform(records).size();
      } else {
        vornak::AsmOptimize optimizer(16, 255, ignore, ignore);
        size = optimizer.optimizePostWaveform(records).size();
      }
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
    benchmark::DoNotOptimize(size);
  }
  state.counters["records"] = static_cast<double>(records.size());
}
BENCHMARK(mivoOptimisePostStage)
    ->ArgsProduct({{2048, 4096, 8192, 16384}, {0}, {0, 1}})
    ->ArgsProduct({{256, 512, 1024}, {1}, {0, 1}})
    ->Args({131072, 0, 1})
    ->Args({8192, 1, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
