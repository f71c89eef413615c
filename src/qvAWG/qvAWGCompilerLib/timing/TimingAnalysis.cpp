/*
 * Adds up the cycles an instruction list takes and hands them to a TimingReport link by link. For
 * each instruction, run calls execute for the effect on registers and environment, subtracts the
 * returned cost from the running counters, and lets getNextPc choose the next position. When a
 * branch cannot be decided, getNextPc puts a Walk on run's stack, and run later restores registers
 * and environment from it. The visit budgets, the play elements and the step count are not part of
 * a Walk, so walks share them and a second run continues with them.
 */
#include "qvAWG/qvAWGCompilerLib/timing/TimingAnalysis.hpp"

#include <algorithm>

#include "logging/log_record.hpp"
#include "qvAWG/qvAWGUtils/ErrorMessages.hpp"

namespace vornak {

namespace {

constexpr std::int32_t WAIT_TRIGGER_BIT = 0x20000000;
constexpr std::int32_t TIMER_ADDRESS = 26;

Delay exactly(std::int64_t cycles) { return Delay{cycles, 0, Delay::exact, 0}; }

bool isConditional(Assembler::Command c) {
  return c == Assembler::BRZ || c == Assembler::BRNZ || c == Assembler::BRGZ;
}

}  // namespace

// Adds two delays, with the less certain kind mostly deciding the result. A range absorbs an
// atLeast by its minimum: range 4..10 plus atLeast 3 gives range 7..13. The sum starts with count
// 0.
Delay operator+(const Delay& a, const Delay& b) {
  using K = Delay::Kind;
  const auto make = [](std::int64_t min, std::int64_t max, std::int32_t kind) {
    return Delay{min, max, kind, 0};
  };
  if (a.kind == b.kind) {
    return make(a.min + b.min, a.max + b.max, a.kind);
  }
  if (a.kind == K::exact && b.kind == K::range) {
    return make(a.min + b.min, a.min + b.max, K::range);
  }
  if (a.kind == K::range && (b.kind == K::exact || b.kind == K::atLeast)) {
    return make(a.min + b.min, a.max + b.min, K::range);
  }
  if (a.kind == K::atLeast && b.kind == K::range) {
    return make(a.min + b.min, b.max + a.min, K::range);
  }
  // Ranges were handled above, so the other operand's kind simply carries over: exact 5 plus
  // atLeast 3 is atLeast 8.
  if (a.kind == K::exact) {
    return make(a.min + b.min, 0, b.kind);
  }
  if (b.kind == K::exact) {
    return make(a.min + b.min, 0, a.kind);
  }
  if ((a.kind == K::approximate && b.kind == K::atLeast) ||
      (a.kind == K::atLeast && b.kind == K::approximate)) {
    return make(a.min + b.min, 0, K::approximate);
  }
  // An approximate delay has no upper end, so the range adds its midpoint, rounded by integer
  // division: approximate 10 plus range 4..9 gives approximate 16.
  if (a.kind == K::approximate && b.kind == K::range) {
    return make(a.min + (b.min + b.max) / 2, 0, K::approximate);
  }
  if (a.kind == K::range && b.kind == K::approximate) {
    return make(b.min + (a.min + a.max) / 2, 0, K::approximate);
  }
  // Every pairing of exact, range, atLeast and approximate has returned by now; a pair with some
  // other kind loses both delays and counts as zero.
  logging::detail::LogRecord record(logging::Severity::debug);
  record << "Delay + Delay: unexpected combination";
  return exactly(0);
}

// One register more than registerCount makes the fields 0 to registerCount valid. Register 0
// starts as a known zero and the others as unknown, so an immediate added to register 0 yields a
// known constant.
TimingAnalysis::TimingAnalysis(const DeviceConstants& constants, const AsmList& list)
    : list_(list),
      registers_(static_cast<std::size_t>(constants.registerCount) + 1),
      visits_(list.size(), 1000) {
  registers_[0] = Register{0, false};
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Assembler& a = list[i].assembler;
    if (a.command == Assembler::LABEL) {
      labelPcs_.emplace(a.label, static_cast<std::uint32_t>(i));
    }
  }
}

std::int32_t TimingAnalysis::immediate(const Assembler& instruction) const {
  if (instruction.values.empty()) {
    throw TimingAnalysisException(instruction.str(true));
  }
  return instruction.values.front();
}

