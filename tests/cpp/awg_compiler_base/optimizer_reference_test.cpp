// The optimiser answers its look-ups (later uses of a register, branches to a label, holes
// between merged lifetimes) from indexes instead of walking the list again. Its output must
// be the one of the direct walks, record for record, whatever the mode, also when the first
// register allocation fails and constants are split, and when a cancel request cuts a
// register pass short.

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "awg_compiler_base/program_generator.hpp"
#include "awg_compiler_base/reference_optimizer.hpp"
#include "qvAWG/qvAWGCompilerLib/asm/AsmCommands.hpp"
#include "qvAWG/qvAWGCompilerLib/optimize/AsmOptimize.hpp"
#include "qvAWG/qvAWGUtils/CompileThreadState.hpp"
#include "qvAWG/qvAWGUtils/CompilerStageExceptions.hpp"
#include "support/asm_interpreter.hpp"

namespace vornak {
namespace {

// Everything a later stage can see of a record.
std::string dump(const AsmList& list) {
  std::ostringstream out;
  for (const AsmList::Asm& entry : list) {
    const Assembler& a = entry.assembler;
    out << entry.id << " " << entry.line << " " << entry.keepJump << " " << entry.timingElement
        << " " << entry.node.get() << " | " << a.command << " " << a.srcReg << " " << a.dstReg
        << " " << a.auxReg << " [";
    for (const std::int32_t value : a.values) {
      out << value << ",";
    }
    out << "] [";
    for (const std::int32_t value : a.leadValues) {
      out << value << ",";
    }
    out << "] '" << a.label << "' '" << a.comment.str() << "'\n";
  }
  return out.str();
}

class CancelAfter : public CancelCallback {
public:
  explicit CancelAfter(int polls) : left_(polls) {}
  bool cancel() const override { return left_-- <= 0; }

private:
  mutable int left_;
};

struct Outcome {
  AsmList result;
  std::string pre;
  std::string post;
  std::string failure;
  std::int32_t nextRegister = 0;
  std::int32_t nextRecordId = 0;
};

// Both stages as the compiler runs them, with the thread's counters set as given beforehand.
template <typename Optimizer>
Outcome optimise(const AsmList& program, OptMode mode, int cancelAfter,
                 std::pair<std::int32_t, std::int32_t> counters) {
  CompileThreadState& state = CompileThreadState::current();
  state.reg = counters.first;
  state.nextRecordId = counters.second;
  std::vector<std::string> messages;
  Optimizer optimizer(
      16, mode, [&](const std::string& text, int line) {
        messages.push_back("e" + std::to_string(line) + text);
      },
      [&](const std::string& text, int line) {
        messages.push_back("i" + std::to_string(line) + text);
      });
  std::shared_ptr<CancelCallback> cancel;
  if (cancelAfter >= 0) {
    cancel = std::make_shared<CancelAfter>(cancelAfter);
    optimizer.cancelCallback = cancel;
  }
  Outcome outcome;
  AsmList pre = optimizer.optimizePreWaveform(program);
  outcome.pre = dump(pre);
  try {
    outcome.result = optimizer.optimizePostWaveform(std::move(pre));
    outcome.post = dump(outcome.result);
  } catch (const OptimizeException& e) {
    outcome.failure = std::string(e.what()) + " at " + std::to_string(e.line());
  }
  for (const std::string& message : messages) {
    outcome.post += message + "\n";
  }
  outcome.nextRegister = state.reg;
  outcome.nextRecordId = state.nextRecordId;
  return outcome;
}

TEST(OptimizerIndexes, output_matches_the_direct_walks_record_for_record) {
  struct Case {
    OptMode mode;
    int cancelAfter;  // polls answered "go on" before a cancel; -1 for none
  };
  const Case cases[] = {
      {255, -1}, {0x1f, -1}, {0x18, -1}, {0x10, -1}, {0x14, -1}, {0x0b, -1}, {255, 20}, {255, 60},
  };
  const test::AsmInterpreter interpreter;
  int split = 0;
  int failed = 0;
  int run = 0;
  for (std::uint64_t seed = 1; seed <= 600; ++seed) {
    test::ProgramGenerator generator(seed, seed % 2 ? AWG_DEVICE_PALLUN : AWG_DEVICE_OSTREL,
                                     seed % 3 != 0);
    const AsmList program = generator.generate();
    const CompileThreadState& state = CompileThreadState::current();
    const std::pair<std::int32_t, std::int32_t> counters{state.reg, state.nextRecordId};
    for (const Case& c : cases) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " mode " + std::to_string(c.mode) +
                   " cancel " + std::to_string(c.cancelAfter));
      const Outcome expected = optimise<test::ReferenceOptimize>(program, c.mode, c.cancelAfter,
                                                                 counters);
      const Outcome actual = optimise<AsmOptimize>(program, c.mode, c.cancelAfter, counters);
      ASSERT_EQ(actual.pre, expected.pre);
      ASSERT_EQ(actual.failure, expected.failure);
      ASSERT_EQ(actual.post, expected.post);
      ASSERT_EQ(actual.nextRegister, expected.nextRegister);
      ASSERT_EQ(actual.nextRecordId, expected.nextRecordId);
      split += expected.nextRegister != counters.first;
      failed += !expected.failure.empty();
      // Both stages, unreachable blocks included, keep what the program does.
      if (c.mode == 255 && c.cancelAfter < 0 && actual.failure.empty()) {
        const test::AsmRun before = interpreter.run(program, 100000, 1000000);
        const test::AsmRun after = interpreter.run(actual.result, 100000, 1000000);
        ASSERT_TRUE(before.finished);
        ASSERT_EQ(after.events, before.events);
        ASSERT_TRUE(after.finished);
        ++run;
      }
    }
  }
  // The generated programs must reach the constant splitting and its failure too.
  EXPECT_GT(split, 50) << split;
  EXPECT_GT(failed, 10) << failed;
  EXPECT_GT(run, 300) << run;
}

