#pragma once

// Steps that several built-ins of the sequencer language share, and the registration of the
// play, wait and trigger built-ins in the registry.

#include <cstdint>
#include <memory>
#include <string>

#include "qvAWG/qvAWGCompilerLib/base/AsmList.hpp"
#include "qvAWG/qvAWGCompilerLib/functions/CustomFunctions.hpp"
#include "qvAWG/qvAWGUtils/ErrorMessages.hpp"

namespace vornak {

class Resources;

namespace builtins {

// The external triggering a program uses; the first built-in that needs one fixes it.
enum ExternalTriggering : std::int32_t {
  EXTERNAL_TRIGGERING_NONE = 0,
  EXTERNAL_TRIGGERING_DIO = 1,
  EXTERNAL_TRIGGERING_RLINK = 2,
};

// Support masks of the play and wait built-ins, by device types.
constexpr std::uint32_t OSTREL_TYPES = AWG_DEVICE_OSTREL | AWG_DEVICE_TARVIK;
constexpr std::uint32_t ALL_BUT_WQTQA = AWG_DEVICE_OSTREL | AWG_DEVICE_PALLUN | AWG_DEVICE_TARVIK |
                                        AWG_DEVICE_MORSK_SG | AWG_DEVICE_MORSK_QC_SG;

// The result of a built-in that yields nothing.
std::shared_ptr<EvalResults> voidResult();

// Device types of the generation with a wait-cycle register and indexed trigger waits.
bool isPallun(AwgDeviceType type);
bool isConstLike(const EvalResultValue& value);

// Claims a kind of external triggering for the program; the other kind is then refused.
void setExternalTriggering(CustomFunctions& functions, ExternalTriggering kind);
// With a second argument on the Pallun generation: the wait cycles of the following command.
std::shared_ptr<EvalResults> setWaitCyclesReg(CustomFunctions& functions,
                                              const CustomFunctions::Arguments& args,
                                              std::shared_ptr<EvalResults> result);
std::shared_ptr<EvalResults> addWaitCycles(CustomFunctions& functions, std::uint32_t cycles,
                                           std::shared_ptr<EvalResults> result);
std::shared_ptr<EvalResults> addSyncCommand(CustomFunctions& functions,
                                            std::shared_ptr<EvalResults> result);

// A predefined constant of the program's scope as an integer.
std::int32_t readConstInt(Resources& scope, const std::string& name);
// Makes the record's node the result's node, or links it behind the result's last node.
void attachNode(EvalResults& result, const AsmList::Asm& record);

// The cycles to wait after a dummy play of n samples at the given rate. Computed in 64 bits:
// a rate beyond the play word's four bits or a wait beyond 32 bits is refused rather than
// wrapped.
std::uint32_t getWaitTime(const CustomFunctions& functions, std::uint32_t length,
                          std::int32_t rate, const std::string& functionName);

void registerWaitFunctions(CustomFunctions& functions);
void registerPlayFunctions(CustomFunctions& functions);

}  // namespace builtins
}  // namespace vornak
