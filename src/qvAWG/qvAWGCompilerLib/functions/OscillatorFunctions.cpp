// Oscillators, sine generators and frequency sweeps.
#include <cmath>
#include <optional>

#include "qvAWG/qvAWGCompilerLib/functions/DeviceFunctionsInternal.hpp"
#include "qvAWG/qvAWGCompilerLib/nodewrite/NodeValueEncoding.hpp"

namespace vornak::device {

namespace {

// MASK_ALL without its lowest bit, which is the one device type that waitDemodOscPhase accepts.
constexpr std::uint32_t MASK_RESET_OSC_PHASE = 62;
constexpr std::uint32_t MASK_MORSK = 56;  // WQTQA, WQTSG, WQTQC
constexpr std::uint32_t MASK_OSTREL_TARVIK = 5;
constexpr std::uint32_t MASK_RATE = 55;

// The first of two neighbouring registers, one for each sine generator: sinePhase adds 1 for
// generator 1, which gives 113 here and 115 for the increment.
constexpr std::int32_t USER_REG_SINE_PHASE = 112;
constexpr std::int32_t USER_REG_SINE_PHASE_INCREMENT = 114;
constexpr std::int32_t ADDRESS_PHASE_RESET_TARVIK = 95;
constexpr std::int32_t ADDRESS_PHASE_RESET_MORSK_QA = 122;
constexpr std::int32_t ADDRESS_PHASE_RESET_MASK = 120;
// The sweep built-ins write this register after the step, frequency and increment registers, and
// then add the settle cycles. Keep that order when changing them.
constexpr std::int32_t USER_REG_SWEEP_OSCILLATOR = 140;
constexpr std::int32_t USER_REG_SWEEP_STEP = 141;
// Frequency and increment are 64-bit words, each split over a low and a high register by
// writeLS64bit.
constexpr std::int32_t USER_REG_FREQUENCY_LOW = 142;
constexpr std::int32_t USER_REG_FREQUENCY_HIGH = 143;
constexpr std::int32_t USER_REG_INCREMENT_LOW = 144;
constexpr std::int32_t USER_REG_INCREMENT_HIGH = 145;
constexpr std::uint32_t SWEEP_SETTLE_CYCLES = 10;
constexpr double SWEEP_FREQUENCY_LIMIT = 1e9;

bool isMorskSg(AwgDeviceType type) {
  return type == AWG_DEVICE_MORSK_SG || type == AWG_DEVICE_MORSK_QC_SG;
}

// Encodes a phase argument. The position is the zero-based argument index and goes both into the
// message and into the exception, so callers must pass the index that matches arg.
std::uint32_t phaseWordOf(const EvalResultValue& arg, const std::string& name,
                          std::uint64_t position) {
  const std::optional<std::uint32_t> word = phaseWord(arg.value.toDouble());
  if (!word) {
    refuseValue(position, 107, position, name);
  }
  return *word;
}

std::uint64_t frequencyWordOf(CustomFunctions& f, const EvalResultValue& arg,
                              const std::string& name, std::uint64_t position) {
  // The word depends on the sample clock, and failing to get the clock is reported as a refusal of
  // the built-in.
  const double clock = nodeWriteStep([&] { return f.nodeWriter().getSampleClock(); });
  const std::optional<std::int64_t> word = frequencyWord(arg.value.toDouble(), clock);
  if (!word) {
    refuseValue(position, 107, position, name);
  }
  // The cast keeps the bit pattern, so a negative frequency travels as its two's complement.
  return static_cast<std::uint64_t>(*word);
}

// The oscillator number of a sweep built-in: 0 up to the channel's oscillator count - 1.
std::int32_t sweepOscillator(const CustomFunctions& f, const EvalResultValue& arg,
                             const std::string& name) {
  const double value = arg.value.toDouble();
  // The negated comparison also refuses NaN. The limit is worked out in double: with 8 oscillators
  // 7 passes and 8 is refused, and with 0 the limit is -1 and no number passes.
  if (!(value >= 0) || value > static_cast<double>(f.deviceConstants.oscillatorBits) - 1) {
    refuseValue(0, 107, 0, name);
  }
  return arg.value.toInt();
}

// Builds the relative node path: channel 2 and oscillator 5 give "sgchannels/2/oscs/5/freq", or
// "qachannels/2/oscs/5/freq" on AWG_DEVICE_MORSK_QA.
std::string oscillatorFrequencyNode(const CustomFunctions& f, std::int32_t oscillator) {
  const std::string channels =
      f.config.deviceType == AWG_DEVICE_MORSK_QA ? "qachannels/" : "sgchannels/";
  return channels + std::to_string(f.config.awgIndex) + "/oscs/" + std::to_string(oscillator) +
         "/freq";
}

// Oscillator masks of the PBAWG: each core owns four oscillators, a group the ones of its
// cores.
bool oscMaskCheckPallun(const CustomFunctions& f, std::uint32_t mask) {
  if (mask > 0xFFFF) {
    return false;
  }
  const std::uint64_t group = f.config.awgIndex;
  switch (f.config.channelGrouping) {
    case 1:
      // Core 1 owns 0xF0, so 0x30 is accepted and 0x110 refused. The test of group comes first and
      // keeps the shift at 12 or less.
      return group <= 3 && (mask & ~(0xFu << (4 * group))) == 0;
    case 2:
      // Two cores make eight oscillators: group 0 owns 0x00FF and group 1 owns 0xFF00.
      return group <= 1 && (mask & ~(0xFFu << (8 * group))) == 0;
    case 4:
      return true;
    default:
      return false;
  }
}

// The default mask for a reset without argument. It must describe the same ownership as
// oscMaskCheckPallun, as it is used without passing through that check. An unknown grouping or
// group gives 0.
std::uint32_t oscMaskSetAllPallun(const CustomFunctions& f) {
  const std::uint64_t group = f.config.awgIndex;
  switch (f.config.channelGrouping) {
    case 1:
      return group <= 3 ? 0xFu << (4 * group) : 0;
    case 2:
      return group <= 1 ? 0xFFu << (8 * group) : 0;
    case 4:
      return 0xFFFF;
    default:
      return 0;
  }
}

// Refuses bits above the oscillator count: with 8 oscillators 0xFF passes, while 0x1FF leaves 1
// after the shift.
bool oscMaskCheckMorskSG(const CustomFunctions& f, std::uint32_t mask) {
  return (mask >> (f.deviceConstants.oscillatorBits % 32)) == 0;
}

// Waits on the trigger of demodulator 1 to 8. The body is registered under two names, but its
// messages use this name for both.
ResultPtr waitDemodOscPhase(CustomFunctions& f, const Arguments& args,
                            std::shared_ptr<Resources> scope) {
  const std::string name = "waitDemodOscPhase";
  check(f, "waitDemodOscPhase", 1);
  if (args.empty() || args.size() > 2) {
    refuseWith(59, name);
  }
  if (args.size() == 2) {
    f.warningCallback("second argument to waitDemodOscPhase is deprecated and will be ignored");
  }
  if (!isConstant(args[0])) {
    refuseWith(59, name);
  }
  auto results = voidResult();
  const std::int32_t demodulator = args[0].value.toInt();
  if (demodulator < 1 || demodulator > 8) {
    // An out-of-range value marked as an argument is no error: the call yields a void result
    // without instructions. A plain constant is refused.
    if (isArgument(args[0])) {
      return results;
    }
    refuseValue(0, 210, name, "between 1 and 8");
  }
  // The trigger value comes from a named constant in the scope: demodulator 3 reads
  // AWG_DEMOD_TRIGGER3. It is loaded into one register that serves as both operands of WTRIG.
  const std::int32_t bit =
      scope->readConst("AWG_DEMOD_TRIGGER" + std::to_string(demodulator), eOUT).value.toInt();
  const std::int32_t reg = loadConstant(*f.asmCommands, *results, bit);
  results->asmList.append(f.asmCommands->WTRIG(reg, reg));
  return results;
}

ResultPtr waitSineOscPhase(CustomFunctions& f, const Arguments& args,
                           std::shared_ptr<Resources> scope) {
  const std::string name = "waitSineOscPhase";
  check(f, "waitSineOscPhase", MASK_PALLUN_MORSK_SG);
  const std::uint64_t grouping = f.config.channelGrouping;
  // Only grouping 0 or 1 gets through. The message shows the mode's name, or the bare number if
  // the mode has none.
  if (grouping >= 2) {
    std::string mode = f.config.getChannelGroupingModeString();
    if (mode.empty()) {
      mode = std::to_string(grouping);
    }
    refuseWith(217, name, mode);
  }
  auto results = voidResult();
  // Stays in force for sine 1 and for the device types that take no argument. Unlike
  // waitDemodOscPhase, this reads the _INDEX constants and hands the number to a placeholder, so
  // no register is used.
  std::string trigger = "AWG_DEMOD_TRIGGER1_INDEX";
  if (f.config.deviceType == AWG_DEVICE_PALLUN) {
    if (args.size() != 1 || !isConstant(args[0])) {
      refuseWith(59, name);
    }
    const std::int32_t sine = args[0].value.toInt();
    if (sine == 2) {
      trigger = "AWG_DEMOD_TRIGGER2_INDEX";
    } else if (sine != 1) {
      if (isArgument(args[0])) {
        return results;
      }
      refuseValue(0, 210, name, "1 or 2");
    }
  } else if (!args.empty()) {
    refuseWith(63, name);
  }
  results->asmList.append(
      f.asmCommands->asmWtrigLSPlaceholder(scope->readConst(trigger, eOUT).value.toInt()));
  return results;
}

// Reads args[0] without a size test, so callers must make sure that there is an argument.
std::uint32_t constantMask(const Arguments& args) {
  if (!isConstant(args[0])) {
    refuseWith(59, "resetOscPhase");
  }
  return args[0].value.toUint();
}

// Resets oscillator phases in one of three ways: a fixed store without arguments on
// AWG_DEVICE_TARVIK and AWG_DEVICE_MORSK_QA, a node write of a mask on AWG_DEVICE_PALLUN, and a
// store of the mask for the remaining supported types. The last two also set the wait for the next
// command if the device has reset cycles.
ResultPtr resetOscPhase(CustomFunctions& f, const Arguments& args) {
  check(f, "resetOscPhase", MASK_RESET_OSC_PHASE);
  const AsmCommands& cmd = *f.asmCommands;
  const AwgDeviceType type = f.config.deviceType;
  if (type == AWG_DEVICE_TARVIK || type == AWG_DEVICE_MORSK_QA) {
    if (!args.empty()) {
      refuseWith(63, "resetOscPhase");
    }
    auto results = newEvalResults();
    const std::int32_t reg = loadConstant(cmd, *results, 1);
    if (type == AWG_DEVICE_TARVIK) {
      results->asmList.append(cmd.ST(reg, ADDRESS_PHASE_RESET_TARVIK));
      // Takes the 1 back by storing register 0, the same register that loadConstant adds to as
      // zero. The other device type gets a single store.
      results->asmList.append(cmd.ST(0, ADDRESS_PHASE_RESET_TARVIK));
    } else {
      results->asmList.append(cmd.ST(reg, ADDRESS_PHASE_RESET_MORSK_QA));
    }
    return results;
  }
  if (args.size() > 1) {
    refuse(199);
  }
  const std::int32_t settle = static_cast<std::int32_t>(f.deviceConstants.oscResetCycles);
  if (type == AWG_DEVICE_PALLUN) {
    checkSingleDeviceGrouping(f, "resetOscPhase");
    // The default is wrapped as a constant so that it takes the same node write as a mask given by
    // the program.
    EvalResultValue mask{VAR_TYPE_CONST, VAR_SUB_TYPE_NONE, Value(oscMaskSetAllPallun(f)), -1};
    if (args.size() == 1) {
      if (!oscMaskCheckPallun(f, constantMask(args))) {
        refuse(198);
      }
      // Replaced only after constantMask and the ownership check have accepted the argument.
      mask = args[0];
    }
    const EvalResultValue path{VAR_TYPE_STRING, VAR_SUB_TYPE_NONE, Value("oscs/phasereset"), -1};
    const EvalResultValue third{VAR_TYPE_CONST, VAR_SUB_TYPE_NONE, Value(1.0), -1};
    auto results = nodeWriteStep([&] {
      return f.nodeWriter().writeToNode(path, mask, third, NodeWriteSite{"resetOscPhase", 0});
    });
    if (settle > 0) {
      // Appended to the list that writeToNode returned, so the wait cycles are set after the reset
      // has been written.
      const std::int32_t reg = loadConstant(cmd, *results, settle);
      results->asmList.append(cmd.SUSER(reg, USER_REG_WAIT_CYCLES));
    }
    return results;
  }
  // Without an argument, bits 0 to 7 are set.
  std::uint32_t mask = 255;
  if (args.size() == 1) {
    mask = constantMask(args);
    if (!oscMaskCheckMorskSG(f, mask)) {
      refuse(198);
    }
  }
  auto results = newEvalResults();
  const std::int32_t reg = Resources::getRegister();
  // The unsigned mask is passed as a Value because loadConstant takes a signed 32-bit number.
  results->asmList.append(cmd.ADDI(reg, 0, Value(mask)));
  results->asmList.append(cmd.ST(reg, ADDRESS_PHASE_RESET_MASK));
  if (settle > 0) {
    const std::int32_t wait = loadConstant(cmd, *results, settle);
    results->asmList.append(cmd.SUSER(wait, USER_REG_WAIT_CYCLES));
  }
  return results;
}

// setSinePhase and incrementSinePhase: `firstRegister` is that of sine generator 0.
ResultPtr sinePhase(CustomFunctions& f, const Arguments& args, const std::string& name,
                    std::int32_t firstRegister) {
  // The argument list depends on the device: generator and phase on AWG_DEVICE_PALLUN, only the
  // phase on the others. That is why the phase is refused at position 1 in one branch and at 0 in
  // the other.
  check(f, name.c_str(), MASK_PALLUN_MORSK_SG);
  auto results = voidResult();
  const AsmCommands& cmd = *f.asmCommands;
  if (f.config.deviceType == AWG_DEVICE_PALLUN) {
    if (args.size() != 2) {
      refuseWith(205, name);
    }
    if (!isConstant(args[0]) || !isConstant(args[1])) {
      refuseWith(59, name);
    }
    checkSingleDeviceGrouping(f, name);
    const std::int32_t sine = args[0].value.toInt();
    if (sine < 0 || sine > 1) {
      refuseWith(206, name);
    }
    const std::uint32_t word = phaseWordOf(args[1], name, 1);
    const std::int32_t reg = Resources::getRegister();
    results->asmList.append(cmd.ADDI(reg, 0, Value(word)));
    results->asmList.append(cmd.SUSER(reg, firstRegister + (sine != 0 ? 1 : 0)));
    // Turns the local generator 0 or 1 into the number used in the node path. With awgIndex 1,
    // channelGrouping 2, deviceIndex 1 and sine 1 this is (1 * 2 + 1) * 2 + 1 = 7, so
    // "sines/7/phaseshift" is recorded.
    const std::uint64_t generator =
        (f.config.awgIndex * f.config.channelGrouping + f.config.deviceIndex) * 2 +
        static_cast<std::uint64_t>(sine);
    recordNodeAccess(f, "sines/" + std::to_string(generator) + "/phaseshift");
    return results;
  }
  if (args.size() != 1) {
    refuseWith(59, name);
  }
  if (!isConstant(args[0])) {
    refuseWith(59, name);
  }
  const std::uint32_t word = phaseWordOf(args[0], name, 0);
  const std::int32_t reg = Resources::getRegister();
  results->asmList.append(cmd.ADDI(reg, 0, Value(word)));
  results->asmList.append(cmd.SUSER(reg, firstRegister));
  // Setting and incrementing record the same node, since both change the phase shift.
  recordNodeAccess(f, "sgchannels/" + std::to_string(f.config.awgIndex) + "/sines/0/phaseshift");
  return results;
}

// Writes start frequency and increment for one oscillator. All arguments are checked and both
// words encoded before the first instruction is appended.
ResultPtr configFreqSweep(CustomFunctions& f, const Arguments& args) {
  const std::string name = "configFreqSweep";
  check(f, "configFreqSweep", MASK_MORSK);
  if (args.size() != 3) {
    refuseWith(65, name, 3, args.size());
  }
  for (const EvalResultValue& arg : args) {
    if (isVar(arg)) {
      refuseWith(62, name);
    }
  }
  const std::int32_t oscillator = sweepOscillator(f, args[0], name);
  for (std::uint64_t i = 1; i <= 2; ++i) {
    // Negative frequencies down to minus the limit are allowed. Writing the test as a negated
    // comparison makes NaN fail as well.
    if (!(std::fabs(args[i].value.toDouble()) <= SWEEP_FREQUENCY_LIMIT)) {
      refuseValue(i, 107, i, name);
    }
  }
  auto results = voidResult();
  const std::uint64_t start = frequencyWordOf(f, args[1], name, 1);
  const std::uint64_t increment = frequencyWordOf(f, args[2], name, 2);
  NodeWriter& writer = f.nodeWriter();
  // writeLS64bit takes the results and returns them, so each call must be assigned back for the
  // list to go on growing.
  results = writer.writeLS64bit(start, USER_REG_FREQUENCY_LOW, USER_REG_FREQUENCY_HIGH, results);
  results =
      writer.writeLS64bit(increment, USER_REG_INCREMENT_LOW, USER_REG_INCREMENT_HIGH, results);
  const std::int32_t reg = loadConstant(*f.asmCommands, *results, oscillator);
  results->asmList.append(f.asmCommands->SUSER(reg, USER_REG_SWEEP_OSCILLATOR));
  builtins::addWaitCycles(f, SWEEP_SETTLE_CYCLES, results);
  // Here the node is recorded only for the two SG types, whereas setSweepStep and setOscFreq
  // record it on each device type they accept.
  if (isMorskSg(f.config.deviceType)) {
    recordNodeAccess(f, oscillatorFrequencyNode(f, oscillator));
  }
  return results;
}

// The oscillator must be a constant, because its number is needed for the node path while
// compiling. The step may be known only at run time.
ResultPtr setSweepStep(CustomFunctions& f, const Arguments& args) {
  const std::string name = "setSweepStep";
  check(f, "setSweepStep", MASK_MORSK);
  if (args.size() != 2) {
    refuseWith(65, name, 2, args.size());
  }
  if (!isConstant(args[0])) {
    refuseWith(61, name);
  }
  const std::int32_t oscillator = sweepOscillator(f, args[0], name);
  auto results = newEvalResults();
  const AsmCommands& cmd = *f.asmCommands;
  const EvalResultValue& step = args[1];
  if (isVar(step)) {
    // A variable already sits in a register, so it is written directly and its sign is not tested
    // here.
    results->asmList.append(cmd.SUSER(step.reg, USER_REG_SWEEP_STEP));
  } else if (isConstant(step)) {
    if (step.value.toDouble() < 0) {
      refuseValue(1, 107, 1, name);
    }
    const std::int32_t reg = loadConstant(cmd, *results, step.value.toInt());
    results->asmList.append(cmd.SUSER(reg, USER_REG_SWEEP_STEP));
  } else {
    // A string or wave step would leave the sweep at a step nobody asked for.
    refuseWith(61, name);
  }
  const std::int32_t reg = loadConstant(cmd, *results, oscillator);
  // The call yields a variable, the register with the oscillator number, whereas configFreqSweep
  // and setOscFreq start from a void result.
  results->setValue(VAR_TYPE_VAR, reg);
  results->asmList.append(cmd.SUSER(reg, USER_REG_SWEEP_OSCILLATOR));
  builtins::addWaitCycles(f, SWEEP_SETTLE_CYCLES, results);
  recordNodeAccess(f, oscillatorFrequencyNode(f, oscillator));
  return results;
}

// Sets a fixed frequency through the sweep registers. Its range is tested by frequencyWordOf
// alone, without the limit that configFreqSweep adds.
ResultPtr setOscFreq(CustomFunctions& f, const Arguments& args) {
  const std::string name = "setOscFreq";
  check(f, "setOscFreq", MASK_MORSK);
  if (args.size() != 2) {
    refuseWith(65, name, 2, args.size());
  }
  if (!isConstant(args[0]) || !isConstant(args[1])) {
    refuseWith(60, name);
  }
  const std::int32_t oscillator = sweepOscillator(f, args[0], name);
  const std::uint64_t frequency = frequencyWordOf(f, args[1], name, 1);
  auto results = voidResult();
  const AsmCommands& cmd = *f.asmCommands;
  // Overwrites a step number left by an earlier setSweepStep before the new frequency goes in.
  const std::int32_t zero = loadConstant(cmd, *results, 0);
  results->asmList.append(cmd.SUSER(zero, USER_REG_SWEEP_STEP));
  results = f.nodeWriter().writeLS64bit(frequency, USER_REG_FREQUENCY_LOW,
                                        USER_REG_FREQUENCY_HIGH, results);
  const std::int32_t reg = loadConstant(cmd, *results, oscillator);
  results->asmList.append(cmd.SUSER(reg, USER_REG_SWEEP_OSCILLATOR));
  builtins::addWaitCycles(f, SWEEP_SETTLE_CYCLES, results);
  recordNodeAccess(f, oscillatorFrequencyNode(f, oscillator));
  return results;
}

// Emits code that reads the sweep count at run time; the result is the register that receives it.
ResultPtr getSweeperLength(CustomFunctions& f, const Arguments& args,
                           std::shared_ptr<Resources> scope) {
  check(f, "getSweeperLength", MASK_OSTREL_TARVIK);
  if (args.size() != 1) {
    refuse(105);
  }
  if (!isConstant(args[0])) {
    refuseWith(59, "getSweeperLength");
  }
  const std::int32_t sweeper = args[0].value.toInt();
  // A plain constant has to be 1. A value marked as an argument passes whatever it is, and 2 then
  // selects the second counter.
  if (sweeper != 1 && !isArgument(args[0])) {
    throw CustomFunctionsValueException(tableText(106), 1);
  }
  const std::string counter =
      sweeper == 2 ? "AWG_USERREG_SWEEP_COUNT1" : "AWG_USERREG_SWEEP_COUNT0";
  // The constant holds the number of the user register, not the count, which LUSER fetches.
  const std::int32_t userRegister = scope->readConst(counter, eOUT).value.toInt();
  const std::int32_t reg = Resources::getRegister();
  auto results = varResult(reg);
  results->asmList.append(f.asmCommands->LUSER(reg, userRegister));
  return results;
}

ResultPtr setRate(CustomFunctions& f, const Arguments& args) {
  check(f, "setRate", MASK_RATE);
  if (args.size() != 1) {
    refuse(189);
  }
  if (!isConstant(args[0])) {
    refuse(188);
  }
  auto results = newEvalResults();
  const AsmList::Asm rate = f.asmCommands->asmRate(args[0].value.toInt());
  results->asmList.append(rate);
  // The node of the instruction also becomes the node of the result, so both refer to the same
  // one. setPrecompClear does likewise.
  results->node = rate.node;
  return results;
}

ResultPtr setPrecompClear(CustomFunctions& f, const Arguments& args) {
  check(f, "setPrecompClear", 2);
  if (args.size() != 1) {
    refuse(191);
  }
  if (!isConstant(args[0])) {
    refuse(190);
  }
  auto results = newEvalResults();
  // Reduces the argument to a flag: 0 stays 0, and 5 or -1 becomes 1.
  const AsmList::Asm flags = f.asmCommands->asmSetPrecompFlags(args[0].value.toInt() != 0 ? 1 : 0);
  results->asmList.append(flags);
  results->node = flags.node;
  return results;
}

}  // namespace

// Each body holds f by reference and is stored in f itself, so the reference must stay valid for
// as long as the bodies can be called. Bodies that read named constants also pass the scope on;
// the others drop it.
void registerOscillatorFunctions(CustomFunctions& f) {
  using Body = std::function<ResultPtr(const Arguments&, std::shared_ptr<Resources>)>;
  const auto add = [&f](const std::string& name, Body body) {
    f.registerFunction(name, std::move(body));
  };
  // Two names for one body, so a change to waitDemodOscPhase affects both.
  for (const char* name : {"waitDemodOscPhase", "waitOscPhaseOfDemod"}) {
    add(name, [&f](const Arguments& a, std::shared_ptr<Resources> s) {
      return waitDemodOscPhase(f, a, std::move(s));
    });
  }
  add("waitSineOscPhase", [&f](const Arguments& a, std::shared_ptr<Resources> s) {
    return waitSineOscPhase(f, a, std::move(s));
  });
  add("resetOscPhase",
      [&f](const Arguments& a, std::shared_ptr<Resources>) { return resetOscPhase(f, a); });
  // This and incrementSinePhase share one body and differ only in the name used in messages and in
  // the first register.
  add("setSinePhase", [&f](const Arguments& a, std::shared_ptr<Resources>) {
    return sinePhase(f, a, "setSinePhase", USER_REG_SINE_PHASE);
  });
  add("incrementSinePhase", [&f](const Arguments& a, std::shared_ptr<Resources>) {
    return sinePhase(f, a, "incrementSinePhase", USER_REG_SINE_PHASE_INCREMENT);
  });
  add("configFreqSweep",
      [&f](const Arguments& a, std::shared_ptr<Resources>) { return configFreqSweep(f, a); });
  add("setSweepStep",
      [&f](const Arguments& a, std::shared_ptr<Resources>) { return setSweepStep(f, a); });
  add("setOscFreq",
      [&f](const Arguments& a, std::shared_ptr<Resources>) { return setOscFreq(f, a); });
  add("getSweeperLength", [&f](const Arguments& a, std::shared_ptr<Resources> s) {
    return getSweeperLength(f, a, std::move(s));
  });
  add("setRate", [&f](const Arguments& a, std::shared_ptr<Resources>) { return setRate(f, a); });
  add("setPrecompClear",
      [&f](const Arguments& a, std::shared_ptr<Resources>) { return setPrecompClear(f, a); });
}

}  // namespace vornak::device