// A branch that label merging moves to the first label of a run counts as a branch to that
// label when lifetimes are widened: were it still seen under its old target, the label would
// look reached only from outside R1's lifetime, R1 would be kept alive back to that branch and
// could no longer share R2's register.
TEST(OptimizerIndexes, a_branch_moved_to_a_merged_label_counts_for_its_new_target) {
  AsmCommands commands(AWG_DEVICE_PALLUN, [](const std::string&) {});
  AsmList::Asm::createUniqueID(true);
  AsmList program;
  program.append(commands.ADDI(2, 0, 1));
  program.append(commands.ADDI(3, 0, 1));
  program.append(commands.BRZ(2, "first"));
  program.append(commands.ADDI(1, 0, 7));
  program.append(commands.BRZ(3, "last"));
  program.append(commands.NOP());
  program.append(commands.asmLabel("first"));
  program.append(commands.asmLabel("last"));
  program.append(commands.ST(1, 3));
  program.append(commands.END());
  const std::pair<std::int32_t, std::int32_t> counters{100, 100};
  const Outcome expected = optimise<test::ReferenceOptimize>(program, 255, -1, counters);
  const Outcome actual = optimise<AsmOptimize>(program, 255, -1, counters);
  ASSERT_EQ(actual.failure, "");
  EXPECT_EQ(actual.post, expected.post);
  // R1 and R2 share one register: the load of R1 writes the register R2's branch read.
  const Assembler& branch = actual.result[2].assembler;
  const Assembler& load = actual.result[3].assembler;
  ASSERT_EQ(branch.command, Assembler::BRZ);
  ASSERT_EQ(load.command, Assembler::ADDI);
  EXPECT_EQ(load.dstReg, branch.srcReg);
}

}  // namespace
}  // namespace vornak
