#include "qvAWG/qvAWGCompilerLib/asm/AsmCommands.hpp"

#include <algorithm>
#include <utility>

#include <boost/numeric/conversion/converter_policies.hpp>

#include "foundation/Exception.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Node.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Waveform.hpp"
#include "qvAWG/qvAWGUtils/CompilerStageExceptions.hpp"
#include "qvAWG/qvAWGUtils/ErrorMessages.hpp"

namespace vornak {

namespace {

void requireRegister(std::int32_t reg, const std::string& name) {
  if (reg == -1) {
    QV_THROW(ResourcesException(ErrorMessages::format(MSG_NO_VALID_REGISTER, name)));
  }
}

void requireRegisters(std::int32_t a, std::int32_t b, const std::string& name) {
  requireRegister(a, name);
  requireRegister(b, name);
}

// An immediate that fits the instruction's field; the field is 20 bits wide, but both ends
// of the signed range take the split path.
bool fitsImmediate(std::int32_t v) { return v >= -524287 && v <= 524286; }

std::int32_t upperBits(std::int32_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) >> 12);
}

}  // namespace

AsmCommands::AsmCommands(AwgDeviceType deviceType, WarningCallback callback)
    : warningCallback(std::move(callback)), impl_(AsmCommandsImpl::getInstance(deviceType)) {}

AsmList::Asm AsmCommands::record(Assembler::Command command) const {
  return AsmCommandsImpl::makeRecord(command, currentLine);
}

AsmList::Asm AsmCommands::PRF(std::int32_t a, std::int32_t b, std::int32_t v) const {
  requireRegisters(a, b, "PRF");
  AsmList::Asm entry = record(Assembler::PRF);
  entry.assembler.auxReg = a;
  entry.assembler.srcReg = b;
  entry.assembler.values = {v};
  return entry;
}

AsmList::Asm AsmCommands::WPRF() const { return record(Assembler::WPRF); }
AsmList::Asm AsmCommands::WWVFQ() const { return record(Assembler::WPRF); }
AsmList::Asm AsmCommands::SYNC() const { return record(Assembler::SYNC); }
AsmList::Asm AsmCommands::WWVF() const { return record(Assembler::WWVF); }

AsmList::Asm AsmCommands::CWVF(std::uint32_t v) const {
  AsmList::Asm entry = record(Assembler::CWVF);
  entry.assembler.values = {static_cast<std::int32_t>(v)};
  return entry;
}

AsmList::Asm AsmCommands::CWVFR(std::int32_t r) const {
  AsmList::Asm entry = record(Assembler::CWVFR);
  entry.assembler.srcReg = r;
  return entry;
}

AsmList::Asm AsmCommands::WVF(std::int32_t a, std::int32_t b, std::int32_t v) const {
  requireRegister(a, "WVF");
  return impl_->WVF(a, b, v, currentLine);
}

AsmList::Asm AsmCommands::WVFI(std::int32_t a, std::int32_t b, std::int32_t v) const {
  requireRegister(a, "WVFI");
  return impl_->WVFI(a, b, v, currentLine);
}

AsmList::Asm AsmCommands::WVFS(Assembler::PlayDummyType t, std::int32_t r, std::uint32_t n) const {
  // The play type is a one-bit field of the instruction.
  if (static_cast<std::uint32_t>(t) >= 2) {
    QV_THROW(ResourcesException(
        ErrorMessages::format(MSG_VALUE_OUT_OF_RANGE, static_cast<std::int32_t>(t), 1)));
  }
  return impl_->WVFS(t, std::max(r, 0), n, currentLine);
}

AsmList::Asm AsmCommands::WVFT(std::int32_t r, std::int32_t v) const {
  return impl_->WVFT(r, v, currentLine);
}

AsmList::Asm AsmCommands::BR(const std::string& label, bool keep) const {
  return impl_->BRZ(0, label, keep, currentLine);
}

AsmList::Asm AsmCommands::BRZ(std::int32_t r, const std::string& label, bool keep) const {
  requireRegister(r, "BRZ");
  return impl_->BRZ(r, label, keep, currentLine);
}

