#pragma once

// What the evaluator's tests read from a compiled program: its own records and the values it stores.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "awg_compiler/mivo_compile_fixture.hpp"
#include "support/asm_interpreter.hpp"

namespace vornak::test {

// The records a program adds after its declarations: the evaluated list without the frame
// (label, load placeholder) and the closing wwvf, nop and end.
inline std::vector<std::string> body(const MivoCompile& c, std::size_t skip = 0) {
  const auto all = describe(c.evaluated());
  return std::vector<std::string>(all.begin() + 2 + static_cast<std::ptrdiff_t>(skip),
                                  all.end() - 3);
}

// The values that a run of the list stores, without the ready marker.
inline std::vector<std::int64_t> stores(const AsmList& list, std::size_t maxEvents = 1000) {
  std::vector<std::int64_t> values;
  for (const auto& event : AsmInterpreter().run(list, maxEvents).events) {
    if (event.mnemonic == "st" && !isReadyMarker(event)) {
      values.push_back(event.operands.at(0));
    }
  }
  return values;
}

}  // namespace vornak::test
