// Speed of the whole compile driver on generated WQTSG programs of 1,000 to 20,000 lines
// (declarations, arithmetic, branches and loops playing a few dozen waves): microseconds per
// line for each size, the growth exponent between the smallest and the largest size, parsing
// alone as the floor, and 10,000 lines again with the timing analysis switched on. Run on
// demand:
//   build/bench/bench_mivo_compile_driver [lines]
// With a line count it compiles that one size once, for a profiler.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include "qvAWG/qvAWGCompilerLib/AWGCompiler.hpp"
#include "qvAWG/qvAWGCompilerLib/Compiler.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/Wavetable.hpp"
#include "qvAWG/qvAWGDevice/DeviceConstants.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int WAVES = 32;

// A few dozen waves, then blocks of 10 lines; the branches and loops keep the program well
// inside 32,768 words.
std::string program(int lines) {
  std::ostringstream out;
  int written = 0;
  for (int w = 0; w < WAVES && written < lines; ++w, ++written) {
    out << "wave w" << w << " = sine(" << 64 * (w % 8 + 1) << ", 1, 0, " << w % 5 + 1 << ");\n";
  }
  for (int block = 0; written + 10 <= lines; ++block) {
    out << "var a" << block << " = " << block % 97 << ";\n"
        << "const c" << block << " = " << block << " * 2 + 1;\n"
        << "const e" << block << " = c" << block << " * 3;\n"
        << "if (a" << block << " > 5) {\n"
        << "  a" << block << " -= 1;\n"
        << "} else {\n"
        << "  playWave(w" << block % WAVES << ");\n"
        << "}\n"
        << "repeat (3) { a" << block << " += 1; }\n"
        << "const d" << block << " = c" << block << " % 7;\n";
    written += 10;
  }
  return out.str();
}

vornak::AWGCompilerConfig config(bool timing) {
  vornak::AWGCompilerConfig c;
  c.deviceType = vornak::AWG_DEVICE_MORSK_SG;
  c.sampleFormat = vornak::SAMPLE_FORMAT_PALLUN16;
  // As the front door sets it for this device type.
  c.directMemoryPlay = 1;
  c.timingOutput = timing ? 1 : 0;
  return c;
}

// Seconds of the best of `runs` compilations.
double compileSeconds(const std::string& text, bool timing, int runs, std::size_t& words) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const vornak::AWGCompilerConfig c = config(timing);
    vornak::AWGCompiler compiler(c);
    const auto start = Clock::now();
    compiler.compileString(text);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    words = compiler.getOpcode().size();
  }
  return best;
}

double parseSeconds(const std::string& text, int runs) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const vornak::AWGCompilerConfig c = config(false);
    const vornak::DeviceConstants constants = vornak::getDeviceConstants(c.deviceType);
    auto wavetable = std::make_shared<vornak::Wavetable>(constants, 0, 0, "");
    vornak::Compiler compiler(c, constants, wavetable);
    const auto start = Clock::now();
    compiler.parse(text);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc > 1) {
      const int lines = std::stoi(argv[1]);
      std::size_t words = 0;
      const double s = compileSeconds(program(lines), false, 1, words);
      std::printf("%d lines, %zu words: %.2f us/line\n", lines, words, 1e6 * s / lines);
      return 0;
    }
    const std::vector<int> sizes{1000, 2000, 5000, 10000, 20000};
    std::vector<double> seconds;
    std::printf("%8s %8s %14s %14s\n", "lines", "words", "us/line", "parse us/line");
    for (const int lines : sizes) {
      const std::string text = program(lines);
      std::size_t words = 0;
      const double s = compileSeconds(text, false, 3, words);
      const double p = parseSeconds(text, 3);
      seconds.push_back(s);
      std::printf("%8d %8zu %14.2f %14.2f\n", lines, words, 1e6 * s / lines, 1e6 * p / lines);
    }
    const double exponent = std::log(seconds.back() / seconds.front()) /
                            std::log(static_cast<double>(sizes.back()) / sizes.front());
    std::printf("growth exponent %d..%d lines: %.2f\n", sizes.front(), sizes.back(), exponent);
    std::size_t words = 0;
    const double timed = compileSeconds(program(10000), true, 3, words);
    std::printf("10000 lines with timingOutput: %.2f us/line\n", 1e6 * timed / 10000);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "compilation failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
