/*
 * Generates one wave for each entry of a fixed call list and writes it as a line of text, so that
 * other tools can recompute the same call and compare. The generator turns a function name and
 * arguments into a wave, the samples are read out of its signal, and the printed key tells the
 * reader which call to repeat. No sample value is checked here; the one expectation is on the
 * output stream.
 */
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qvAWG/qvAWGCompilerLib/waveform/WaveformGenerator.hpp"
#include "qvAWG/qvAWGDevice/DeviceConstants.hpp"
#include "qvAWG/qvAWGUtils/CompileThreadState.hpp"
#include "waveform/scratch_folder.hpp"

namespace vornak {
namespace {

namespace fs = std::filesystem;

// Writes generated waves as "call: v0 v1 ..." lines (17 significant digits) for the Python
// readers that compare them with numpy, scipy and a pure-Python engine.
TEST(WaveDump, generated_waves_for_independent_checks) {
  const test::ScratchFolder scratch("wave_dump");
  const fs::path& dir = scratch.path();
  const DeviceConstants constants = getDeviceConstants(AWG_DEVICE_OSTREL);
  auto table = std::make_shared<Wavetable>(constants, 0, 0, "");
  WaveformGenerator generator(table, [](const std::string&) {});
  CompileThreadState::current().resetScopeCounters();

  // The key is printed while function and args drive the generator, so both must be edited
  // together or the readers compare against the wrong call.
  struct Call {
    std::string key;
    std::string function;
    std::vector<Value> args;
  };
  const std::vector<Call> calls = {
      {"randomGauss 1000 0.25 0.5", "randomGauss", {1000u, 0.25, 0.5}},
      {"randomGauss 501 1.0 -0.1 2", "randomGauss", {501u, 1.0, -0.1, 2.0}},
      {"randomUniform 300 0.75", "randomUniform", {300u, 0.75}},
      {"sine 1000 0.9 0.3 7.5", "sine", {1000u, 0.9, 0.3, 7.5}},
      {"cosine 333 0.5 1.1 3", "cosine", {333u, 0.5, 1.1, 3.0}},
      {"hann 257", "hann", {257u}},
      {"hamming 256", "hamming", {256u}},
      {"blackman 301 0.16", "blackman", {301u, 0.16}},
      {"gauss 200 0.8 90.5 17", "gauss", {200u, 0.8, 90.5, 17.0}},
      {"chirp 1000 0.01 0.2 0.5", "chirp", {1000u, 0.01, 0.2, 0.5}},
      {"sawtooth 96 1.0 0 3", "sawtooth", {96u, 1.0, 0, 3.0}},
      {"triangle 96 1.0 0 3", "triangle", {96u, 1.0, 0, 3.0}},
      {"ramp 50 -0.5 0.75", "ramp", {50u, -0.5, 0.75}},
  };
  // Declared after scratch, so the stream closes before the folder can be removed.
  std::ofstream out(dir / "waves.txt");
  for (const auto& call : calls) {
    const auto wave = generator.call(call.function, call.args);
    // A generated shape holds no samples until they are read: read them as the image writer does.
    const Signal& signal = wave->signal;
    const std::size_t count = signal.entryCount();
    std::vector<double> samples(count);
    std::vector<std::uint8_t> markers(count);
    signal.readEntries(0, count, samples.data(), markers.data());
    out << call.key << ":";
    // The longest text is a space, a sign, 17 digits, a point and an exponent such as e-308: 25
    // characters plus the terminator.
    char number[40];
    for (const double v : samples) {
      std::snprintf(number, sizeof number, " %.17g", v);
      out << number;
    }
    out << "\n";
  }
  // Stream failure bits stick, so a failed open or earlier write still shows here.
  EXPECT_TRUE(out.good());
}

}  // namespace
}  // namespace vornak
