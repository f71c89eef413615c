/*
 * Puts one interface in front of two sets of instruction builders, so that AsmCommands, which owns
 * an instance through impl_, needs no generation checks of its own for these operations.
 * getInstance chooses the set, and both sets create their records with the shared static
 * makeRecord. An operation missing from a generation is still part of the interface and throws
 * ResourcesException when called. Register operands are not tested for -1 at this level.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qvAWG/qvAWGCompilerLib/base/AsmList.hpp"
#include "qvAWG/qvAWGDevice/AwgDeviceType.hpp"

namespace vornak {

// The operations whose encoding differs between the two sequencer generations, or that one
// generation lacks. Stateless; each record carries the line it is given.
class AsmCommandsImpl {
public:
  // getInstance hands out derived objects through a base pointer, so deleting them needs a virtual
  // destructor.
  virtual ~AsmCommandsImpl() = default;
  // Only answers whether CWVFR may be used; the instruction has no builder in this interface.
  virtual bool isCWVFRSupported() const = 0;
  // Throws on Ostrel; Pallun returns a record with the WPRF command.
  virtual AsmList::Asm WWVFQ(std::int32_t line) const = 0;
  // Pallun returns a record with command NONE, so a result does not always stand for an
  // instruction.
  virtual AsmList::Asm WPRF(std::int32_t line) const = 0;
  // With b equal to 0, Pallun switches to its one-register command, WVFE; Ostrel keeps WVF and
  // stores the 0 as source.
  virtual AsmList::Asm WVF(std::int32_t a, std::int32_t b, std::int32_t v,
                           std::int32_t line) const = 0;
  // Ostrel accepts only b equal to 0 and throws otherwise; Pallun throws whatever the operands
  // are.
  virtual AsmList::Asm WVFI(std::int32_t a, std::int32_t b, std::int32_t v,
                            std::int32_t line) const = 0;
  // Available on Pallun only, as is WVFT, whose record carries the command WVFET.
  virtual AsmList::Asm WVFS(Assembler::PlayDummyType t, std::int32_t r, std::uint32_t n,
                            std::int32_t line) const = 0;
  virtual AsmList::Asm WVFT(std::int32_t r, std::int32_t v, std::int32_t line) const = 0;
  // With r equal to 0 the branch is always taken. Ostrel still encodes it as BRZ, Pallun as JMP.
  virtual AsmList::Asm BRZ(std::int32_t r, const std::string& label, bool keepJump,
                           std::int32_t line) const = 0;
  virtual AsmList::Asm SSL(std::int32_t r, std::int32_t line) const = 0;
  virtual AsmList::Asm SSR(std::int32_t r, std::int32_t line) const = 0;
  // A plain LD into r; only the address differs, 96 on Ostrel and 104 on Pallun.
  virtual AsmList::Asm LDIOTRIG(std::int32_t r, std::int32_t line) const = 0;

  // The Pallun variant for the Pallun-generation types, the Ostrel variant for every other
  // value.
  static std::unique_ptr<AsmCommandsImpl> getInstance(AwgDeviceType type);

  // A fresh record with its id, command and line; every operand empty.
  static AsmList::Asm makeRecord(Assembler::Command command, std::int32_t line);
};

// Refuses WWVFQ, WVFS and WVFT. Its shifts name r as both auxiliary and source register.
class AsmCommandsImplOstrel : public AsmCommandsImpl {
public:
  bool isCWVFRSupported() const override { return false; }
  AsmList::Asm WWVFQ(std::int32_t line) const override;
  AsmList::Asm WPRF(std::int32_t line) const override;
  AsmList::Asm WVF(std::int32_t a, std::int32_t b, std::int32_t v,
                   std::int32_t line) const override;
  AsmList::Asm WVFI(std::int32_t a, std::int32_t b, std::int32_t v,
                    std::int32_t line) const override;
  AsmList::Asm WVFS(Assembler::PlayDummyType t, std::int32_t r, std::uint32_t n,
                    std::int32_t line) const override;
  AsmList::Asm WVFT(std::int32_t r, std::int32_t v, std::int32_t line) const override;
  AsmList::Asm BRZ(std::int32_t r, const std::string& label, bool keepJump,
                   std::int32_t line) const override;
  AsmList::Asm SSL(std::int32_t r, std::int32_t line) const override;
  AsmList::Asm SSR(std::int32_t r, std::int32_t line) const override;
  AsmList::Asm LDIOTRIG(std::int32_t r, std::int32_t line) const override;
};

// Refuses WVFI. Some of its records carry another command than the method's name suggests, so
// later passes must go by the command in the record.
class AsmCommandsImplPallun : public AsmCommandsImpl {
public:
  bool isCWVFRSupported() const override { return true; }
  AsmList::Asm WWVFQ(std::int32_t line) const override;
  AsmList::Asm WPRF(std::int32_t line) const override;
  AsmList::Asm WVF(std::int32_t a, std::int32_t b, std::int32_t v,
                   std::int32_t line) const override;
  AsmList::Asm WVFI(std::int32_t a, std::int32_t b, std::int32_t v,
                    std::int32_t line) const override;
  AsmList::Asm WVFS(Assembler::PlayDummyType t, std::int32_t r, std::uint32_t n,
                    std::int32_t line) const override;
  AsmList::Asm WVFT(std::int32_t r, std::int32_t v, std::int32_t line) const override;
  AsmList::Asm BRZ(std::int32_t r, const std::string& label, bool keepJump,
                   std::int32_t line) const override;
  AsmList::Asm SSL(std::int32_t r, std::int32_t line) const override;
  AsmList::Asm SSR(std::int32_t r, std::int32_t line) const override;
  AsmList::Asm LDIOTRIG(std::int32_t r, std::int32_t line) const override;
};

}  // namespace vornak
