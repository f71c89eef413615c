#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "qvAWG/qvAWGCompilerLib/asm/AsmCommandsImpl.hpp"
#include "qvAWG/qvAWGCompilerLib/base/AsmList.hpp"
#include "qvAWG/qvAWGCompilerLib/base/PlayConfig.hpp"
#include "qvAWG/qvAWGDevice/AwgDeviceType.hpp"
#include "qvAWG/qvAWGUtils/Value.hpp"

namespace vornak {

class Waveform;

// One builder per sequencer instruction, shared by the evaluator, the built-ins and the
// prefetch planner of one compilation. Builders check their register operands (refusing -1
// with ResourcesException), stamp `currentLine` on the record and return it; the caller
// appends it to its own list.
class AsmCommands {
public:
  using WarningCallback = std::function<void(const std::string&)>;

  // Fixed sequencer addresses of the load and store builders.
  static constexpr std::int32_t ADDRESS_DIO = 32;
  static constexpr std::int32_t ADDRESS_SEQUENCER_ID = 33;
  static constexpr std::int32_t ADDRESS_TRIGGER = 34;
  static constexpr std::int32_t ADDRESS_TRIGGER_WAIT = 64;
  static constexpr std::int32_t ADDRESS_SYNC_OSTREL = 68;
  static constexpr std::int32_t ADDRESS_UNSYNC_OSTREL = 69;
  static constexpr std::int32_t ADDRESS_MAP_FIRST = 98;
  static constexpr std::int32_t ADDRESS_MAP_SECOND = 99;
  static constexpr std::int32_t ADDRESS_COUNTER = 100;
  static constexpr std::int32_t ADDRESS_SYNC_PALLUN = 110;

  AsmCommands(AwgDeviceType deviceType, WarningCallback warningCallback);

  // The source line being evaluated; written directly by the compiler and the planner.
  std::int32_t currentLine = 0;
  WarningCallback warningCallback;

  bool isCWVFRSupported() const { return impl_->isCWVFRSupported(); }

  AsmList::Asm PRF(std::int32_t a, std::int32_t b, std::int32_t v) const;
  AsmList::Asm WPRF() const;
  AsmList::Asm WWVFQ() const;
  AsmList::Asm SYNC() const;
  AsmList::Asm WWVF() const;
  AsmList::Asm CWVF(std::uint32_t v) const;
  AsmList::Asm CWVFR(std::int32_t r) const;
  AsmList::Asm WVF(std::int32_t a, std::int32_t b, std::int32_t v) const;
  AsmList::Asm WVFI(std::int32_t a, std::int32_t b, std::int32_t v) const;
  AsmList::Asm WVFS(Assembler::PlayDummyType t, std::int32_t r, std::uint32_t n) const;
  AsmList::Asm WVFT(std::int32_t r, std::int32_t v) const;
  // Unconditional: a zero test of R0.
  AsmList::Asm BR(const std::string& label, bool keep = false) const;
  AsmList::Asm BRZ(std::int32_t r, const std::string& label, bool keep = false) const;
  AsmList::Asm BRNZ(std::int32_t r, const std::string& label, bool keep = false) const;
  AsmList::Asm BRGZ(std::int32_t r, const std::string& label, bool keep = false) const;

  // Register ALU operations: a := a op b.
  AsmList::Asm ALUR(Assembler::Command c, std::int32_t a, std::int32_t b) const;
  AsmList::Asm ADDR(std::int32_t a, std::int32_t b) const;
  AsmList::Asm SUBR(std::int32_t a, std::int32_t b) const;
  AsmList::Asm ANDR(std::int32_t a, std::int32_t b) const;
  AsmList::Asm ORR(std::int32_t a, std::int32_t b) const;
  AsmList::Asm XNORR(std::int32_t a, std::int32_t b) const;
  AsmList::Asm SSL(std::int32_t r) const;
  AsmList::Asm SSR(std::int32_t r) const;

  // Upper-immediate operations: the value applies to bits 12 to 31.
  AsmList::Asm ALUIU(Assembler::Command c, std::int32_t a, std::int32_t b, std::uint32_t v) const;
  AsmList::Asm ADDIU(std::int32_t a, std::int32_t b, std::uint32_t v) const;
  AsmList::Asm ANDIU(std::int32_t a, std::int32_t b, std::uint32_t v) const;
  AsmList::Asm ORIU(std::int32_t a, std::int32_t b, std::uint32_t v) const;
  AsmList::Asm XNORIU(std::int32_t a, std::int32_t b, std::uint32_t v) const;
  AsmList::Asm ADDIU(std::int32_t a, std::int32_t b, const Value& v) const;
  AsmList::Asm ANDIU(std::int32_t a, std::int32_t b, const Value& v) const;
  AsmList::Asm ORIU(std::int32_t a, std::int32_t b, const Value& v) const;
  AsmList::Asm XNORIU(std::int32_t a, std::int32_t b, const Value& v) const;