AsmList::Asm AsmCommands::BRNZ(std::int32_t r, const std::string& label, bool keep) const {
  requireRegister(r, "BRNZ");
  AsmList::Asm entry = record(Assembler::BRNZ);
  entry.assembler.srcReg = r;
  entry.assembler.label = label;
  entry.keepJump = keep;
  return entry;
}

AsmList::Asm AsmCommands::BRGZ(std::int32_t r, const std::string& label, bool keep) const {
  requireRegister(r, "BRGZ");
  AsmList::Asm entry = record(Assembler::BRGZ);
  entry.assembler.srcReg = r;
  entry.assembler.label = label;
  entry.keepJump = keep;
  return entry;
}

AsmList::Asm AsmCommands::ALUR(Assembler::Command c, std::int32_t a, std::int32_t b) const {
  requireRegisters(a, b, Assembler::commandToString(c));
  AsmList::Asm entry = record(c);
  entry.assembler.auxReg = a;
  entry.assembler.srcReg = b;
  return entry;
}

AsmList::Asm AsmCommands::ADDR(std::int32_t a, std::int32_t b) const {
  return ALUR(Assembler::ADDR, a, b);
}
AsmList::Asm AsmCommands::SUBR(std::int32_t a, std::int32_t b) const {
  return ALUR(Assembler::SUBR, a, b);
}
AsmList::Asm AsmCommands::ANDR(std::int32_t a, std::int32_t b) const {
  return ALUR(Assembler::ANDR, a, b);
}
AsmList::Asm AsmCommands::ORR(std::int32_t a, std::int32_t b) const {
  return ALUR(Assembler::ORR, a, b);
}
AsmList::Asm AsmCommands::XNORR(std::int32_t a, std::int32_t b) const {
  return ALUR(Assembler::XNORR, a, b);
}

AsmList::Asm AsmCommands::SSL(std::int32_t r) const {
  requireRegister(r, "SSL");
  return impl_->SSL(r, currentLine);
}

AsmList::Asm AsmCommands::SSR(std::int32_t r) const {
  requireRegister(r, "SSR");
  return impl_->SSR(r, currentLine);
}

AsmList::Asm AsmCommands::ALUIU(Assembler::Command c, std::int32_t a, std::int32_t b,
                                std::uint32_t v) const {
  requireRegisters(a, b, Assembler::commandToString(c));
  AsmList::Asm entry = record(c);
  entry.assembler.dstReg = a;
  entry.assembler.srcReg = b;
  entry.assembler.values = {static_cast<std::int32_t>(v)};
  return entry;
}

AsmList::Asm AsmCommands::ADDIU(std::int32_t a, std::int32_t b, std::uint32_t v) const {
  return ALUIU(Assembler::ADDIU, a, b, v);
}
AsmList::Asm AsmCommands::ANDIU(std::int32_t a, std::int32_t b, std::uint32_t v) const {
  return ALUIU(Assembler::ANDIU, a, b, v);
}
AsmList::Asm AsmCommands::ORIU(std::int32_t a, std::int32_t b, std::uint32_t v) const {
  return ALUIU(Assembler::ORIU, a, b, v);
}
AsmList::Asm AsmCommands::XNORIU(std::int32_t a, std::int32_t b, std::uint32_t v) const {
  return ALUIU(Assembler::XNORIU, a, b, v);
}
AsmList::Asm AsmCommands::ADDIU(std::int32_t a, std::int32_t b, const Value& v) const {
  return ALUIU(Assembler::ADDIU, a, b, toUint32(v));
}
AsmList::Asm AsmCommands::ANDIU(std::int32_t a, std::int32_t b, const Value& v) const {
  return ALUIU(Assembler::ANDIU, a, b, toUint32(v));
}
AsmList::Asm AsmCommands::ORIU(std::int32_t a, std::int32_t b, const Value& v) const {
  return ALUIU(Assembler::ORIU, a, b, toUint32(v));
}
AsmList::Asm AsmCommands::XNORIU(std::int32_t a, std::int32_t b, const Value& v) const {
  return ALUIU(Assembler::XNORIU, a, b, toUint32(v));
}

