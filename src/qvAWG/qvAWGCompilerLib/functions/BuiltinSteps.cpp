/*
 * Small steps from which built-ins put together their results: argument tests, the claim on
 * external triggering, and helpers that append instructions to a result and hand the same result
 * back, so that calls can be chained. A step that does not apply to the device returns the result
 * unchanged.
 */
#include "qvAWG/qvAWGCompilerLib/functions/BuiltinSteps.hpp"

#include "qvAWG/qvAWGCompilerLib/asm/AsmCommands.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Node.hpp"
#include "qvAWG/qvAWGCompilerLib/scope/Resources.hpp"

namespace vornak::builtins {

std::shared_ptr<EvalResults> voidResult() { return newEvalResults(VAR_TYPE_VOID); }

bool isPallun(AwgDeviceType type) {
  // Device types are single bits, so one mask test covers the four types.
  const auto bits = static_cast<std::uint32_t>(type);
  return (bits & (AWG_DEVICE_PALLUN | AWG_DEVICE_MORSK_QA | AWG_DEVICE_MORSK_SG |
                  AWG_DEVICE_MORSK_QC_SG)) != 0;
}

bool isConstLike(const EvalResultValue& value) {
  return value.varType == VAR_TYPE_CONST || value.varType == VAR_TYPE_CVAR;
}

void setExternalTriggering(CustomFunctions& functions, ExternalTriggering kind) {
  // Claiming the same kind again changes nothing, so a program may use several built-ins of one
  // kind.
  if (functions.externalTriggering == EXTERNAL_TRIGGERING_NONE) {
    functions.externalTriggering = kind;
  } else if (functions.externalTriggering != kind) {
    throw CustomFunctionsException(tableMessage(76));
  }
}

std::shared_ptr<EvalResults> setWaitCyclesReg(CustomFunctions& functions,
                                              const CustomFunctions::Arguments& args,
                                              std::shared_ptr<EvalResults> result) {
  if (!isPallun(functions.config.deviceType) || args.size() != 2) {
    return result;
  }
  const EvalResultValue& cycles = args[1];
  if (cycles.varType == VAR_TYPE_VAR) {
    // A variable already lives in a register, which is written directly; a constant must first be
    // loaded into a fresh one.
    result->asmList.append(functions.asmCommands->SUSER(cycles.reg, 111));
    return result;
  }
  const std::int32_t t = Resources::getRegister();
  result->asmList.append(functions.asmCommands->ADDI(t, 0, Value(cycles.value.toUint())));
  result->asmList.append(functions.asmCommands->SUSER(t, 111));
  return result;
}

std::shared_ptr<EvalResults> addWaitCycles(CustomFunctions& functions, std::uint32_t cycles,
                                           std::shared_ptr<EvalResults> result) {
  const std::int32_t t = Resources::getRegister();
  result->asmList.append(functions.asmCommands->ADDI(t, 0, Value(cycles)));
  result->asmList.append(functions.asmCommands->SUSER(t, 105));
  return result;
}

std::shared_ptr<EvalResults> addSyncCommand(CustomFunctions& functions,
                                            std::shared_ptr<EvalResults> result) {
  if (functions.config.deviceType == AWG_DEVICE_OSTREL) {
    const AsmList::Asm record = functions.asmCommands->asmSyncPlaceholderOstrel();
    // The Ostrel placeholder also has its node linked into the result; the Pallun command below is
    // only appended.
    attachNode(*result, record);
    result->asmList.append(record);
  } else if (functions.config.deviceType == AWG_DEVICE_PALLUN) {
    result->asmList.append(functions.asmCommands->asmSyncPallun());
  }
  return result;
}

std::int32_t readConstInt(Resources& scope, const std::string& name) {
  return scope.readConst(name, eOUT).value.toInt();
}

void attachNode(EvalResults& result, const AsmList::Asm& record) {
  if (!record.node) {
    return;
  }
  if (!result.node) {
    result.node = record.node;
    return;
  }
  // Walks to the end of the chain, so nodes keep the order in which they were attached.
  Node* last = result.node.get();
  while (last->next) {
    last = last->next.get();
  }
  last->next = record.node;
}

std::uint32_t getWaitTime(const CustomFunctions& functions, std::uint32_t length,
                          std::int32_t rate, const std::string& functionName) {
  if (rate > 15) {
    throw CustomFunctionsException(tableMessage(107, "rate", functionName));
  }
  // A negative rate counts as rate 0.
  const std::int64_t shift = rate < 0 ? 0 : rate;
  const std::int64_t n = length;
  std::int64_t cycles = 0;
  if (functions.config.deviceType == AWG_DEVICE_PALLUN) {
    // Rounding up comes before the rate shift: 32 samples at rate 2 give (39 << 2) / 8 = 19, less
    // 3 is 16 cycles. Results of 3 or less give 0 instead of going negative.
    const std::int64_t f = ((n + 7) << shift) / 8;
    cycles = f > 3 ? f - 3 : 0;
  } else {
    // For example 10 samples at rate 1: (13 << 1) / 4 = 6 cycles.
    cycles = ((n + 3) << shift) / 4;
  }
  if (cycles > static_cast<std::int64_t>(UINT32_MAX)) {
    throw CustomFunctionsException(tableMessage(107, "length", functionName));
  }
  return static_cast<std::uint32_t>(cycles);
}

}  // namespace vornak::builtins