  // Immediate operations a := b op v; a value beyond the 20-bit field is split.
  AsmList ALUI(Assembler::Command c, std::int32_t a, std::int32_t b, std::int32_t v) const;
  AsmList ADDI(std::int32_t a, std::int32_t b, std::int32_t v) const;
  AsmList ANDI(std::int32_t a, std::int32_t b, std::int32_t v) const;
  AsmList ORI(std::int32_t a, std::int32_t b, std::int32_t v) const;
  AsmList XNORI(std::int32_t a, std::int32_t b, std::int32_t v) const;
  AsmList ADDI(std::int32_t a, std::int32_t b, const Value& v) const;
  AsmList ANDI(std::int32_t a, std::int32_t b, const Value& v) const;
  AsmList ORI(std::int32_t a, std::int32_t b, const Value& v) const;
  AsmList XNORI(std::int32_t a, std::int32_t b, const Value& v) const;

  AsmList::Asm LD(std::int32_t r, std::int32_t address) const;
  AsmList::Asm ST(std::int32_t r, std::int32_t address) const;
  AsmList::Asm LDIO(std::int32_t r) const;
  AsmList::Asm SDIO(std::int32_t r) const;
  AsmList::Asm SID(std::int32_t r) const;
  AsmList::Asm LTRIG(std::int32_t r) const;
  AsmList::Asm STRIG(std::int32_t r) const;
  // `n` is the user register's sequencer address, taken as given.
  AsmList::Asm LUSER(std::int32_t r, std::int32_t n) const;
  AsmList::Asm SUSER(std::int32_t r, std::int32_t n) const;
  AsmList::Asm LCNT(std::int32_t r, std::int32_t n) const;
  AsmList SMAP(std::int32_t a, std::int32_t b, std::int32_t v) const;
  AsmList::Asm WTRIG(std::int32_t a, std::int32_t b) const;
  AsmList::Asm WTRIGI(std::int32_t v) const;
  AsmList::Asm LDIOTRIG(std::int32_t r) const;
  AsmList::Asm TRAP() const;
  AsmList::Asm IRPT() const;
  AsmList::Asm END() const;
  AsmList::Asm NOP() const;
  AsmList::Asm asmZero(std::int32_t r) const;
  AsmList::Asm asmOne(std::int32_t r) const;

  // Saturating conversions of an immediate; an overflow is reported through the warning
  // callback. A negative value given to toUint32 is not caught.
  std::int32_t toInt32(const Value& v) const;
  std::uint32_t toUint32(const Value& v) const;

  // Placeholder records: command NONE with a prefetch-tree node that shares the record's id.
  AsmList::Asm asmLoadPlaceholder() const;
  AsmList::Asm asmBranchNode() const;
  AsmList::Asm asmLoopNode() const;
  AsmList::Asm asmSetVarPlaceholder(std::int32_t r) const;
  AsmList::Asm asmRate(std::int32_t v) const;
  AsmList::Asm asmLockPlaceholder(std::shared_ptr<Waveform> waveform) const;
  AsmList::Asm asmUnlockPlaceholder(std::shared_ptr<Waveform> waveform) const;
  AsmList::Asm asmSyncPlaceholderOstrel() const;
  AsmList::Asm asmWtrigPlaceholder(std::int32_t v) const;
  AsmList::Asm asmDummyPlay() const;
  AsmList::Asm asmSetPrecompFlags(std::int32_t v) const;
  AsmList::Asm asmPrefetch(std::shared_ptr<Waveform> waveform, std::int32_t r,
                           std::int32_t n) const;

  PlayConfig genPlayConfig(const std::shared_ptr<Waveform>& waveform, bool secondChannel,
                           bool zeroIfNoWave, bool now, bool hold, std::int32_t rate,
                           std::int32_t selectMask, bool aux, std::int32_t triggerIndex) const;
  AsmList::Asm asmPlay(std::shared_ptr<Waveform> waveform, bool secondChannel, bool now, bool hold,
                       std::int32_t rate, std::int32_t selectMask, bool aux, std::int32_t reg,
                       std::int32_t length, std::int32_t lengthReg,
                       std::int32_t triggerIndex) const;
  AsmList::Asm asmTable(std::int32_t tableIndex, std::shared_ptr<Waveform> waveform,
                        bool secondChannel, bool now, std::int32_t rate, std::int32_t selectMask,
                        bool aux, std::int32_t reg, std::int32_t length) const;

  // Label and message pseudo-records; they carry line 0.
  AsmList::Asm asmLabel(const std::string& label) const;
  AsmList::Asm asmMessage(const std::string& text, bool isError) const;

  // Multi-AWG synchronisation on the Ostrel generation; a and b are working registers.
  AsmList syncOstrel(std::int32_t a, std::int32_t b, bool first) const;
  AsmList unsyncOstrel() const;
  AsmList::Asm asmSyncPallun() const;
  AsmList::Asm asmWtrigLSPlaceholder(std::int32_t i) const;

private:
  AsmList::Asm record(Assembler::Command command) const;
  AsmList::Asm placeholder(std::int32_t nodeType) const;
  // Records the current line as the first that needs the wave in wave memory.
  void notePlayLine(Waveform& waveform) const;
  void fillChannels(PlayConfig& config, const std::shared_ptr<Waveform>& waveform,
                    bool secondChannel) const;

  std::unique_ptr<AsmCommandsImpl> impl_;
};

}  // namespace vornak
