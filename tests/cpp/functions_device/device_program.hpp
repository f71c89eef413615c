#pragma once

// Compiles short Mivo programs for one device and tells what their built-ins did: the
// sequencer's outside effects (stores, triggers, table plays) with the values they carry, the
// records as text, the node access list and the compiler's messages.

#include <functional>
#include <string>
#include <vector>

#include "awg_compiler/mivo_compile_fixture.hpp"
#include "support/asm_interpreter.hpp"

namespace vornak::test {

using Configure = std::function<void(AWGCompilerConfig&)>;

inline Configure grouping(std::uint64_t channelGrouping, std::uint64_t awgIndex = 0) {
  return [=](AWGCompilerConfig& config) {
    config.channelGrouping = channelGrouping;
    config.awgIndex = awgIndex;
  };
}

struct DeviceProgram {
  DeviceProgram(AwgDeviceType type, const std::string& text, const Configure& configure = {})
      : compile(type, configure) {
    const std::string thrown = compile.run(text);
    const auto errors = compile.errors();
    // The first error tells what failed; the thrown text only that evaluation stopped.
    failure = !errors.empty() ? errors.front() : thrown;
  }

  // "mnemonic operand ..." of each effect, register values resolved; the program's frame
  // (the final wait for the play queue) left out. User-register stores show as "st".
  std::vector<std::string> effects() const {
    std::vector<std::string> lines;
    for (const AsmEvent& event : AsmInterpreter().run(compile.evaluated()).events) {
      if (event.mnemonic == "wwvf" || event.mnemonic == "nop") {
        continue;
      }
      std::string line = event.mnemonic;
      for (const std::int64_t value : event.operands) {
        line += " " + std::to_string(value);
      }
      lines.push_back(line);
    }
    return lines;
  }

  // The records between the start label and the closing wait, as text.
  std::vector<std::string> records() const {
    std::vector<std::string> lines;
    for (const std::string& line : describe(compile.evaluated())) {
      if (line == "wwvf" || line == "nop" || line == "end" || line.back() == ':' ||
          line == "<load>") {
        continue;
      }
      lines.push_back(line);
    }
    return lines;
  }

  // Labels of the message records: "i" or "e" and the text.
  std::vector<std::string> messageRecords() const {
    std::vector<std::string> labels;
    for (const auto& record : compile.evaluated()) {
      if (record.assembler.command == Assembler::MESSAGE) {
        labels.push_back(record.assembler.label);
      }
    }
    return labels;
  }

  std::vector<std::uint32_t> nodeAccess() const { return compile.compiler->getNodeAccessList(); }

  MivoCompile compile;
  std::string failure;
};

}  // namespace vornak::test
