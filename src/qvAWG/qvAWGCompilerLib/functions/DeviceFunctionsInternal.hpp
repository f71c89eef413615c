#pragma once

// Steps shared by the device-control built-ins.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qvAWG/qvAWGCompilerLib/asm/AsmCommands.hpp"
#include "qvAWG/qvAWGCompilerLib/base/EvalResults.hpp"
#include "qvAWG/qvAWGCompilerLib/base/VarType.hpp"
#include "qvAWG/qvAWGCompilerLib/functions/BuiltinSteps.hpp"
#include "qvAWG/qvAWGCompilerLib/functions/CustomFunctions.hpp"
#include "qvAWG/qvAWGCompilerLib/nodewrite/NodeWriteException.hpp"
#include "qvAWG/qvAWGCompilerLib/nodewrite/NodeWriter.hpp"
#include "qvAWG/qvAWGCompilerLib/scope/Resources.hpp"
#include "qvAWG/qvAWGUtils/ErrorMessages.hpp"

namespace vornak::device {

using Arguments = CustomFunctions::Arguments;
using ResultPtr = std::shared_ptr<EvalResults>;

// Support masks of the built-ins, by device types.
constexpr std::uint32_t MASK_OSTREL_PALLUN_TARVIK = 7;
constexpr std::uint32_t MASK_ALL_BUT_MORSK_QA = 55;
constexpr std::uint32_t MASK_ALL = 63;
constexpr std::uint32_t MASK_PALLUN_MORSK_SG = 50;  // PBAWG, WQTSG, WQTQC

// The user register that holds the wait cycles of the next command.
constexpr std::int32_t USER_REG_WAIT_CYCLES = 105;

// Refuses the built-in `name` on device types outside `mask`.
inline void check(CustomFunctions& f, const char* name, std::uint32_t mask) {
  f.checkFunctionSupported(name, static_cast<AwgDeviceType>(mask));
}

[[noreturn]] inline void refuse(int id) { throw CustomFunctionsException(tableText(id)); }

template <typename... Args>
[[noreturn]] void refuseWith(int id, const Args&... args) {
  throw CustomFunctionsException(tableMessage(id, args...));
}

template <typename... Args>
[[noreturn]] void refuseValue(std::uint64_t position, int id, const Args&... args) {
  throw CustomFunctionsValueException(tableMessage(id, args...), position);
}

inline bool isConstant(const EvalResultValue& v) {
  return v.varType == VAR_TYPE_CONST || v.varType == VAR_TYPE_CVAR;
}
inline bool isVar(const EvalResultValue& v) { return v.varType == VAR_TYPE_VAR; }
inline bool isArgument(const EvalResultValue& v) { return v.varSubType == VAR_SUB_TYPE_ARG; }

inline ResultPtr voidResult() {
  auto results = newEvalResults();
  results->setValue(VAR_TYPE_VOID);
  return results;
}

inline ResultPtr varResult(std::int32_t reg) {
  auto results = newEvalResults();
  results->setValue(VAR_TYPE_VAR, reg);
  return results;
}

// Loads a constant into a fresh register, which it returns.
inline std::int32_t loadConstant(const AsmCommands& asmCommands, EvalResults& results,
                                 std::int32_t value) {
  const std::int32_t reg = Resources::getRegister();
  results.asmList.append(asmCommands.ADDI(reg, 0, value));
  return reg;
}

// Runs a node-write step; its refusals become the built-in's own, with the same text.
template <typename Step>
auto nodeWriteStep(Step&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const NodeWriteValueException& e) {
    throw CustomFunctionsValueException(e.message(), e.position());
  } catch (const NodeWriteException& e) {
    throw CustomFunctionsException(e.message());
  }
}

// Records that the program writes the node of a relative path.
void recordNodeAccess(CustomFunctions& functions, const std::string& path);

// Grouping-dependent built-ins know only the groupings of one device; groups spanning several
// devices are refused by name instead of compiling to a wrong address.
void checkSingleDeviceGrouping(const CustomFunctions& functions, const std::string& name);

void registerRegisterFunctions(CustomFunctions& functions);
void registerOscillatorFunctions(CustomFunctions& functions);
void registerReadoutFunctions(CustomFunctions& functions);

}  // namespace vornak::device