AsmList AsmCommands::ALUI(Assembler::Command c, std::int32_t a, std::int32_t b,
                          std::int32_t v) const {
  requireRegisters(a, b, Assembler::commandToString(c));
  AsmList list;
  if (fitsImmediate(v)) {
    AsmList::Asm entry = record(c);
    entry.assembler.dstReg = a;
    entry.assembler.srcReg = b;
    entry.assembler.values = {v};
    list.append(entry);
    return list;
  }
  // The low 12 bits go through the immediate field, bits 12 to 31 through an upper-immediate
  // add, so the pair reproduces the full 32-bit value.
  if (c == Assembler::ADDI) {
    AsmList::Asm low = record(Assembler::ADDI);
    low.assembler.dstReg = a;
    low.assembler.srcReg = b;
    low.assembler.values = {v & 0xFFF};
    list.append(low);
    list.append(ALUIU(Assembler::ADDIU, a, a, static_cast<std::uint32_t>(upperBits(v))));
    return list;
  }
  Assembler::Command registerForm;
  switch (c) {
    case Assembler::ANDI:
      registerForm = Assembler::ANDR;
      break;
    case Assembler::ORI:
      registerForm = Assembler::ORR;
      break;
    case Assembler::XNORI:
      registerForm = Assembler::XNORR;
      break;
    default:
      QV_THROW(ResourcesException(
          ErrorMessages::format(MSG_UNKNOWN_FUNCTION, Assembler::commandToString(c))));
  }
  // The value is built in the destination first, then combined with the source register.
  AsmList::Asm low = record(Assembler::ADDI);
  low.assembler.dstReg = a;
  low.assembler.srcReg = 0;
  low.assembler.values = {v & 0xFFF};
  list.append(low);
  list.append(ALUIU(Assembler::ADDIU, a, a, static_cast<std::uint32_t>(upperBits(v))));
  list.append(ALUR(registerForm, a, b));
  return list;
}

AsmList AsmCommands::ADDI(std::int32_t a, std::int32_t b, std::int32_t v) const {
  return ALUI(Assembler::ADDI, a, b, v);
}
AsmList AsmCommands::ANDI(std::int32_t a, std::int32_t b, std::int32_t v) const {
  return ALUI(Assembler::ANDI, a, b, v);
}
AsmList AsmCommands::ORI(std::int32_t a, std::int32_t b, std::int32_t v) const {
  return ALUI(Assembler::ORI, a, b, v);
}
AsmList AsmCommands::XNORI(std::int32_t a, std::int32_t b, std::int32_t v) const {
  return ALUI(Assembler::XNORI, a, b, v);
}
AsmList AsmCommands::ADDI(std::int32_t a, std::int32_t b, const Value& v) const {
  return ALUI(Assembler::ADDI, a, b, toInt32(v));
}
AsmList AsmCommands::ANDI(std::int32_t a, std::int32_t b, const Value& v) const {
  return ALUI(Assembler::ANDI, a, b, toInt32(v));
}
AsmList AsmCommands::ORI(std::int32_t a, std::int32_t b, const Value& v) const {
  return ALUI(Assembler::ORI, a, b, toInt32(v));
}
AsmList AsmCommands::XNORI(std::int32_t a, std::int32_t b, const Value& v) const {
  return ALUI(Assembler::XNORI, a, b, toInt32(v));
}

AsmList::Asm AsmCommands::LD(std::int32_t r, std::int32_t address) const {
  requireRegister(r, "LD");
  AsmList::Asm entry = record(Assembler::LD);
  entry.assembler.dstReg = r;
  entry.assembler.values = {address};
  return entry;
}

AsmList::Asm AsmCommands::ST(std::int32_t r, std::int32_t address) const {
  requireRegister(r, "ST");
  AsmList::Asm entry = record(Assembler::ST);
  entry.assembler.srcReg = r;
  entry.assembler.values = {address};
  return entry;
}

AsmList::Asm AsmCommands::LDIO(std::int32_t r) const {
  requireRegister(r, "LDIO");
  return LD(r, ADDRESS_DIO);
}

AsmList::Asm AsmCommands::SDIO(std::int32_t r) const {
  requireRegister(r, "SDIO");
  return ST(r, ADDRESS_DIO);
}

