// Speed of the Mivo evaluator: an unrolled loop of 131072 passes compiled to instruction
// records, next to building as many records directly with the instruction builders (the floor
// of any evaluation that emits them).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "qvAWG/qvAWGCompilerLib/Compiler.hpp"
#include "qvAWG/qvAWGCompilerLib/asm/AsmCommands.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/Wavetable.hpp"
#include "qvAWG/qvAWGDevice/DeviceConstants.hpp"

namespace {

const char* const PROGRAM =
    "var x = 0;\nfor (cvar i = 0; i < 131072; i++) {\n  x = x + 1;\n}\n";

// Evaluation only (the optimiser off) and the whole pipeline.
void mivoCompileUnrolledLoop(benchmark::State& state) {
  const bool optimise = state.range(0) != 0;
  std::size_t records = 0;
  for (auto _ : state) {
    vornak::AWGCompilerConfig config;
    config.deviceType = vornak::AWG_DEVICE_PALLUN;
    config.optMode = optimise ? 255 : 0;
    const vornak::DeviceConstants constants = vornak::getDeviceConstants(config.deviceType);
    auto wavetable = std::make_shared<vornak::Wavetable>(constants, 0, 0, "");
    vornak::Compiler compiler(config, constants, wavetable);
    try {
      compiler.compile(PROGRAM);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
    records = compiler.getEvaluatedAsmList().size();
    benchmark::DoNotOptimize(records);
  }
  state.counters["records"] = static_cast<double>(records);
  state.counters["records/s"] = benchmark::Counter(
      static_cast<double>(records) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}
BENCHMARK(mivoCompileUnrolledLoop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same number of records (per pass an addi, an addi copy and a set-variable placeholder)
// made directly.
void mivoBuildRecordsDirectly(benchmark::State& state) {
  const std::size_t records = 3 * 131072;
  for (auto _ : state) {
    vornak::AsmCommands commands(vornak::AWG_DEVICE_PALLUN, [](const std::string&) {});
    vornak::AsmList list;
    for (std::size_t i = 0; i < 131072; ++i) {
      list.append(commands.ADDI(2, 1, 1));
      list.append(commands.ADDI(1, 2, 0));
      list.append(commands.asmSetVarPlaceholder(1));
    }
    benchmark::DoNotOptimize(list.size());
  }
  state.counters["records/s"] = benchmark::Counter(
      static_cast<double>(records) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}
BENCHMARK(mivoBuildRecordsDirectly)->Unit(benchmark::kMillisecond);

}  // namespace