// Also serves as a plain range check: several cases in execute discard the result and rely on the
// exception for a bad field.
TimingAnalysis::Register& TimingAnalysis::reg(const Assembler& instruction, std::int32_t field) {
  if (field < 0 || static_cast<std::size_t>(field) >= registers_.size()) {
    throw TimingAnalysisException(instruction.str(true));
  }
  return registers_[static_cast<std::size_t>(field)];
}

// Both divisions truncate. 1024 samples on 2 channels with playRate 1 give 1024 / 4 = 256, times 2
// = 512, and 512 / 8 = 64 cycles. playChannels must not be 0, which CWVF ensures.
std::int64_t TimingAnalysis::playLength(std::int32_t samples) const {
  const std::int32_t perChannel = samples / (2 * static_cast<std::int32_t>(env_.playChannels));
  const auto product = static_cast<std::uint32_t>(env_.playRate + 1) *
                       static_cast<std::uint32_t>(perChannel);
  return product / 8;
}

// Applies one instruction and returns its cost. Passing time is not taken off the environment
// counters here; run does that with the returned delay, so a caller using execute alone sees them
// stand still.
Delay TimingAnalysis::execute(const Assembler& a) {
  using A = Assembler;
  const std::int64_t cycles = A::getCycles(a.command);
  // The upper forms shift the immediate by 12 bits first, so 0x20000 becomes 0x20000000. Working
  // in unsigned lets overflow wrap, and the target inherits the source's unknown flag.
  const auto immediateAlu = [&](auto op, bool upper) {
    Register& source = reg(a, a.srcReg);
    Register& target = reg(a, a.dstReg);
    std::uint32_t imm = static_cast<std::uint32_t>(immediate(a));
    if (upper) {
      imm <<= 12;
    }
    const Register result{static_cast<std::int32_t>(op(imm, static_cast<std::uint32_t>(
                                                                source.value))),
                          source.unknown};
    target = result;
    return exactly(cycles);
  };
  // auxReg is both left operand and target, so SUBR with 7 in auxReg and 3 in srcReg leaves 4 in
  // auxReg. One unknown operand makes the result unknown.
  const auto registerAlu = [&](auto op) {
    Register& source = reg(a, a.srcReg);
    Register& target = reg(a, a.auxReg);
    const Register result{static_cast<std::int32_t>(op(static_cast<std::uint32_t>(target.value),
                                                       static_cast<std::uint32_t>(source.value))),
                          target.unknown || source.unknown};
    target = result;
    return exactly(cycles);
  };
  const auto add = [](std::uint32_t x, std::uint32_t y) { return x + y; };
  const auto andOp = [](std::uint32_t x, std::uint32_t y) { return x & y; };
  const auto orOp = [](std::uint32_t x, std::uint32_t y) { return x | y; };
  const auto xorOp = [](std::uint32_t x, std::uint32_t y) { return x ^ y; };
  switch (a.command) {
    case A::PRF:
      reg(a, a.srcReg);
      reg(a, a.auxReg);
      // Replaces the previous count instead of adding to it; an immediate of 256 gives 16 cycles.
      env_.prefetchCycles = immediate(a) / 16;
      return exactly(cycles);
    case A::WPRF:
      // The counter drops below zero once the prefetch time has passed, so it is clamped to leave
      // just the instruction's own cycles.
      return Delay{std::max<std::int64_t>(env_.prefetchCycles, 0) + cycles, 0, Delay::approximate,
                   0};
    case A::WVF: {
      reg(a, a.auxReg);
      // The wait comes from the playback already running, so it must be read before playCycles is
      // overwritten. WVFI below replaces the count without waiting.
      const Delay delay = exactly(std::max<std::int64_t>(env_.playCycles, 0) + cycles);
      env_.playCycles = playLength(immediate(a));
      return delay;
    }
    case A::WVFI:
      reg(a, a.auxReg);
      env_.playCycles = playLength(immediate(a));
      return exactly(cycles);
    case A::WVFS: {
      // The play kind is a one-bit field; the length register is the record's only register.
      if (a.leadValues.empty() || a.leadValues.front() < 0 || a.leadValues.front() > 1) {
        throw TimingAnalysisException(a.str(true));
      }
      const Register& length = reg(a, a.srcReg);
      env_.playCycles = playLength(static_cast<std::int32_t>(
          static_cast<std::uint32_t>(length.value) + static_cast<std::uint32_t>(immediate(a))));
      return exactly(cycles);
    }
    case A::WWVF:
      return exactly(std::max<std::int64_t>(env_.playCycles, 0) + cycles);
    case A::CWVF: {
      // Bits 0 and 1 each add a channel and bits 2 to 5 hold the rate: an immediate of 7 means two
      // channels and playRate 1.
      const auto imm = static_cast<std::uint32_t>(immediate(a));
      const int channels = static_cast<int>(imm & 1u) + static_cast<int>((imm >> 1) & 1u);
      // A configuration without channel bits still plays one channel.
      env_.playChannels = static_cast<std::uint16_t>(channels == 0 ? 1 : channels);
      env_.playRate = (imm >> 2) & 15u;
      return exactly(cycles);
    }
    case A::ADDI:
      return immediateAlu(add, false);
    case A::ADDIU:
      return immediateAlu(add, true);
    case A::ANDI:
      return immediateAlu(andOp, false);
    case A::ANDIU:
      return immediateAlu(andOp, true);
    case A::ORI:
      return immediateAlu(orOp, false);
    case A::ORIU:
      return immediateAlu(orOp, true);
    case A::XNORI:
      return immediateAlu(xorOp, false);
    case A::XNORIU:
      return immediateAlu(xorOp, true);
    case A::ADDR:
      return registerAlu(add);
    case A::SUBR:
      return registerAlu([](std::uint32_t x, std::uint32_t y) { return x - y; });
    case A::ANDR:
      return registerAlu(andOp);
    case A::ORR:
      return registerAlu(orOp);
    case A::XNORR:
      return registerAlu(xorOp);
    case A::SSL:
    case A::SSR: {
      // SSL goes through unsigned so that a bit moved into or past the sign is well defined; SSR
      // shifts the signed value, turning -8 into -4.
      const Register source = reg(a, a.srcReg);
      Register& target = reg(a, a.auxReg);
      target.value = a.command == A::SSL
                         ? static_cast<std::int32_t>(static_cast<std::uint32_t>(source.value) << 1)
                         : source.value >> 1;
      target.unknown = source.unknown;
      return exactly(cycles);
    }
    case A::LD:
      // Loaded data is not modelled, so a later branch on this register is walked both ways.
      reg(a, a.dstReg) = Register{0, true};
      return exactly(cycles);
    case A::ST: {
      const Register& source = reg(a, a.srcReg);
      // Stores to other addresses change nothing in the model. A stored 100 starts the timer at
      // 104, widened first so that the addition cannot overflow.
      if (immediate(a) == TIMER_ADDRESS) {
        env_.timerCycles = std::int64_t{source.value} + 4;
        env_.timerUnknown = source.unknown;
      }
      return exactly(cycles);
    }
    case A::WTRIG: {
      const Register& first = reg(a, a.srcReg);
      const Register& third = reg(a, a.auxReg);
      // With both registers at the trigger bit and a known timer, the wait is the exact rest of
      // the timer, or nothing once it has run out. Otherwise the end of the wait is unknown and
      // the cost is just a lower bound.
      if (first.value == WAIT_TRIGGER_BIT && third.value == WAIT_TRIGGER_BIT &&
          !env_.timerUnknown) {
        if (env_.timerCycles > 0) {
          const Delay delay = exactly(env_.timerCycles + cycles);
          env_.timerCycles = 0;
          return delay;
        }
        return exactly(cycles);
      }
      return Delay{cycles, 0, Delay::atLeast, 0};
    }
    case A::BRZ:
    case A::BRNZ:
    case A::BRGZ:
      reg(a, a.srcReg);
      return exactly(cycles);
    default:
      return exactly(cycles);
  }
}

