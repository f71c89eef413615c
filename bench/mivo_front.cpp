// Speed of the Mivo front end over a generated 10 MB program: scanner and parser together, the
// scanner alone, and a memchr newline count over the same text as the floor of any pass.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "qvAWG/qvAWGCompilerLib/parser/MivoParser.hpp"

namespace {

// A program of typical statements, functions and control flow of about `bytes` bytes.
const std::string& program() {
  // Built once, on the first call. The three benchmarks each fetch it before their timed loop, so
  // generating the text is not measured.
  static const std::string text = [] {
    const std::size_t bytes = 10u << 20;
    std::string out;
    // The loop tests the size only between blocks, so the text can overshoot `bytes` by part of a
    // block. A block is a few hundred bytes, so the spare 4096 avoids a reallocation.
    out.reserve(bytes + 4096);
    for (int i = 0; out.size() < bytes; ++i) {
      // The number keeps names distinct: block 7 declares f7, c7, w7 and k7.
      const std::string n = std::to_string(i);
      out += "// block " + n + "\n";
      out += "var f" + n + "(var a, const b) {\n  if (a > b) { return a - b; } else return b;\n}\n";
      out += "const c" + n + " = 0x1F + 0b101 * 2.5e-3;\n";
      out += "wave w" + n + " = gauss(1024, 512, 100);\n";
      out += "cvar k" + n + ";\n";
      out += "for (k" + n + " = 0; k" + n + " < 10; k" + n + "++) {\n";
      out += "  switch (k" + n + ") {\n  case 1: playWave(w" + n + "); break;\n";
      out += "  default: setDIO(k" + n + " << 2 | 1); /* default case */\n  }\n}\n";
      out += "repeat (4) { waitWave(); x = f" + n + "(c" + n + ", 3) ? \"on\" : 'off'; }\n";
    }
    return out;
  }();
  return text;
}

void mivoScanAndParse(benchmark::State& state) {
  const std::string& text = program();
  for (auto _ : state) {
    // A new context per pass, so that hadSyntaxError() speaks for this parse alone.
    vornak::MivoParserContext context;
    auto root = vornak::parseMivo(text, context);
    if (!root || context.hadSyntaxError()) {
      state.SkipWithError("the generated program does not parse");
      // SkipWithError does not leave the loop by itself.
      break;
    }
    benchmark::DoNotOptimize(root.get());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(mivoScanAndParse)->Unit(benchmark::kMillisecond);

void mivoScanOnly(benchmark::State& state) {
  const std::string& text = program();
  for (auto _ : state) {
    vornak::MivoParserContext context;
    vornak::MivoScanner scanner(text, context);
    std::size_t tokens = 0;
    // Code 0 ends the scan and is not counted.
    while (scanner.nextCode() != 0) {
      ++tokens;
    }
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(mivoScanOnly)->Unit(benchmark::kMillisecond);

void memchrNewlines(benchmark::State& state) {
  const std::string& text = program();
  for (auto _ : state) {
    std::size_t lines = 0;
    const char* at = text.data();
    const char* end = at + text.size();
    // Each search resumes one past the last newline. For "x\ny\n" the hits are at 1 and 3, then
    // `at` equals `end`, and the zero length makes memchr return null with `lines` at 2.
    while ((at = static_cast<const char*>(std::memchr(at, '\n', end - at))) != nullptr) {
      ++lines;
      ++at;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(memchrNewlines)->Unit(benchmark::kMillisecond);

}  // namespace
