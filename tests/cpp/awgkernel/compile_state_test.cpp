#include <limits>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "qvAWG/qvAWGCompilerLib/asm/AsmCommands.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Node.hpp"
#include "qvAWG/qvAWGUtils/CompileThreadState.hpp"

namespace vornak {
namespace {

TEST(CompileThreadState, counters_start_where_a_compilation_expects_them) {
  CompileThreadState& state = CompileThreadState::current();
  state.resetScopeCounters();
  EXPECT_EQ(state.takeRegister(), 1);
  EXPECT_EQ(state.takeRegister(), 2);
  EXPECT_EQ(state.takeLabelIndex(), 0);
  std::mt19937_64 reference;  // default seed 5489
  EXPECT_EQ(state.random_i(), reference());

  state.resetScopeCounters();
  EXPECT_EQ(state.reg, 1);
  EXPECT_EQ(state.labelIndex, 0);
  std::mt19937_64 again;
  EXPECT_EQ(state.random_i(), again());

  EXPECT_EQ(AsmList::Asm::createUniqueID(true), 0);
  EXPECT_EQ(AsmList::Asm::createUniqueID(false), 0);
  EXPECT_EQ(AsmList::Asm::createUniqueID(false), 1);
}

TEST(CompileThreadState, timing_ids_start_at_one_and_wrap_back_to_one) {
  CompileThreadState state;
  EXPECT_EQ(state.takeTimingElementId(), 1);
  EXPECT_EQ(state.takeTimingLinkId(), 1);
  state.nextTimingElementId = std::numeric_limits<std::int32_t>::max() - 1;
  EXPECT_EQ(state.takeTimingElementId(), std::numeric_limits<std::int32_t>::max() - 1);
  EXPECT_EQ(state.takeTimingElementId(), 1);
}

TEST(CompileThreadState, each_thread_numbers_on_its_own) {
  CompileThreadState::current().resetScopeCounters();
  CompileThreadState::current().takeRegister();
  AsmList::Asm::createUniqueID(true);
  AsmList::Asm::createUniqueID(false);
  std::int32_t otherRegister = 0;
  std::int32_t otherId = -1;
  std::thread other([&] {
    otherRegister = CompileThreadState::current().takeRegister();
    otherId = AsmList::Asm::createUniqueID(false);
  });
  other.join();
  EXPECT_EQ(otherRegister, 1);
  EXPECT_EQ(otherId, 0);
  EXPECT_EQ(CompileThreadState::current().takeRegister(), 2);
  EXPECT_EQ(AsmList::Asm::createUniqueID(false), 1);
}

TEST(InstructionList, print_shows_line_id_and_placeholders_on_request) {
  AsmList::Asm::createUniqueID(true);
  AsmCommands commands(AWG_DEVICE_PALLUN, [](const std::string&) {});
  commands.currentLine = 12;
  AsmList list;
  list.append(commands.NOP());
  list.append(commands.asmPlay(nullptr, false, false, false, -1, 0, false, 0, 0, -1, 0));
  list.append(commands.asmLabel("L"));
  AsmList::Asm empty;
  empty.id = 3;
  list.append(empty);

  std::ostringstream shown;
  list.print(shown, true);
  EXPECT_EQ(shown.str(),
            " 12 (  0): \tnop\n"
            " 12 (  1): // placeholder: Node (asm id 1, type play)\n"
            "  0 (  2): L:\n"
            "  0 (  3): // <empty command>\n");
  std::ostringstream hidden;
  list.print(hidden, false);
  EXPECT_EQ(hidden.str(), " 12 (  0): \tnop\n 12 (  1): \n  0 (  2): L:\n  0 (  3): \n");
}

}  // namespace
}  // namespace vornak
