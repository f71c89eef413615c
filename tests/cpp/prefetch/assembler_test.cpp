// The encoder: instruction records and assembly text to machine words, its messages and its
// listing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/Exception.hpp"
#include "qvAWG/qvAWGCompilerLib/asm/AWGAssembler.hpp"
#include "qvAWG/qvAWGCompilerLib/asm/AsmExpression.hpp"
#include "qvAWG/qvAWGDevice/DeviceConstants.hpp"

namespace vornak::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// What one run leaves behind. `failure` is empty when nothing was thrown; `listing` stays empty on
// failure, because it is filled after assembly has returned normally.
struct Assembled {
  std::vector<std::uint32_t> words;
  std::string report;
  std::string failure;
  std::string listing;
};

// Uses a new assembler for each call, so labels and messages don't carry over from one text to the
// next. Words and report are read after the catch, which lets tests inspect what a failing run had
// encoded before it threw.
Assembled assemble(const std::string& text) {
  static const DeviceConstants constants = getDeviceConstants(AWG_DEVICE_PALLUN);
  AWGAssembler assembler(constants);
  Assembled result;
  try {
    assembler.assembleString(text);
    result.listing = assembler.listing(0);
  } catch (const QVAWGCompilerException& e) {
    result.failure = e.what();
  }
  result.words = assembler.getOpcode();
  result.report = assembler.getReport();
  return result;
}