AsmList::Asm AsmCommands::SID(std::int32_t r) const {
  requireRegister(r, "SDI");
  return ST(r, ADDRESS_SEQUENCER_ID);
}

AsmList::Asm AsmCommands::LTRIG(std::int32_t r) const {
  requireRegister(r, "LTRIG");
  return LD(r, ADDRESS_TRIGGER);
}

AsmList::Asm AsmCommands::STRIG(std::int32_t r) const {
  requireRegister(r, "STRIG");
  return ST(r, ADDRESS_TRIGGER);
}

AsmList::Asm AsmCommands::LUSER(std::int32_t r, std::int32_t n) const {
  requireRegister(r, "LUSER");
  return LD(r, n);
}

AsmList::Asm AsmCommands::SUSER(std::int32_t r, std::int32_t n) const {
  requireRegister(r, "SUSER");
  return ST(r, n);
}

AsmList::Asm AsmCommands::LCNT(std::int32_t r, std::int32_t n) const {
  requireRegister(r, "LCNT");
  return LD(r, ADDRESS_COUNTER + n);
}

AsmList AsmCommands::SMAP(std::int32_t a, std::int32_t b, std::int32_t v) const {
  requireRegisters(a, b, "SMAP");
  AsmList list = ALUI(Assembler::ADDI, a, 0, v);
  list.append(ST(a, ADDRESS_MAP_FIRST));
  list.append(ST(b, ADDRESS_MAP_SECOND));
  return list;
}

AsmList::Asm AsmCommands::WTRIG(std::int32_t a, std::int32_t b) const {
  requireRegisters(a, b, "WTRIG");
  AsmList::Asm entry = record(Assembler::WTRIG);
  entry.assembler.auxReg = a;
  entry.assembler.srcReg = b;
  return entry;
}

AsmList::Asm AsmCommands::WTRIGI(std::int32_t v) const {
  AsmList::Asm entry = record(Assembler::WTRIGI);
  entry.assembler.values = {v};
  return entry;
}

AsmList::Asm AsmCommands::LDIOTRIG(std::int32_t r) const {
  requireRegister(r, "LDIOTRIG");
  return impl_->LDIOTRIG(r, currentLine);
}

AsmList::Asm AsmCommands::TRAP() const { return record(Assembler::TRAP); }
AsmList::Asm AsmCommands::IRPT() const { return record(Assembler::IRPT); }
AsmList::Asm AsmCommands::END() const { return record(Assembler::END); }
AsmList::Asm AsmCommands::NOP() const { return record(Assembler::NOP); }

AsmList::Asm AsmCommands::asmZero(std::int32_t r) const {
  AsmList::Asm entry = record(Assembler::ADDI);
  entry.assembler.dstReg = r;
  entry.assembler.srcReg = 0;
  entry.assembler.values = {0};
  return entry;
}

AsmList::Asm AsmCommands::asmOne(std::int32_t r) const {
  AsmList::Asm entry = asmZero(r);
  entry.assembler.values = {1};
  return entry;
}

std::int32_t AsmCommands::toInt32(const Value& v) const {
  try {
    return v.toInt();
  } catch (const boost::numeric::positive_overflow&) {
    warningCallback(ErrorMessages::format(MSG_VALUE_OUT_OF_RANGE, v.toDouble(), 32));
    return 2147483647;
  } catch (const boost::numeric::negative_overflow&) {
    warningCallback(ErrorMessages::format(MSG_VALUE_OUT_OF_RANGE, v.toDouble(), 32));
    return -2147483647 - 1;
  }
}

std::uint32_t AsmCommands::toUint32(const Value& v) const {
  try {
    return v.toUint();
  } catch (const boost::numeric::positive_overflow&) {
    warningCallback(ErrorMessages::format(MSG_VALUE_OUT_OF_RANGE, v.toDouble(), 32));
    return 4294967295u;
  }
}

AsmList::Asm AsmCommands::placeholder(std::int32_t nodeType) const {
  AsmList::Asm entry = record(Assembler::NONE);
  entry.node = Node::make(entry.id, static_cast<Node::NodeType>(nodeType));
  return entry;
}

void AsmCommands::notePlayLine(Waveform& waveform) const {
  if (waveform.playLine <= 0) {
    waveform.playLine = currentLine;
  }
}