bool TimingAnalysis::inPlayLoop(const AsmList::Asm& record) const {
  return std::find(playElements_.begin(), playElements_.end(), record.timingElement) !=
         playElements_.end();
}

// Goes by the label text: "true" is tested first, and "end" additionally needs a register other
// than 0. A yes makes getNextPc walk both sides even if the register's value is known.
bool TimingAnalysis::doBothBranches(std::uint32_t pc, const Assembler& instruction) const {
  const bool inPlay = inPlayLoop(list_[pc]);
  if (instruction.label.find("true") != std::string::npos) {
    return !inPlay;
  }
  if (instruction.label.find("end") != std::string::npos) {
    return instruction.srcReg != 0 && !inPlay;
  }
  return false;
}

std::uint32_t TimingAnalysis::getPcOfLabel(const std::string& label) const {
  const auto found = labelPcs_.find(label);
  if (found != labelPcs_.end()) {
    return found->second;
  }
  throw TimingAnalysisException(
      ErrorMessages::format(static_cast<ErrorMessage_t>(117), label));
}

std::uint32_t TimingAnalysis::getNextPc(std::uint32_t pc, const Assembler& instruction,
                                        const Delay& accumulated, std::int32_t element,
                                        std::vector<Walk>& pending) {
  const auto end = static_cast<std::uint32_t>(list_.size());
  // Returning the list size ends the current walk. Budgets drop at branches and jumps, so a jump
  // passed 1000 times stops the walk on its next arrival.
  if (visits_[pc] <= 0) {
    return end;
  }
  const Assembler::Command c = instruction.command;
  if (!isConditional(c) && c != Assembler::JMP) {
    return pc + 1;
  }
  // Branches in an element that plays a waveform use no budget; loops there are bounded by run's
  // step limit.
  if (!inPlayLoop(list_[pc])) {
    --visits_[pc];
  }
  // Register 0 makes BRZ an unconditional jump, and returning here keeps that register from being
  // marked unknown below.
  if (c == Assembler::JMP || (c == Assembler::BRZ && instruction.srcReg == 0)) {
    return getPcOfLabel(instruction.label);
  }
  Register& r = reg(instruction, instruction.srcReg);
  // The mark stays on the register after the branch and is copied into the waiting walk, so both
  // sides go on with an unknown value.
  r.unknown = r.unknown || doBothBranches(pc, instruction);
  if (!r.unknown) {
    const bool taken = c == Assembler::BRZ    ? r.value == 0
                       : c == Assembler::BRNZ ? r.value != 0
                                              : r.value >= 0;
    return taken ? getPcOfLabel(instruction.label) : pc + 1;
  }
  // The taken path waits with the state of this moment while the other one is walked.
  pending.push_back(
      Walk{getPcOfLabel(instruction.label), accumulated, element, registers_, env_});
  return pc + 1;
}

