#pragma once

// Programs compiled with named test waveforms, and views of the play records they leave.

#include <string>
#include <vector>

#include "awg_compiler/mivo_compile_fixture.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Waveform.hpp"

namespace vornak::test {

// A generated waveform of `samples` samples per channel under its own name.
inline std::shared_ptr<Waveform> addWave(MivoCompile& c, const std::string& name,
                                         std::size_t samples, std::uint16_t channels = 1) {
  return c.wavetable->newWaveform(name, Signal(std::vector<double>(samples * channels, 0.25), channels),
                                  "rect", {Value(name), Value(static_cast<unsigned>(samples))});
}

// The records of the program's own statements, without the frame around them.
inline std::vector<std::string> body(const MivoCompile& c) {
  const auto all = describe(c.evaluated());
  if (all.size() < 5) {
    return all;
  }
  return std::vector<std::string>(all.begin() + 2, all.end() - 3);
}

// The placeholder records of the given kind, in program order.
inline std::vector<const AsmList::Asm*> records(const MivoCompile& c, Node::NodeType type) {
  std::vector<const AsmList::Asm*> found;
  for (const auto& record : c.evaluated()) {
    if (record.assembler.command == Assembler::NONE && record.node && record.node->type == type) {
      found.push_back(&record);
    }
  }
  return found;
}

}  // namespace vornak::test