AsmList::Asm AsmCommands::asmLoadPlaceholder() const { return placeholder(Node::LOAD); }
AsmList::Asm AsmCommands::asmBranchNode() const { return placeholder(Node::BRANCH); }
AsmList::Asm AsmCommands::asmLoopNode() const { return placeholder(Node::LOOP); }

AsmList::Asm AsmCommands::asmSetVarPlaceholder(std::int32_t r) const {
  AsmList::Asm entry = placeholder(Node::SETVAR);
  entry.node->offsetRegister = r;
  return entry;
}

AsmList::Asm AsmCommands::asmRate(std::int32_t v) const {
  AsmList::Asm entry = placeholder(Node::RATE);
  entry.node->rate = v;
  return entry;
}

AsmList::Asm AsmCommands::asmLockPlaceholder(std::shared_ptr<Waveform> waveform) const {
  AsmList::Asm entry = placeholder(Node::LOCK);
  entry.node->wave = std::move(waveform);
  return entry;
}

AsmList::Asm AsmCommands::asmUnlockPlaceholder(std::shared_ptr<Waveform> waveform) const {
  AsmList::Asm entry = placeholder(Node::UNLOCK);
  entry.node->wave = std::move(waveform);
  return entry;
}

AsmList::Asm AsmCommands::asmSyncPlaceholderOstrel() const {
  return placeholder(Node::SYNC_OSTREL);
}

AsmList::Asm AsmCommands::asmWtrigPlaceholder(std::int32_t v) const {
  AsmList::Asm entry = placeholder(Node::WTRIG);
  entry.node->triggerArg = v;
  return entry;
}

AsmList::Asm AsmCommands::asmDummyPlay() const { return placeholder(Node::DUMMYPLAY); }

AsmList::Asm AsmCommands::asmSetPrecompFlags(std::int32_t v) const {
  AsmList::Asm entry = placeholder(Node::SETPRECOMP);
  entry.node->precompFlags = v;
  return entry;
}

AsmList::Asm AsmCommands::asmPrefetch(std::shared_ptr<Waveform> waveform, std::int32_t r,
                                      std::int32_t n) const {
  AsmList::Asm entry = placeholder(Node::PLAINLOAD);
  entry.node->offsetRegister = r;
  entry.node->length = static_cast<std::uint32_t>(n);
  if (waveform) {
    waveform->markedForLoad = true;
    notePlayLine(*waveform);
    entry.node->wave = std::move(waveform);
  }
  return entry;
}

void AsmCommands::fillChannels(PlayConfig& config, const std::shared_ptr<Waveform>& waveform,
                               bool secondChannel) const {
  config.channelMask = 0;
  config.markerBits = 0;
  if (!waveform) {
    return;
  }
  const std::uint16_t channels = waveform->signal.channels;
  config.channelMask =
      (channels == 1 && secondChannel) ? 2 : static_cast<std::int32_t>((1u << channels) - 1u);
  // Only the Pallun generation takes marker bits from the configuration word.
  if (!impl_->isCWVFRSupported()) {
    return;
  }
  std::uint32_t bits = 0;
  const MarkerBitsPerChannel& perChannel = waveform->signal.markerBits;
  for (std::size_t c = 0; c < perChannel.size(); ++c) {
    const std::uint32_t b = perChannel[c];
    bits |= ((b | (b >> 1)) & 3u) << (2 * c);
  }
  if (secondChannel && bits < 4) {
    bits <<= 2;
  }
  config.markerBits = static_cast<std::int32_t>(bits);
}

PlayConfig AsmCommands::genPlayConfig(const std::shared_ptr<Waveform>& waveform, bool secondChannel,
                                      bool zeroIfNoWave, bool now, bool hold, std::int32_t rate,
                                      std::int32_t selectMask, bool aux,
                                      std::int32_t triggerIndex) const {
  PlayConfig config;
  fillChannels(config, waveform, secondChannel);
  config.rate = rate;
  config.selectMask = selectMask;
  config.aux = aux;
  config.triggerIndex = triggerIndex;
  config.now = now;
  config.hold = hold;
  config.precompFlags = 0;
  config.zero = !waveform && zeroIfNoWave;
  return config;
}