void TimingAnalysis::run(TimingReport& report, std::uint32_t pc, const Delay& delay,
                         std::int32_t element) {
  // A negative element stands for the first live element of the report.
  if (element < 0 && !report.elements().empty()) {
    element = report.elements().front().id;
  }
  std::vector<Walk> pending;
  pending.push_back(Walk{pc, delay, element, registers_, env_});
  bool first = true;
  while (!pending.empty()) {
    Walk walk = std::move(pending.back());
    pending.pop_back();
    // The first walk uses the registers and environment already in the object; later ones start
    // from the state saved at their branch.
    if (!first) {
      registers_ = std::move(walk.registers);
      env_ = walk.environment;
    }
    first = false;
    Delay acc = walk.delay;
    std::int32_t cur = walk.element;
    std::uint32_t at = walk.pc;
    while (at < list_.size()) {
      const AsmList::Asm& record = list_[at];
      const std::int32_t e = record.timingElement;
      // Records without a positive element, or with command NONE, stay with the current element.
      // The link is updated before the instruction executes, so its cost counts towards the new
      // element.
      if (e > 0 && e != cur && record.assembler.command != Assembler::NONE) {
        // False means that the link has been merged often enough or that no chain leads to the
        // element, and this walk has nothing more to add.
        if (!report.updateLink(cur, e, acc)) {
          break;
        }
        acc = exactly(0);
        cur = e;
      }
      const Assembler::Command c = record.assembler.command;
      // Noted before getNextPc runs, so that branches of the same element are already recognised
      // as part of a play loop.
      if (c == Assembler::WVF || c == Assembler::WVFI || c == Assembler::WVFS) {
        playElements_.push_back(e);
      }
      const Delay d = execute(record.assembler);
      // Inexact delays count with their minimum. Counters may go negative, which execute treats as
      // elapsed.
      env_.prefetchCycles -= d.min;
      env_.playCycles -= d.min;
      env_.timerCycles -= d.min;
      // Must precede getNextPc, which saves this sum in a waiting walk; the branch's own cycles
      // then count on both sides.
      acc = acc + d;
      at = getNextPc(at, record.assembler, acc, cur, pending);
      // Steps add up over all walks and runs, and reaching the limit throws even if this
      // instruction was the last one.
      if (++steps >= maxSteps) {
        throw TimingAnalysisException("Ops! Sorry, your simulation didn't reach an end");
      }
    }
  }
}

}  // namespace vornak
