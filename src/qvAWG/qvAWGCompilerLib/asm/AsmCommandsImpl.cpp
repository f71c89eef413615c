/*
 * Builds the instruction records whose form depends on the sequencer generation. getInstance picks
 * one of two stateless variants from the device type, and from then on a virtual call decides
 * which command and which operand fields a request becomes. The methods fill their records through
 * the small helpers at the top, which start from makeRecord, so a record has its id, command and
 * line before any operand is set. An operation that a generation lacks ends in a
 * ResourcesException instead of a record. Nothing is appended to a list here; the record goes back
 * to the caller by value.
 */
#include "qvAWG/qvAWGCompilerLib/asm/AsmCommandsImpl.hpp"

#include "foundation/Exception.hpp"
#include "qvAWG/qvAWGUtils/CompilerStageExceptions.hpp"
#include "qvAWG/qvAWGUtils/ErrorMessages.hpp"

namespace vornak {

namespace {

// Being noreturn, it lets the refusing overrides end without a return statement although they are
// declared to return a record.
[[noreturn]] void refuseOpcode(const char* name) {
  QV_THROW(ResourcesException(ErrorMessages::format(MSG_INVALID_OPCODE, name)));
}

// The two-register form: a goes to auxReg and b to srcReg. The single-register forms below place a
// differently, so they don't use this helper.
AsmList::Asm wvfRecord(std::int32_t a, std::int32_t b, std::int32_t v, std::int32_t line) {
  AsmList::Asm entry = AsmCommandsImpl::makeRecord(Assembler::WVF, line);
  entry.assembler.auxReg = a;
  entry.assembler.srcReg = b;
  entry.assembler.values = {v};
  return entry;
}

// The label goes into the instruction itself, while keepJump sits on the surrounding list entry
// and is not an operand.
AsmList::Asm brzRecord(std::int32_t r, const std::string& label, bool keepJump, std::int32_t line) {
  AsmList::Asm entry = AsmCommandsImpl::makeRecord(Assembler::BRZ, line);
  entry.assembler.srcReg = r;
  entry.assembler.label = label;
  entry.keepJump = keepJump;
  return entry;
}

// Takes aux and src separately because the generations disagree on src. SSL of register 5 gives
// aux 5 and src 5 on Ostrel, but aux 5 and src 0 on Pallun.
AsmList::Asm shiftRecord(Assembler::Command command, std::int32_t aux, std::int32_t src,
                         std::int32_t line) {
  AsmList::Asm entry = AsmCommandsImpl::makeRecord(command, line);
  entry.assembler.auxReg = aux;
  entry.assembler.srcReg = src;
  return entry;
}

// The address travels as the single immediate value, not as a register operand.
AsmList::Asm loadRecord(std::int32_t r, std::int32_t address, std::int32_t line) {
  AsmList::Asm entry = AsmCommandsImpl::makeRecord(Assembler::LD, line);
  entry.assembler.dstReg = r;
  entry.assembler.values = {address};
  return entry;
}

// Sequencer addresses of the trigger-input register.
constexpr std::int32_t ostrelTriggerInput = 96;
constexpr std::int32_t pallunTriggerInput = 104;

}  // namespace

std::unique_ptr<AsmCommandsImpl> AsmCommandsImpl::getInstance(AwgDeviceType type) {
  if (isPallunGeneration(type)) {
    return std::make_unique<AsmCommandsImplPallun>();
  }
  return std::make_unique<AsmCommandsImplOstrel>();
}

AsmList::Asm AsmCommandsImpl::makeRecord(Assembler::Command command, std::int32_t line) {
  AsmList::Asm entry;
  // Each record draws a new id from the state of the compiling thread, which also adds to that
  // thread's byte and work counts. Passing true here would restart the numbering and let ids
  // repeat within a compilation.
  entry.id = AsmList::Asm::createUniqueID(false);
  entry.assembler.command = command;
  entry.line = line;
  return entry;
}

// Ostrel generation.

AsmList::Asm AsmCommandsImplOstrel::WWVFQ(std::int32_t) const { refuseOpcode("WWVFQ"); }

AsmList::Asm AsmCommandsImplOstrel::WPRF(std::int32_t line) const {
  return makeRecord(Assembler::WPRF, line);
}

AsmList::Asm AsmCommandsImplOstrel::WVF(std::int32_t a, std::int32_t b, std::int32_t v,
                                        std::int32_t line) const {
  return wvfRecord(a, b, v, line);
}

AsmList::Asm AsmCommandsImplOstrel::WVFI(std::int32_t a, std::int32_t b, std::int32_t v,
                                         std::int32_t line) const {
  // The indexed play of this generation has no second register.
  if (b != 0) {
    // Refused before makeRecord runs, so a rejected call uses up no record id.
    QV_THROW(ResourcesException(ErrorMessages::format(MSG_NO_VALID_REGISTER, "WVFI")));
  }
  AsmList::Asm entry = makeRecord(Assembler::WVFI, line);
  entry.assembler.auxReg = a;
  // R0 is written out as the source, so the record names both registers just as a WVF record does,
  // instead of leaving one empty.
  entry.assembler.srcReg = 0;
  entry.assembler.values = {v};
  return entry;
}

AsmList::Asm AsmCommandsImplOstrel::WVFS(Assembler::PlayDummyType, std::int32_t, std::uint32_t,
                                         std::int32_t) const {
  refuseOpcode("WVFS");
}

AsmList::Asm AsmCommandsImplOstrel::WVFT(std::int32_t, std::int32_t, std::int32_t) const {
  refuseOpcode("WVFT");
}

AsmList::Asm AsmCommandsImplOstrel::BRZ(std::int32_t r, const std::string& label, bool keepJump,
                                        std::int32_t line) const {
  return brzRecord(r, label, keepJump, line);
}

AsmList::Asm AsmCommandsImplOstrel::SSL(std::int32_t r, std::int32_t line) const {
  return shiftRecord(Assembler::SSL, r, r, line);
}

AsmList::Asm AsmCommandsImplOstrel::SSR(std::int32_t r, std::int32_t line) const {
  return shiftRecord(Assembler::SSR, r, r, line);
}

AsmList::Asm AsmCommandsImplOstrel::LDIOTRIG(std::int32_t r, std::int32_t line) const {
  return loadRecord(r, ostrelTriggerInput, line);
}

// Pallun generation.

AsmList::Asm AsmCommandsImplPallun::WWVFQ(std::int32_t line) const {
  // The command is the same WPRF that the Ostrel variant uses for its WPRF request. A pass that
  // looks only at the command can't tell the two requests apart.
  return makeRecord(Assembler::WPRF, line);
}

AsmList::Asm AsmCommandsImplPallun::WPRF(std::int32_t line) const {
  // This generation emits no instruction for the request, but the caller still gets a record with
  // an id and a line, and can append it without a special case.
  return makeRecord(Assembler::NONE, line);
}

AsmList::Asm AsmCommandsImplPallun::WVF(std::int32_t a, std::int32_t b, std::int32_t v,
                                        std::int32_t line) const {
  // A zero b selects the one-register command. WVF(3, 4, 5) becomes WVF with aux 3, src 4 and
  // value 5, while WVF(3, 0, 5) becomes WVFE with src 3 and value 5.
  if (b != 0) {
    return wvfRecord(a, b, v, line);
  }
  AsmList::Asm entry = makeRecord(Assembler::WVFE, line);
  // Here a is the source register; auxReg stays empty, unlike in the two-register form above.
  entry.assembler.srcReg = a;
  entry.assembler.values = {v};
  return entry;
}

AsmList::Asm AsmCommandsImplPallun::WVFI(std::int32_t, std::int32_t, std::int32_t,
                                         std::int32_t) const {
  refuseOpcode("WVFI");
}

AsmList::Asm AsmCommandsImplPallun::WVFS(Assembler::PlayDummyType t, std::int32_t r,
                                         std::uint32_t n, std::int32_t line) const {
  AsmList::Asm entry = makeRecord(Assembler::WVFS, line);
  // The play type is reduced to a flag, 0 for the zero enumerator and 1 for anything else. It is
  // kept in leadValues, apart from the n stored in values.
  entry.assembler.leadValues = {t != 0 ? 1 : 0};
  entry.assembler.srcReg = r;
  entry.assembler.values = {static_cast<std::int32_t>(n)};
  return entry;
}

AsmList::Asm AsmCommandsImplPallun::WVFT(std::int32_t r, std::int32_t v, std::int32_t line) const {
  AsmList::Asm entry = makeRecord(Assembler::WVFET, line);
  entry.assembler.srcReg = r;
  entry.assembler.values = {v};
  return entry;
}

AsmList::Asm AsmCommandsImplPallun::BRZ(std::int32_t r, const std::string& label, bool keepJump,
                                        std::int32_t line) const {
  // BRZ(0, "end", ...) therefore yields a JMP to "end" with no source register, while BRZ(2,
  // "end", ...) stays a BRZ that tests R2. Code that searches for branches has to expect both
  // commands.
  if (r != 0) {
    return brzRecord(r, label, keepJump, line);
  }
  // A test of R0 always branches; this generation has a plain jump for it.
  AsmList::Asm entry = makeRecord(Assembler::JMP, line);
  entry.assembler.label = label;
  entry.keepJump = keepJump;
  return entry;
}

AsmList::Asm AsmCommandsImplPallun::SSL(std::int32_t r, std::int32_t line) const {
  // The source is R0 here, not r as on the other generation; the shifted register is named by
  // auxReg alone.
  return shiftRecord(Assembler::SSL, r, 0, line);
}

AsmList::Asm AsmCommandsImplPallun::SSR(std::int32_t r, std::int32_t line) const {
  return shiftRecord(Assembler::SSR, r, 0, line);
}

AsmList::Asm AsmCommandsImplPallun::LDIOTRIG(std::int32_t r, std::int32_t line) const {
  return loadRecord(r, pallunTriggerInput, line);
}

}  // namespace vornak
