/*
 * Checks how assembly records are classified, built and printed, from the static command table up
 * to the builders of two device generations. A builder on AsmCommands returns one record, or a
 * list where several instructions are needed, and the tests compare the printed lines. Calls that
 * differ between generations are answered by an AsmCommandsImpl variant chosen by device type,
 * which is why many expectations come in OSTREL and PALLUN pairs. Missing registers and
 * unsupported opcodes surface as ResourcesException, while a saturated immediate is reported
 * through the warning callback.
 */
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/numeric/conversion/converter_policies.hpp>
#include <gtest/gtest.h>

#include "qvAWG/qvAWGCompilerLib/asm/AsmCommands.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Assembler.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Node.hpp"
#include "qvAWG/qvAWGUtils/CompilerStageExceptions.hpp"

namespace vornak {
namespace {

// Gives one string per record, so the size of the result is also the instruction count. Passing
// false to str leaves comments out of the comparison.
std::vector<std::string> texts(const AsmList& list) {
  std::vector<std::string> out;
  for (const AsmList::Asm& entry : list) {
    out.push_back(entry.assembler.str(false));
  }
  return out;
}

// Returns the refusal's text, or a marker that matches no expected message, so a call that wrongly
// succeeds fails with a readable difference. Other exception types are not caught here and fail
// the test by themselves.
std::string refusal(const std::function<void()>& build) {
  try {
    build();
  } catch (const ResourcesException& e) {
    return e.what();
  }
  return "(no refusal)";
}

// Both builders report into the same warnings list, which is declared first so that it exists
// before the callbacks that write to it. GoogleTest creates a new fixture for each test, so the
// list starts empty.
class Builders : public ::testing::Test {
protected:
  std::vector<std::string> warnings;
  AsmCommands ostrel{AWG_DEVICE_OSTREL, [this](const std::string& w) { warnings.push_back(w); }};
  AsmCommands pallun{AWG_DEVICE_PALLUN, [this](const std::string& w) { warnings.push_back(w); }};
};

TEST(CommandTable, maps_mnemonics_and_classifies_command_words) {
  EXPECT_EQ(Assembler::cmdMap.size(), 41u);
  EXPECT_EQ(Assembler::commandToString(Assembler::WPRF), "wprf");
  // Two mnemonics lead to one command: "wwvfq" also yields WPRF, which prints back as "wprf".
  // Look-up ignores case, and an unknown word gives NONE instead of throwing.
  EXPECT_EQ(Assembler::commandFromString("WWVFQ"), Assembler::WPRF);
  EXPECT_EQ(Assembler::commandFromString("AddI"), Assembler::ADDI);
  EXPECT_EQ(Assembler::commandFromString("foo"), Assembler::NONE);
  for (const Assembler::Command pseudo : {Assembler::NONE, Assembler::LABEL, Assembler::MESSAGE}) {
    EXPECT_EQ(Assembler::commandToString(pseudo), "");
    EXPECT_EQ(Assembler::getCycles(pseudo), 0);
    EXPECT_EQ(Assembler::getCmdType(pseudo), 0);
    EXPECT_EQ(Assembler::getOpcodeType(pseudo), 0);
  }
  // END costs no cycles although it has a mnemonic, so a count of zero does not mark a pseudo
  // command.
  EXPECT_EQ(Assembler::getCycles(Assembler::END), 0);
  EXPECT_EQ(Assembler::getCycles(Assembler::NOP), 1);
  EXPECT_EQ(Assembler::getCycles(Assembler::BRGZ), 3);
  EXPECT_EQ(Assembler::getCycles(Assembler::JMP), 1);
  EXPECT_EQ(Assembler::getOpcodeType(Assembler::NOP), 3);
  EXPECT_EQ(Assembler::getOpcodeType(Assembler::LD), 1);
  EXPECT_EQ(Assembler::getCmdType(Assembler::LD), 2);
  EXPECT_EQ(Assembler::getCmdType(Assembler::XORR), 7);
  EXPECT_EQ(Assembler::getCmdType(Assembler::XNORIU), 3);
  EXPECT_EQ(Assembler::getCmdType(Assembler::ST), 1);
  EXPECT_EQ(Assembler::getRegisterOrder(Assembler::WVFS), 1);
  EXPECT_EQ(Assembler::getRegisterOrder(Assembler::WVFEI), 0);
}

TEST(CommandTable, records_print_as_assembly_lines) {
  Assembler addi;
  addi.command = Assembler::ADDI;
  addi.dstReg = 1;
  addi.srcReg = 0;
  addi.values = {5};
  EXPECT_EQ(addi.str(false), "\taddi R1, R0, 5");

  Assembler nop;
  nop.command = Assembler::NOP;
  EXPECT_EQ(nop.str(true), "\tnop");
  nop.comment = "c";
  // Comments are padded to start after 25 characters: the tab and "nop" take 4, leaving 21 blanks.
  // Without a comment, as above, no padding is added.
  EXPECT_EQ(nop.str(true), "\tnop" + std::string(21, ' ') + "// c");

  Assembler wvfs;
  wvfs.command = Assembler::WVFS;
  // Lead values are printed before the registers and ordinary values after them. The destination
  // register is left unset and so does not appear.
  wvfs.leadValues = {1};
  wvfs.srcReg = 2;
  wvfs.values = {100};
  EXPECT_EQ(wvfs.str(false), "\twvfs 1, R2, 100");

  Assembler label;
  label.command = Assembler::LABEL;
  label.label = "L1";
  // A label line has neither tab nor comment, even when comments are asked for.
  label.comment = "ignored";
  EXPECT_EQ(label.str(true), "L1:");

  Assembler longLine;
  longLine.command = Assembler::ADDIU;
  longLine.dstReg = 120;
  longLine.srcReg = 130;
  longLine.values = {1048448};
  longLine.comment = "x";
  // The line takes 26 characters, past the comment column, so the comment follows without any
  // blank. The assertion guards this premise, since a shorter line would be padded.
  ASSERT_GE(longLine.str(false).size(), 25u);
  EXPECT_EQ(longLine.str(true), longLine.str(false) + "// x");
}

TEST_F(Builders, split_immediates_outside_the_field) {
  EXPECT_EQ(texts(ostrel.ADDI(3, 0, 524286)), (std::vector<std::string>{"\taddi R3, R0, 524286"}));
  // 524287 is already split: its low 12 bits are 4095 and the rest is 127, as 127 * 4096 + 4095 =
  // 524287. The lower end behaves alike: -524288 has zero low bits, and its upper 20 bits read as
  // unsigned are 1048448.
  EXPECT_EQ(texts(ostrel.ADDI(3, 0, 524287)),
            (std::vector<std::string>{"\taddi R3, R0, 4095", "\taddiu R3, R3, 127"}));
  EXPECT_EQ(texts(ostrel.ADDI(3, 0, -524288)),
            (std::vector<std::string>{"\taddi R3, R0, 0", "\taddiu R3, R3, 1048448"}));
  // The constant is assembled in the destination, 0x678 = 1656 first and then 0x12345 = 74565, and
  // combined with the source by the register form of the command at the end.
  EXPECT_EQ(
      texts(ostrel.ORI(4, 5, 0x12345678)),
      (std::vector<std::string>{"\taddi R4, R0, 1656", "\taddiu R4, R4, 74565", "\torr R4, R5"}));
  EXPECT_EQ(texts(pallun.ANDI(4, 5, 7)), (std::vector<std::string>{"\tandi R4, R5, 7"}));
  EXPECT_EQ(texts(pallun.XNORI(4, 5, -600000)).back(), "\txnorr R4, R5");
  EXPECT_EQ(refusal([&] { ostrel.ALUI(Assembler::ADDIU, 1, 2, 600000); }),
            "calling unknown function 'addiu'");
}

TEST_F(Builders, refuse_missing_registers_with_the_builders_name) {
  EXPECT_EQ(refusal([&] { ostrel.PRF(-1, 2, 0); }), "PRF command without valid register");
  EXPECT_EQ(refusal([&] { ostrel.SID(-1); }), "SDI command without valid register");
  EXPECT_EQ(refusal([&] { ostrel.ALUIU(Assembler::ORIU, 1, -1, 0); }),
            "oriu command without valid register");
  EXPECT_EQ(refusal([&] { ostrel.ADDI(-1, 0, 5); }), "addi command without valid register");
  EXPECT_EQ(refusal([&] { pallun.SUBR(1, -1); }), "subr command without valid register");
  EXPECT_EQ(refusal([&] { pallun.BRNZ(-1, "L"); }), "BRNZ command without valid register");
  EXPECT_EQ(refusal([&] { pallun.SMAP(1, -1, 0); }), "SMAP command without valid register");
  EXPECT_EQ(refusal([&] { pallun.LCNT(-1, 0); }), "LCNT command without valid register");
  // Unlike the builders above, CWVFR accepts -1 and stores it in the record.
  EXPECT_EQ(pallun.CWVFR(-1).assembler.srcReg, -1);
}

TEST_F(Builders, fill_records_with_ids_lines_and_fixed_addresses) {
  // Resets the id counter. Without this the ids would depend on how many records were built
  // earlier in the run.
  AsmList::Asm::createUniqueID(true);
  // Builders copy this into the record's line, so it has to be set before they are called.
  ostrel.currentLine = 42;
  const AsmList::Asm lcnt = ostrel.LCNT(2, 5);
  const AsmList::Asm sdio = ostrel.SDIO(1);
  EXPECT_EQ(lcnt.id, 0);
  EXPECT_EQ(sdio.id, 1);
  EXPECT_EQ(lcnt.line, 42);
  EXPECT_EQ(lcnt.timingElement, -1);
  EXPECT_EQ(lcnt.assembler.str(false), "\tld R2, 105");
  EXPECT_EQ(sdio.assembler.str(false), "\tst R1, 32");
  EXPECT_EQ(ostrel.WWVFQ().assembler.command, Assembler::WPRF);
  // The first register is overwritten with the constant before either store, so its earlier value
  // is lost to the caller.
  EXPECT_EQ(texts(ostrel.SMAP(1, 2, 3)),
            (std::vector<std::string>{"\taddi R1, R0, 3", "\tst R1, 98", "\tst R2, 99"}));
  EXPECT_TRUE(ostrel.BRNZ(4, "L", true).keepJump);
  EXPECT_EQ(ostrel.asmOne(6).assembler.str(false), "\taddi R6, R0, 1");
}

TEST_F(Builders, delegate_generation_specific_instructions) {
  // R0 reads as zero, so a brz on it is always taken and serves as the unconditional branch on
  // OSTREL.
  EXPECT_EQ(ostrel.BR("L").assembler.str(false), "\tbrz R0, L");
  EXPECT_EQ(pallun.BR("L").assembler.str(false), "\tjmp L");
  EXPECT_TRUE(pallun.BR("L", true).keepJump);
  EXPECT_EQ(ostrel.WVF(3, 0, 100).assembler.str(false), "\twvf R3, R0, 100");
  // With R0 as second register PALLUN switches to the shorter wvfe; any other register keeps the
  // three-operand form, as the next check shows.
  EXPECT_EQ(pallun.WVF(3, 0, 100).assembler.str(false), "\twvfe R3, 100");
  EXPECT_EQ(pallun.WVF(3, 4, 100).assembler.str(false), "\twvf R3, R4, 100");
  EXPECT_EQ(ostrel.WVFI(3, 0, 0).assembler.str(false), "\twvfi R3, R0, 0");
  EXPECT_EQ(refusal([&] { ostrel.WVFI(3, 5, 0); }), "WVFI command without valid register");
  EXPECT_EQ(refusal([&] { pallun.WVFI(3, 0, 0); }), "WVFI is not a valid opcode");
  EXPECT_EQ(refusal([&] { ostrel.WVFS(Assembler::PLAY_DUMMY_1, 2, 100); }),
            "WVFS is not a valid opcode");
  EXPECT_EQ(refusal([&] { ostrel.WVFT(2, 1); }), "WVFT is not a valid opcode");
  // The dummy type has a one-bit field: 0 and 1 fit, 2 would need a second bit.
  EXPECT_EQ(refusal([&] { pallun.WVFS(Assembler::PlayDummyType(2), 2, 100); }),
            "value 2 is out of range for 1 bits");
  EXPECT_EQ(pallun.WVFS(Assembler::PLAY_DUMMY_1, 2, 100).assembler.str(false), "\twvfs 1, R2, 100");
  // A register of -1 is not refused here but becomes R0.
  EXPECT_EQ(pallun.WVFS(Assembler::PLAY_DUMMY_0, -1, 100).assembler.str(false),
            "\twvfs 0, R0, 100");
  EXPECT_EQ(pallun.WVFT(2, 7).assembler.str(false), "\twvfet R2, 7");
  EXPECT_EQ(ostrel.SSL(4).assembler.str(false), "\tssl R4, R4");
  EXPECT_EQ(pallun.SSL(4).assembler.str(false), "\tssl R4, R0");
  EXPECT_EQ(pallun.SSR(4).assembler.str(false), "\tssr R4, R0");
  EXPECT_EQ(ostrel.LDIOTRIG(1).assembler.str(false), "\tld R1, 96");
  EXPECT_EQ(pallun.LDIOTRIG(1).assembler.str(false), "\tld R1, 104");
  EXPECT_FALSE(ostrel.isCWVFRSupported());
  EXPECT_TRUE(pallun.isCWVFRSupported());
}

TEST(GenerationVariants, are_chosen_by_device_type) {
  for (const std::uint32_t type : {2u, 8u, 16u, 32u}) {
    EXPECT_TRUE(AsmCommandsImpl::getInstance(AwgDeviceType(type))->isCWVFRSupported()) << type;
  }
  // 0 and 64 are refused by the constants lookup, yet getInstance still hands out a variant for
  // them.
  for (const std::uint32_t type : {0u, 1u, 4u, 64u}) {
    EXPECT_FALSE(AsmCommandsImpl::getInstance(AwgDeviceType(type))->isCWVFRSupported()) << type;
  }
  const auto pallun = AsmCommandsImpl::getInstance(AWG_DEVICE_MORSK_QA);
  // Testing R0 for zero always succeeds, so the branch becomes a plain jump. The line is passed as
  // an argument here instead of being taken from currentLine.
  const AsmList::Asm jump = pallun->BRZ(0, "L", false, 7);
  EXPECT_EQ(jump.assembler.command, Assembler::JMP);
  EXPECT_EQ(jump.line, 7);
  EXPECT_EQ(pallun->WPRF(3).assembler.command, Assembler::NONE);
  EXPECT_EQ(pallun->WWVFQ(3).assembler.command, Assembler::WPRF);
  // Only the direct call on the variant is refused; AsmCommands for OSTREL answers WWVFQ with a
  // WPRF record.
  EXPECT_EQ(refusal([] { AsmCommandsImpl::getInstance(AWG_DEVICE_OSTREL)->WWVFQ(3); }),
            "WWVFQ is not a valid opcode");
}

TEST_F(Builders, saturate_immediates_that_do_not_fit_32_bits_with_a_warning) {
  EXPECT_EQ(ostrel.toInt32(Value(1e10)), 2147483647);
  EXPECT_EQ(ostrel.toInt32(Value(-1e10)), -2147483647 - 1);
  EXPECT_EQ(ostrel.toUint32(Value(1e10)), 4294967295u);
  // 3e9 fits 32 unsigned bits, so it wraps without a warning: 3000000000 - 4294967296 =
  // -1294967296. That is why four conversions leave only three warnings.
  EXPECT_EQ(ostrel.toInt32(Value(3e9)), -1294967296);
  EXPECT_EQ(warnings, (std::vector<std::string>{"value 1e+10 is out of range for 32 bits",
                                                "value -1e+10 is out of range for 32 bits",
                                                "value 1e+10 is out of range for 32 bits"}));
  // Saturation does not cover negative values below the unsigned range: they throw instead.
  EXPECT_THROW(ostrel.toUint32(Value(-1e10)), boost::numeric::negative_overflow);
  // The conversion's warning comes before the register refusal.
  warnings.clear();
  EXPECT_EQ(refusal([&] { ostrel.ADDI(-1, 0, Value(1e10)); }),
            "addi command without valid register");
  EXPECT_EQ(warnings.size(), 1u);
  EXPECT_EQ(texts(ostrel.ADDI(3, 0, Value(524287.0))).size(), 2u);
}

}  // namespace
}  // namespace vornak