TEST(MivoAssembler, text_lines_encode_to_words_with_a_final_end_word) {
  struct Case {
    std::string text;
    std::vector<std::uint32_t> words;
  };
  // In "addi R1, R2, -1" the word 0x412FFFFF holds 1 for R1, 2 for R2 and -1 as 20 bits, 0xFFFFF.
  // The field takes signed and unsigned values, from -524288 (-2^19) to 1048575 (2^20 - 1), so
  // 1048575 gives the same low bits as -1. Labels stand for word addresses: after one nop, "loop"
  // is 1 and the branch encodes as 0xF4100001. A zero word closes a program unless the text
  // already ends with "end", and text without instructions gives no words.
  const std::vector<Case> cases{
      {"addi R1, R2, -1", {0x412FFFFF, 0}},
      {"st R0, 68", {0xF6000044, 0}},
      {"st R0, 1023", {0xF60003FF, 0}},
      {"ADDI r1, R0, 0x10", {0x41000010, 0}},
      {"addi R1, R0, 1048575", {0x410FFFFF, 0}},
      {"addi R1, R0, -524288", {0x41080000, 0}},
      {"nop R1, R2, 7", {0x40000000, 0}},
      {"wvfs 1, R3, 100", {0x31300064, 0}},
      {"cwvf 0x4fffc0", {0xF24FFFC0, 0}},
      {"wtrigi 3", {0xFD000003, 0}},
      {"subr R2, R3", {0x62300001, 0}},
      {"ld R4, 33", {0xD4000021, 0}},
      {"end", {0}},
      {"wwvf\nend", {0xF1000000, 0}},
      {"", {}},
      {"// only a comment", {}},
      {"loop:\nbrnz R1, loop", {0xF4100000, 0}},
      {"nop\nloop: addi R1, R1, -1\nbrnz R1, loop", {0x40000000, 0x411FFFFF, 0xF4100001, 0}},
      {"/* a block\nspanning */ jmp 5", {0xFE000005, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Assembled a = assemble(c.text);
    EXPECT_EQ(a.failure, "");
    EXPECT_EQ(a.words, c.words);
  }
}

TEST(MivoAssembler, faults_are_reported_by_line_and_fail_the_run_at_its_end) {
  struct Case {
    std::string text;
    std::string report;
  };
  // Messages accumulate, one line each, so "a: b:" reports twice. The numeric cases sit just past
  // the limits: user registers run from 0 to 1023, and 1048576 is 2^20, one more than 20 bits can
  // hold. Line numbers count from 1, and a repeated label is reported at its second definition.
  const std::vector<Case> cases{
      {"addi R1 R2",
       "Assembler Error (line: 1): syntax error, unexpected REGISTER, expecting end of file\n"},
      {"addi R1,",
       "Assembler Error (line: 1): syntax error, unexpected end of file, expecting REGISTER or "
       "STRING or NUMBER\n"},
      // The second name is taken for a mnemonic before the parser meets its colon.
      {"a: b:",
       "Assembler Error (line: 1): unknown command: b\n"
       "Assembler Error (line: 1): syntax error, unexpected ':', expecting end of file\n"},
      {"st R1, 1024",
       "Assembler Error (line: 1): user register does not exist, just 1024 registers "
       "available\n"},
      {"addi R1, R0, 1048576",
       "Assembler Error (line: 1): value 1048576 is out of range for 20 bits\n"},
      {"nop\naddi R1, R0, -600000",
       "Assembler Error (line: 2): value -600000 is out of range for 20 bits\n"},
      {"addi R16, R0, 1", "Assembler Error (line: 1): register does not exist\n"},
      {"addi x, R0, 1", "Assembler Error (line: 1): wrong argument type, expected register\n"},
      {"addi R1, R0, R2", "Assembler Error (line: 1): wrong argument type, expected value\n"},
      {"jmp nowhere", "Assembler Error (line: 1): label 'nowhere' not found\n"},
      {"foo R1", "Assembler Error (line: 1): unknown command: foo\n"},
      {"*/", "Assembler Error (line: 1): unexpected token '*/'\n"},
      {"nop\nnop $", "Assembler Error (line: 2): Unexpected character\n"},
      {"a: nop\na: nop", "Assembler Error (line: 2): label a defined multiple times\n"},
      {"addi R1", "Assembler Error (line: 1): instruction addi (opcode 3) expects at least 2 "
                  "argument(s), 1 argument(s) given\n"},
      {"st R1, 2, 3", "Assembler Error (line: 1): instruction st (opcode 4) expects 2 arguments\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Assembled a = assemble(c.text);
    EXPECT_EQ(a.report, c.report);
    // The exception text is the same for all these cases; what went wrong is found in the report
    // alone.
    EXPECT_EQ(a.failure, "Syntax error while assembling machine code");
  }
}

TEST(MivoAssembler, an_unknown_mnemonic_keeps_its_place_as_a_zero_word) {
  const Assembled a = assemble("nop\nfoo\njmp 1");
  // Giving the unknown command a word keeps later addresses where the source puts them, so jmp
  // stays at index 2. The closing end word of a successful run is absent here.
  EXPECT_THAT(a.words, ElementsAre(0x40000000, 0, 0xFE000001));
}

TEST(MivoAssembler, records_encode_in_operand_order_with_labels_resolved) {
  const DeviceConstants constants = getDeviceConstants(AWG_DEVICE_PALLUN);
  Assembler label;
  label.command = Assembler::LABEL;
  label.label = "loop";
  // Copying `label` carries the LABEL command over, so two labels stand in front of the same
  // instruction.
  Assembler second = label;
  second.label = "again";
  Assembler add;
  add.command = Assembler::ADDI;
  add.dstReg = 1;
  add.srcReg = 1;
  add.values = {5};
  Assembler branch;
  branch.command = Assembler::BRNZ;
  branch.srcReg = 1;
  branch.label = "again";
  Assembler deleted;
  AWGAssembler assembler(constants);
  assembler.assembleAsmList({label, second, add, deleted, branch});
  // Labels take no word, so "again" is address 0 and the branch encodes as 0xF4100000. The
  // default-constructed record takes the zero word at index 1, which puts the branch at index 2.
  EXPECT_THAT(assembler.getOpcode(), ElementsAre(0x41100005, 0, 0xF4100000, 0));
  // One label per address; the deleted record keeps an address and no end word follows the
  // last instruction's own.
  EXPECT_EQ(assembler.listing(0x80000000),
            "loop\n"
            "80000000: 41100005 \taddi R1, R1, 5\n"
            "80000001: 00000000 \t\n"
            "80000002: f4100000 \tbrnz R1, again\n"
            "80000003: 00000000 \tend\n");
}

// Counterpart to the previous test: given as an `AsmList`, records with command NONE leave no zero
// word, whereas the vector form above kept one.
TEST(MivoAssembler, a_compiled_list_is_read_in_place_and_its_deleted_records_take_no_word) {
  const DeviceConstants constants = getDeviceConstants(AWG_DEVICE_PALLUN);
  AsmList list;
  // Appends one record; callers pass -1 where the command has no source register and an empty
  // label where none applies.
  const auto entry = [&list](Assembler::Command command, std::int32_t reg,
                             const std::string& label) {
    AsmList::Asm record;
    record.assembler.command = command;
    record.assembler.srcReg = reg;
    record.assembler.label = label;
    list.append(std::move(record));
  };
  entry(Assembler::NONE, -1, "");
  entry(Assembler::LABEL, -1, "loop");
  entry(Assembler::NONE, -1, "");
  entry(Assembler::BRNZ, 1, "loop");
  entry(Assembler::NONE, -1, "");
  entry(Assembler::JMP, -1, "done");
  entry(Assembler::LABEL, -1, "done");
  AWGAssembler assembler(constants);
  assembler.assembleAsmList(list);
  // Deleted records count for no address: "done" follows the jump directly.
  EXPECT_THAT(assembler.getOpcode(), ElementsAre(0xF4100000, 0xFE000002, 0));
  EXPECT_EQ(assembler.getReport(), "");
  EXPECT_EQ(assembler.listing(0),
            "loop\n"
            "00000000: f4100000 \tbrnz R1, loop\n"
            "00000001: fe000002 \tjmp done\n"
            "done\n"
            "00000002: 00000000 \tend\n");
}

TEST(MivoAssembler, an_empty_record_list_gives_no_words) {
  const DeviceConstants constants = getDeviceConstants(AWG_DEVICE_PALLUN);
  AWGAssembler assembler(constants);
  // With no records, not even the closing end word is added, just as for empty text.
  assembler.assembleAsmList(std::vector<Assembler>{});
  EXPECT_TRUE(assembler.getOpcode().empty());
  EXPECT_EQ(assembler.getReport(), "");
}

TEST(MivoAssembler, comment_lines_become_comment_nodes_when_read_as_trees) {
  const DeviceConstants constants = getDeviceConstants(AWG_DEVICE_PALLUN);
  AWGAssembler assembler(constants);
  // A comment on its own line gets a node of its own, while one behind an instruction is attached
  // to that instruction's node, hence two trees and not three.
  const auto trees = assembler.assembleStringToExpressionsVec("// note\naddi R1, R0, 5 // five");
  ASSERT_EQ(trees.size(), 2u);
  EXPECT_EQ(trees[0]->command, Assembler::COMMENT);
  EXPECT_EQ(trees[0]->comment, " note");
  EXPECT_EQ(trees[1]->comment, " five");
  EXPECT_EQ(trees[1]->value, 1);
  // The command is printed first, with its operands below it in source order, indented by two
  // spaces.
  EXPECT_EQ(str(trees[1]), "addi (cmd)\n  R1 (reg)\n  R0 (reg)\n  5 (value)\n");
}

TEST(MivoAssembler, a_missing_file_is_refused_before_reading) {
  const DeviceConstants constants = getDeviceConstants(AWG_DEVICE_PALLUN);
  AWGAssembler assembler(constants);
  try {
    assembler.assembleFile("/nonexistent/prog.asm");
    FAIL() << "no exception";
  } catch (const QVAWGCompilerException& e) {
    // Checks just that the path appears, leaving the rest of the message free to change.
    EXPECT_THAT(std::string(e.what()), HasSubstr("/nonexistent/prog.asm"));
  }
}

}  // namespace
}  // namespace vornak::test