AsmList::Asm AsmCommands::asmPlay(std::shared_ptr<Waveform> waveform, bool secondChannel, bool now,
                                  bool hold, std::int32_t rate, std::int32_t selectMask, bool aux,
                                  std::int32_t reg, std::int32_t length, std::int32_t lengthReg,
                                  std::int32_t triggerIndex) const {
  AsmList::Asm entry = placeholder(Node::PLAY);
  Node& node = *entry.node;
  node.playConfig =
      genPlayConfig(waveform, secondChannel, true, now, hold, rate, selectMask, aux, triggerIndex);
  node.offsetRegister = reg;
  node.length = static_cast<std::uint32_t>(length);
  node.lengthRegister = lengthReg;
  if (waveform) {
    waveform->markedForLoad = true;
    notePlayLine(*waveform);
    // A wave with an index keeps the word its index assignment gave it.
    if (waveform->index < 0) {
      waveform->playConfig = playConfigWord(node.playConfig);
    }
    node.wave = std::move(waveform);
  }
  return entry;
}

AsmList::Asm AsmCommands::asmTable(std::int32_t tableIndex, std::shared_ptr<Waveform> waveform,
                                   bool secondChannel, bool now, std::int32_t rate,
                                   std::int32_t selectMask, bool aux, std::int32_t reg,
                                   std::int32_t length) const {
  AsmList::Asm entry = placeholder(Node::TABLE);
  Node& node = *entry.node;
  node.playConfig =
      genPlayConfig(waveform, secondChannel, false, now, false, rate, selectMask, aux, 0);
  node.offsetRegister = reg;
  node.length = static_cast<std::uint32_t>(length);
  if (waveform) {
    waveform->markedForLoad = true;
    notePlayLine(*waveform);
    node.wave = std::move(waveform);
  }
  node.tableIndex = tableIndex;
  return entry;
}

AsmList::Asm AsmCommands::asmLabel(const std::string& label) const {
  AsmList::Asm entry = AsmCommandsImpl::makeRecord(Assembler::LABEL, 0);
  entry.assembler.label = label;
  return entry;
}

AsmList::Asm AsmCommands::asmMessage(const std::string& text, bool isError) const {
  AsmList::Asm entry = AsmCommandsImpl::makeRecord(Assembler::MESSAGE, 0);
  entry.assembler.label = (isError ? "e" : "i") + text;
  return entry;
}

AsmList AsmCommands::syncOstrel(std::int32_t a, std::int32_t b, bool first) const {
  // Wait masks of the two trigger bits through which the AWGs of a group meet.
  constexpr std::int32_t syncWait = 0x400000;
  constexpr std::int32_t readyWait = 0x800000;
  AsmList list = ADDI(b, 0, syncWait);
  if (first) {
    list.append(ADDI(a, 0, 1));
    list.append(SUSER(a, ADDRESS_SYNC_OSTREL));
    list.append(ADDI(a, 0, readyWait));
    list.append(WTRIG(a, a));
    list.append(ST(0, ADDRESS_SYNC_OSTREL));
    list.append(WTRIG(b, b));
    list.append(ST(0, ADDRESS_SYNC_OSTREL));
  } else {
    list.append(ADDI(a, 0, readyWait));
    list.append(WTRIG(a, a));
    list.append(ADDI(a, 0, 1));
    list.append(SUSER(a, ADDRESS_UNSYNC_OSTREL));
    list.append(WTRIG(b, b));
    list.append(ST(0, ADDRESS_UNSYNC_OSTREL));
  }
  return list;
}

AsmList AsmCommands::unsyncOstrel() const {
  AsmList list;
  list.append(ST(0, ADDRESS_SYNC_OSTREL));
  list.append(ST(0, ADDRESS_UNSYNC_OSTREL));
  return list;
}

AsmList::Asm AsmCommands::asmSyncPallun() const { return ST(0, ADDRESS_SYNC_PALLUN); }

AsmList::Asm AsmCommands::asmWtrigLSPlaceholder(std::int32_t i) const {
  return ST(0, ADDRESS_TRIGGER_WAIT + i);
}

}  // namespace vornak
