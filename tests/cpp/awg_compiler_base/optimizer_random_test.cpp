// Generated programs shaped like the evaluator's output (fresh registers for every value,
// constants loaded through the builders, assignments to existing variables, nested counted
// loops and skipped blocks whose temporaries stay local) must behave the same before and after
// the optimiser's post stage.

#include <string>

#include <gtest/gtest.h>

#include "awg_compiler_base/program_generator.hpp"
#include "qvAWG/qvAWGCompilerLib/optimize/AsmOptimize.hpp"
#include "qvAWG/qvAWGUtils/CompilerStageExceptions.hpp"
#include "support/asm_interpreter.hpp"

namespace vornak {
namespace {

TEST(OptimizerOnGeneratedPrograms, behaviour_survives_the_post_stage) {
  const test::AsmInterpreter interpreter;
  int allocated = 0;
  for (std::uint64_t seed = 1; seed <= 2000; ++seed) {
    test::ProgramGenerator generator(seed, seed % 2 ? AWG_DEVICE_PALLUN : AWG_DEVICE_OSTREL);
    const AsmList program = generator.generate();
    AsmOptimize optimizer(
        16, 255, [](const std::string&, int) {}, [](const std::string&, int) {});
    AsmList optimised;
    try {
      optimised = optimizer.optimizePostWaveform(program);
    } catch (const OptimizeException&) {
      continue;  // more live values than registers: the compiler reports it
    }
    ++allocated;
    SCOPED_TRACE("seed " + std::to_string(seed));
    const test::AsmRun before = interpreter.run(program, 100000, 1000000);
    const test::AsmRun after = interpreter.run(optimised, 100000, 1000000);
    ASSERT_TRUE(before.finished) << seed;
    ASSERT_EQ(before.events, after.events) << "seed " << seed;
    ASSERT_TRUE(after.finished) << seed;
    for (const AsmList::Asm& entry : optimised) {
      if (entry.assembler.command != Assembler::NONE) {
        const Assembler& a = entry.assembler;
        ASSERT_LT(std::max({a.srcReg, a.dstReg, a.auxReg}), 16) << a.str(false);
      }
    }
  }
  // Most programs fit the device; the check above must have had work to do.
  EXPECT_GT(allocated, 1000) << allocated;
}

}  // namespace
}  // namespace vornak
