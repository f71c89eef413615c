// Readout (QA, Rlink), command table, pseudo-random generator and logger built-ins.
#include <cmath>
#include <vector>

#include "qvAWG/qvAWGCompilerLib/functions/DeviceFunctionsInternal.hpp"

namespace vornak::device {

namespace {

constexpr std::uint32_t MASK_READS = 62;
constexpr std::uint32_t MASK_QA = 12;  // VRXQA, WQTQA
constexpr std::uint32_t MASK_TARVIK = 4;
constexpr std::uint32_t MASK_LOGGER = 54;

constexpr std::int32_t ADDRESS_RLINK_MORSK_QA = 106;
constexpr std::int32_t ADDRESS_CRNV_DECODER = 107;
constexpr std::int32_t ADDRESS_CRNV_REGISTER = 108;
constexpr std::int32_t ADDRESS_QA_RAW = 192;
constexpr std::int32_t ADDRESS_QA_PROCESSED = 193;
constexpr std::int32_t ADDRESS_QA_RESULT = 97;
constexpr std::int32_t USER_REG_QA_GENERATORS = 120;
constexpr std::int32_t USER_REG_QA_INTEGRATION = 121;
constexpr std::int32_t USER_REG_PRNG_SEED = 116;
constexpr std::int32_t USER_REG_PRNG_LOWER = 117;
constexpr std::int32_t USER_REG_PRNG_SIZE = 118;
constexpr std::int32_t USER_REG_PRNG_VALUE = 119;
constexpr std::int32_t ADDRESS_LOGGER_RESET_TARVIK = 98;
constexpr std::int32_t ADDRESS_LOGGER_RESET = 109;
constexpr std::int32_t PRNG_BOUND_MAX = 65534;
constexpr std::int32_t PRNG_SEED_MAX = 65535;

// Table play codes of the data sources of executeTableEntry.
constexpr std::int32_t TABLE_CODE_RLINK_RAW = 1;
constexpr std::int32_t TABLE_CODE_CRNV_REGISTER = 9;
constexpr std::int32_t TABLE_CODE_CRNV_DECODER = 13;
constexpr std::int32_t TABLE_CODE_QA_PROCESSED = 16;

std::int32_t constantOf(Resources& scope, const char* name) {
  return scope.readConst(name, eOUT).value.toInt();
}

void refuseArguments(const Arguments& args, const char* name) {
  if (!args.empty()) {
    refuseWith(63, name);
  }
}

// getRlinkData and getFeedback.
ResultPtr readData(CustomFunctions& f, const Arguments& args, Resources& scope,
                   const char* name, bool feedback) {
  check(f, name, MASK_READS);
  builtins::setExternalTriggering(f, builtins::EXTERNAL_TRIGGERING_RLINK);
  const AwgDeviceType type = f.config.deviceType;
  if (type == AWG_DEVICE_TARVIK) {
    if (args.size() != 1) {
      refuseWith(88, name, 1, args.size());
    }
  } else if (args.empty() || args.size() > 2) {
    refuseWith(89, name, 1, 2, args.size());
  }
  if (args[0].varType != VAR_TYPE_CONST) {
    refuseWith(59, name);
  }
  const std::int32_t dataType = args[0].value.toInt();
  const bool crnvDevice = type == AWG_DEVICE_PALLUN || type == AWG_DEVICE_MORSK_SG ||
                          type == AWG_DEVICE_MORSK_QC_SG;
  std::int32_t address = -1;  // -1: the Rlink input itself
  if (dataType == constantOf(scope, "RLINK_DATA_RAW")) {
  } else if (crnvDevice && dataType == constantOf(scope, "RLINK_DATA_CRNV_REGISTER")) {
    address = ADDRESS_CRNV_REGISTER;
  } else if (crnvDevice && dataType == constantOf(scope, "RLINK_DATA_CRNV_DECODER")) {
    address = ADDRESS_CRNV_DECODER;
  } else if (feedback && type == AWG_DEVICE_MORSK_QC_SG &&
             dataType == constantOf(scope, "QA_DATA_RAW")) {
    address = ADDRESS_QA_RAW;
  } else if (feedback && type == AWG_DEVICE_MORSK_QC_SG &&
             dataType == constantOf(scope, "QA_DATA_PROCESSED")) {
    address = ADDRESS_QA_PROCESSED;
  } else {
    refuse(feedback ? 115 : 114);
  }
  auto results = newEvalResults();
  builtins::setWaitCyclesReg(f, args, results);
  const std::int32_t reg = Resources::getRegister();
  if (type == AWG_DEVICE_MORSK_QA) {
    results->asmList.append(f.asmCommands->LD(reg, ADDRESS_RLINK_MORSK_QA));
  } else if (address < 0) {
    results->asmList.append(f.asmCommands->LDIOTRIG(reg));
  } else {
    results->asmList.append(f.asmCommands->LD(reg, address));
  }
  results->setValue(VAR_TYPE_VAR, reg);
  return results;
}

ResultPtr executeTableEntry(CustomFunctions& f, const Arguments& args, Resources& scope) {
  const char* name = "executeTableEntry";
  check(f, name, MASK_PALLUN_MORSK_SG);
  if (args.empty()) {
    refuseWith(58, name, 1, 0);
  }
  // A third argument has no meaning; dropping it silently would hide a mistyped call.
  if (args.size() > 2) {
    refuseWith(89, name, 1, 2, args.size());
  }
  auto results = voidResult();
  builtins::setWaitCyclesReg(f, args, results);
  const std::uint32_t shift = f.deviceConstants.rlinkDataShift;
  const EvalResultValue& entry = args[0];
  const AsmCommands& cmd = *f.asmCommands;
  if (entry.varType == VAR_TYPE_CONST) {
    const std::int32_t value = entry.value.toInt();
    std::int32_t code = 0;
    if (value == constantOf(scope, "RLINK_DATA_RAW")) {
      code = TABLE_CODE_RLINK_RAW;
    } else if (value == constantOf(scope, "RLINK_DATA_CRNV_REGISTER")) {
      code = TABLE_CODE_CRNV_REGISTER;
    } else if (value == constantOf(scope, "RLINK_DATA_CRNV_DECODER")) {
      code = TABLE_CODE_CRNV_DECODER;
    } else if (f.config.deviceType == AWG_DEVICE_MORSK_QC_SG &&
               value == constantOf(scope, "QA_DATA_RAW")) {
      refuse(45);
    } else if (f.config.deviceType == AWG_DEVICE_MORSK_QC_SG &&
               value == constantOf(scope, "QA_DATA_PROCESSED")) {
      code = TABLE_CODE_QA_PROCESSED;
    }
    if (code != 0) {
      results->asmList.append(cmd.WVFT(0, code << shift));
      return results;
    }
  } else if (isVar(entry)) {
    results->asmList.append(cmd.WVFT(entry.reg, 1 << (shift + 1)));
    return results;
  } else if (entry.varType != VAR_TYPE_CVAR) {
    refuse(44);
  }
  const std::int32_t index = entry.value.toInt();
  if (index < 0 || index > (1 << shift) - 1) {
    refuse(46);
  }
  results->asmList.append(cmd.WVFT(0, index));
  return results;
}

ResultPtr startQA(CustomFunctions& f, const Arguments& args, Resources& scope) {
  const char* name = "startQA";
  check(f, name, MASK_QA);
  const bool morskQa = f.config.deviceType == AWG_DEVICE_MORSK_QA;
  const std::size_t first = morskQa ? 1 : 0;
  if (args.size() < first || args.size() > first + 4) {
    refuseWith(90, name, first, first + 4, args.size());
  }
  std::vector<std::int64_t> values;
  for (const EvalResultValue& arg : args) {
    if (!isConstant(arg)) {
      refuseWith(59, name);
    }
    values.push_back(arg.value.toInt());
  }
  const auto field = [&](std::size_t position, std::int64_t fallback) {
    return position < values.size() ? values[position] : fallback;
  };
  // Negative fields would set bits of the neighbouring fields in the packed words.
  const auto refuseAt = [&](std::size_t position) {
    refuseValue(position, 107, position + 1, name);
  };
  const std::int64_t allIntegrations = constantOf(scope, "QA_INT_ALL");
  std::int64_t generators = 0;
  if (morskQa) {
    generators = values[0];
    if (generators < 0 || (generators & ~static_cast<std::int64_t>(
                                            constantOf(scope, "QA_GEN_ALL"))) != 0) {
      refuseAt(0);
    }
  }
  const std::int64_t integrations = field(first, allIntegrations);
  if (integrations < 0 || (integrations & ~allIntegrations) != 0) {
    refuseAt(first);
  }
  const bool monitor = field(first + 1, 0) != 0;
  const std::int64_t address = field(first + 2, 0);
  if (address < 0 || address >= 32) {
    refuseAt(first + 2);
  }
  const std::int64_t trigger = field(first + 3, 0);
  if (trigger < 0 || trigger >= 256) {
    refuseAt(first + 3);
  }
  auto results = voidResult();
  const AsmCommands& cmd = *f.asmCommands;
  const auto word = [](std::int64_t value) { return Value(static_cast<unsigned>(value)); };
  if (morskQa) {
    const std::int32_t r1 = Resources::getRegister();
    results->asmList.append(cmd.ADDI(r1, 0, word((trigger << 24) | generators)));
    results->asmList.append(cmd.SUSER(r1, USER_REG_QA_GENERATORS));
    const std::int32_t r2 = Resources::getRegister();
    const std::int64_t control = integrations | (address << 22) |
                                 (integrations != 0 ? (1LL << 30) : 0) |
                                 (monitor ? (1LL << 31) : 0);
    results->asmList.append(cmd.ADDI(r2, 0, word(control)));
    results->asmList.append(cmd.SUSER(r2, USER_REG_QA_INTEGRATION));
    return results;
  }
  const std::int32_t reg = Resources::getRegister();
  results->asmList.append(cmd.ADDI(reg, 0, word(address)));
  results->asmList.append(cmd.SID(reg));
  const std::int64_t start =
      (integrations != 0 ? 16 : 0) + (monitor ? 32 : 0) + integrations * 65536 + trigger;
  results->asmList.append(cmd.ADDI(reg, 0, word(start)));
  results->asmList.append(cmd.STRIG(reg));
  results->asmList.append(cmd.ADDI(reg, 0, word(trigger)));
  results->asmList.append(cmd.STRIG(reg));
  return results;
}

// startQAResult and startQAMonitor: a trigger pulse carrying the start bits.
ResultPtr startQAPulse(CustomFunctions& f, const Arguments& args, Resources& scope,
                       bool result) {
  const char* name = result ? "startQAResult" : "startQAMonitor";
  check(f, name, MASK_TARVIK);
  const std::size_t most = result ? 2 : 1;
  if (args.size() > most) {
    refuseWith(66, name, most, args.size());
  }
  for (const EvalResultValue& arg : args) {
    if (!isConstant(arg)) {
      refuseWith(59, name);
    }
  }
  std::int32_t start = 0;
  std::int32_t trigger = 0;
  if (result) {
    const std::int32_t integrations =
        !args.empty() ? args[0].value.toInt() : constantOf(scope, "QA_INT_ALL");
    trigger = args.size() > 1 ? args[1].value.toInt() : 0;
    start = integrations * 65536 + trigger + 16;
  } else {
    trigger = !args.empty() ? args[0].value.toInt() : 0;
    start = trigger + 32;
  }
  auto results = newEvalResults();
  const AsmCommands& cmd = *f.asmCommands;
  const std::int32_t reg = loadConstant(cmd, *results, start);
  results->asmList.append(cmd.STRIG(reg));
  results->asmList.append(cmd.ADDI(reg, 0, trigger));
  results->asmList.append(cmd.STRIG(reg));
  return results;
}

ResultPtr waitQAResultTrigger(CustomFunctions& f, const Arguments& args, Resources& scope) {
  check(f, "waitQAResultTrigger", MASK_TARVIK);
  refuseArguments(args, "waitQAResultTrigger");
  auto results = voidResult();
  const std::int32_t reg =
      loadConstant(*f.asmCommands, *results, constantOf(scope, "AWG_DEMOD_TRIGGER2"));
  results->asmList.append(f.asmCommands->WTRIG(reg, reg));
  return results;
}

ResultPtr getQAResult(CustomFunctions& f, const Arguments& args) {
  check(f, "getQAResult", MASK_TARVIK);
  refuseArguments(args, "getQAResult");
  const std::int32_t reg = Resources::getRegister();
  auto results = varResult(reg);
  results->asmList.append(f.asmCommands->LD(reg, ADDRESS_QA_RESULT));
  return results;
}

ResultPtr setPRNGSeed(CustomFunctions& f, const Arguments& args) {
  const char* name = "setPRNGSeed";
  check(f, name, MASK_PALLUN_MORSK_SG);
  if (args.size() != 1) {
    refuseWith(64, name);
  }
  auto results = voidResult();
  const EvalResultValue& seed = args[0];
  if (isVar(seed)) {
    results->asmList.append(f.asmCommands->SUSER(seed.reg, USER_REG_PRNG_SEED));
    return results;
  }
  if (!isConstant(seed)) {
    refuseWith(64, name);
  }
  // The generator is seeded with the integer part; a seed that truncates to 0 would stall it.
  const double value = std::trunc(seed.value.toDouble());
  if (value < 0) {
    throw CustomFunctionsValueException(tableText(200), 0);
  }
  if (value == 0) {
    throw CustomFunctionsValueException(tableText(201), 0);
  }
  if (value > PRNG_SEED_MAX) {
    throw CustomFunctionsValueException(tableText(202), 0);
  }
  const std::int32_t reg =
      loadConstant(*f.asmCommands, *results, static_cast<std::int32_t>(value));
  results->asmList.append(f.asmCommands->SUSER(reg, USER_REG_PRNG_SEED));
  return results;
}

ResultPtr setPRNGRange(CustomFunctions& f, const Arguments& args) {
  check(f, "setPRNGRange", MASK_PALLUN_MORSK_SG);
  if (args.size() != 2 || !isConstant(args[0]) || !isConstant(args[1])) {
    refuse(203);
  }
  const std::int32_t lower = args[0].value.toInt();
  const std::int32_t upper = args[1].value.toInt();
  for (std::size_t i = 0; i < 2; ++i) {
    const std::int32_t bound = i == 0 ? lower : upper;
    if (bound < 0 || bound > PRNG_BOUND_MAX) {
      throw CustomFunctionsValueException(tableText(203), i);
    }
  }
  if (lower > upper) {
    refuse(203);
  }
  auto results = voidResult();
  const AsmCommands& cmd = *f.asmCommands;
  const std::int32_t reg = loadConstant(cmd, *results, lower);
  results->asmList.append(cmd.SUSER(reg, USER_REG_PRNG_LOWER));
  results->asmList.append(cmd.ADDI(reg, 0, upper - lower + 1));
  results->asmList.append(cmd.SUSER(reg, USER_REG_PRNG_SIZE));
  return results;
}

ResultPtr getPRNGValue(CustomFunctions& f, const Arguments& args) {
  check(f, "getPRNGValue", MASK_PALLUN_MORSK_SG);
  refuseArguments(args, "getPRNGValue");
  const std::int32_t reg = Resources::getRegister();
  auto results = varResult(reg);
  results->asmList.append(f.asmCommands->LUSER(reg, USER_REG_PRNG_VALUE));
  return results;
}

ResultPtr resetRTLoggerTimestamp(CustomFunctions& f, const Arguments& args) {
  check(f, "resetRTLoggerTimestamp", MASK_LOGGER);
  refuseArguments(args, "resetRTLoggerTimestamp");
  auto results = voidResult();
  results->asmList.append(f.asmCommands->ST(
      0, f.config.deviceType == AWG_DEVICE_TARVIK ? ADDRESS_LOGGER_RESET_TARVIK
                                                  : ADDRESS_LOGGER_RESET));
  return results;
}

}  // namespace

void registerReadoutFunctions(CustomFunctions& f) {
  const auto add = [&f](const std::string& name, auto body) {
    f.registerFunction(name, [&f, body](const Arguments& args, std::shared_ptr<Resources> s) {
      return body(f, args, *s);
    });
  };
  add("getRlinkData", [](CustomFunctions& c, const Arguments& a, Resources& s) {
    return readData(c, a, s, "getRlinkData", false);
  });
  add("getFeedback", [](CustomFunctions& c, const Arguments& a, Resources& s) {
    return readData(c, a, s, "getFeedback", true);
  });
  add("executeTableEntry", [](CustomFunctions& c, const Arguments& a, Resources& s) {
    return executeTableEntry(c, a, s);
  });
  add("startQA",
      [](CustomFunctions& c, const Arguments& a, Resources& s) { return startQA(c, a, s); });
  add("startQAResult", [](CustomFunctions& c, const Arguments& a, Resources& s) {
    return startQAPulse(c, a, s, true);
  });
  add("startQAMonitor", [](CustomFunctions& c, const Arguments& a, Resources& s) {
    return startQAPulse(c, a, s, false);
  });
  add("waitQAResultTrigger", [](CustomFunctions& c, const Arguments& a, Resources& s) {
    return waitQAResultTrigger(c, a, s);
  });
  add("getQAResult",
      [](CustomFunctions& c, const Arguments& a, Resources&) { return getQAResult(c, a); });
  add("setPRNGSeed",
      [](CustomFunctions& c, const Arguments& a, Resources&) { return setPRNGSeed(c, a); });
  add("setPRNGRange",
      [](CustomFunctions& c, const Arguments& a, Resources&) { return setPRNGRange(c, a); });
  add("getPRNGValue",
      [](CustomFunctions& c, const Arguments& a, Resources&) { return getPRNGValue(c, a); });
  add("resetRTLoggerTimestamp", [](CustomFunctions& c, const Arguments& a, Resources&) {
    return resetRTLoggerTimestamp(c, a);
  });
}

}  // namespace vornak::device
