/*
 * Resolves a call in the sequencer language by name and runs it. The constructor fills the table
 * of built-ins; call then tries that table, compile-time maths and the waveform generators, in
 * this order. The generators are reached through generate, either directly as a built-in or by
 * generateWaveform, which puts the called name in front of the arguments. Errors of maths and
 * generators are turned into this class's own exceptions, so callers handle one family.
 */
#include "qvAWG/qvAWGCompilerLib/functions/CustomFunctions.hpp"

#include "foundation/never_destroyed.hpp"
#include "qvAWG/qvAWGCompilerLib/asm/AsmCommands.hpp"
#include "qvAWG/qvAWGCompilerLib/functions/BuiltinSteps.hpp"
#include "qvAWG/qvAWGCompilerLib/functions/DeviceFunctions.hpp"
#include "qvAWG/qvAWGCompilerLib/nodewrite/NodeWriter.hpp"
#include "qvAWG/qvAWGCompilerLib/scope/Resources.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/WaveformGenerator.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/Wavetable.hpp"
#include "qvAWG/qvAWGUtils/CompileThreadState.hpp"
#include "qvAWG/qvAWGUtils/ErrorMessages.hpp"
#include "utils/scope_exit.hpp"

namespace vornak {

const std::vector<std::string>& CustomFunctions::registeredNames() {
  // Built once and kept until the process ends, so the returned reference stays valid. The list is
  // written by hand: registerFunction does not extend it, and lookups go to functionTable instead.
  static const auto& names = neverDestroyed<std::vector<std::string>>({
      // Plays and prefetches.
      "prefetch", "prefetchIndexed", "playWave", "playWaveNow", "playWaveIndexed",
      "playWaveIndexedNow", "playAuxWave", "playAuxWaveIndexed", "playDIOWave", "playWaveDIO",
      "playWaveRlink", "playWaveDigTrigger", "playZero", "playHold", "waitWave",
      "waitPlayQueueEmpty",
      // Wave indices and the DIO wave table.
      "assignWaveIndex", "setWaveDIO",
      // Waiting, triggers and sequencing.
      "wait", "waitTrigger", "waitAnaTrigger", "waitDigTrigger", "waitDIOTrigger",
      "waitRlinkTrigger", "waitCntTrigger", "waitTimestamp", "waitDemodSample", "setTrigger",
      "getTrigger", "getAnaTrigger", "getDigTrigger", "now", "at", "lock", "unlock", "sync",
      "getCnt",
      // Oscillators, phases and sweeps.
      "waitOscPhaseOfDemod", "waitDemodOscPhase", "waitSineOscPhase", "resetOscPhase",
      "setSinePhase", "incrementSinePhase", "getSweeperLength", "setRate", "setPrecompClear",
      "configFreqSweep", "setSweepStep", "setOscFreq",
      // Readout, command table and pseudo-random numbers.
      "getRlinkData", "getFeedback", "waitQAResultTrigger", "getQAResult", "startQAResult",
      "startQAMonitor", "executeTableEntry", "setPRNGSeed", "getPRNGValue", "setPRNGRange",
      "startQA", "resetRTLoggerTimestamp",
      // Registers, DIO, values and messages.
      "setDIO", "getDIO", "getDIOTriggered", "setID", "setReadoutRegisterAddress", "setSeqIndex",
      "setInt", "setDouble", "randomSeed", "generate", "setUser", "getUser", "setUserReg",
      "getUserReg", "error", "info"});
  return names;
}

CustomFunctions::CustomFunctions(const AWGCompilerConfig& config_,
                                 const DeviceConstants& deviceConstants_,
                                 std::shared_ptr<Wavetable> wavetable_,
                                 std::shared_ptr<WaveformGenerator> waveformGenerator_,
                                 std::shared_ptr<AsmCommands> asmCommands_,
                                 const WarningCallback& warningCallback_)
    : config(config_),
      deviceConstants(deviceConstants_),
      wavetable(std::move(wavetable_)),
      // The private table never caches parsed wave files: only the shared one does.
      localWavetable(std::make_shared<Wavetable>(deviceConstants_, config_.waveMemoryOffset, 0,
                                                 config_.waveCachePath.string())),
      waveformGenerator(std::move(waveformGenerator_)),
      asmCommands(std::move(asmCommands_)),
      warningCallback(warningCallback_) {
  // The stored functions hold a pointer or reference to this object, so it must stay at its
  // address; copying is deleted for the class.
  functionTable.emplace("generate", [this](const Arguments& args, std::shared_ptr<Resources> scope) {
    return generate(args, std::move(scope));
  });
  builtins::registerWaitFunctions(*this);
  builtins::registerPlayFunctions(*this);
  // Old names mapped to what replaces them. The number of replacements picks the reaction in call:
  // one or two give a warning, any other number refuses the function.
  deprecatedFunctions = {
      {"setUser", {"setUserReg"}},
      {"getUser", {"getUserReg"}},
      {"getTrigger", {"getDigTrigger", "getAnaTrigger"}},
      {"waitOscPhaseOfDemod", {"waitDemodOscPhase"}},
      {"startQAResult", {"startQA"}},
      {"startQAMonitor", {"startQA"}},
      {"setReadoutRegisterAddress", {"startQA"}},
  };
  fifoIncompatibleFunctions = {"prefetchIndexed", "playWaveNow", "playWaveIndexed",
                               "playWaveIndexedNow", "playDIOWave"};
  // Runs last, and registerFunction overwrites, so a device function registered under a name
  // already in the table takes its place.
  registerDeviceFunctions(*this);
}

// Defined here because the header only declares NodeWriter, and the unique_ptr needs the complete
// type to delete it.
CustomFunctions::~CustomFunctions() = default;

NodeWriter& CustomFunctions::nodeWriter() {
  if (!nodeWriter_) {
    // Created once, so references handed out earlier stay valid while the root scope is rebound on
    // each call.
    nodeWriter_ = std::make_unique<NodeWriter>(config, deviceConstants, *asmCommands,
                                               warningCallback);
  }
  // The compiler replaces the root scope for every compilation.
  nodeWriter_->setRootResources(rootResources);
  return *nodeWriter_;
}

const std::vector<std::uint32_t>& CustomFunctions::nodeAccessList() {
  return nodeWriter().nodeAccessList();
}

void CustomFunctions::registerFunction(const std::string& name, BuiltinFunction function) {
  functionTable[name] = std::move(function);
}

bool CustomFunctions::functionExists(const std::string& name) const {
  // Maths is asked here without the real argument count, while call passes it. A name found here
  // may therefore still miss the maths branch in call and go on to the waveform generators.
  return functionTable.count(name) != 0 || deprecatedFunctions.count(name) != 0 ||
         mathCompiler.functionExists(name, 0, true) || waveformGenerator->functionExists(name);
}

std::shared_ptr<EvalResults> CustomFunctions::call(const std::string& name, const Arguments& args,
                                                   std::shared_ptr<Resources> resources) {
  // A deprecated name only warns and then runs under its old name, so it still needs an entry
  // further down to work. getTrigger, with two replacements, gets message 53; setUser, with one,
  // gets message 52.
  if (const auto deprecated = deprecatedFunctions.find(name);
      deprecated != deprecatedFunctions.end()) {
    const std::vector<std::string>& replacements = deprecated->second;
    if (replacements.size() == 2) {
      warningCallback(tableMessage(53, name, replacements[0], replacements[1]));
    } else if (replacements.size() == 1) {
      warningCallback(tableMessage(52, name, replacements[0]));
    } else {
      throw CustomFunctionsException(tableMessage(54, name));
    }
  }
  // Tested before the table lookup, since the refused names may well have a working entry there.
  if (config.fifoPlay != 0 && fifoIncompatibleFunctions.count(name) != 0) {
    throw CustomFunctionsException(tableMessage(55, name));
  }
  if (const auto builtin = functionTable.find(name); builtin != functionTable.end()) {
    return builtin->second(args, std::move(resources));
  }
  if (mathCompiler.functionExists(name, args.size(), false)) {
    std::vector<double> values;
    values.reserve(args.size());
    for (const EvalResultValue& arg : args) {
      // Maths is computed while compiling, so a value that exists only in a register at run time
      // cannot take part.
      if (arg.varType != VAR_TYPE_CONST && arg.varType != VAR_TYPE_CVAR) {
        throw CustomFunctionsException(tableMessage(71, name));
      }
      values.push_back(arg.value.toDouble());
    }
    double result = 0.0;
    try {
      result = mathCompiler.call(name, values);
    } catch (const MathCompilerException& e) {
      throw CustomFunctionsException(e.what());
    }
    auto results = newEvalResults();
    // The result is a plain constant and can be an argument of further maths.
    results->setValue(result);
    return results;
  }
  // Whatever matched nothing above is taken for a waveform generator's name, unknown names
  // included.
  return generateWaveform(name, args, std::move(resources));
}

std::shared_ptr<EvalResults> CustomFunctions::generateWaveform(
    const std::string& name, const Arguments& args, std::shared_ptr<Resources> resources) {
  Arguments withName;
  // A vect may have millions of arguments: they go one by one, asking as they go.
  const utils::ScopeExit withNameGone([&withName] { clearQuietly(withName); });
  withName.reserve(args.size() + 1);
  // Gives the arguments the shape that generate expects: f(a, b) becomes generate("f", a, b).
  withName.push_back(EvalResultValue{VAR_TYPE_STRING, VAR_SUB_TYPE_NONE, Value(name), -1});
  for (const EvalResultValue& arg : args) {
    pollCancel();
    withName.push_back(arg);
  }
  try {
    return generate(withName, std::move(resources));
  } catch (const WaveformGeneratorException& e) {
    throw CustomFunctionsException(e.what());
  } catch (const WaveformGeneratorValueException& e) {
    throw CustomFunctionsValueException(e.what(), static_cast<std::uint64_t>(e.argumentIndex()));
  }
}

std::shared_ptr<EvalResults> CustomFunctions::generate(const Arguments& args,
                                                       std::shared_ptr<Resources>) {
  // The first argument names the generator, whether the user wrote it or generateWaveform added
  // it.
  if (args.empty() || args.front().varType != VAR_TYPE_STRING) {
    throw CustomFunctionsException(tableText(99));
  }
  const std::string generatorName = args.front().value.toString();
  // A generator name without any argument is refused.
  if (args.size() == 1) {
    throw CustomFunctionsException(tableMessage(94, generatorName));
  }
  std::vector<Value> values;
  // Runs on each way out of the function: the finished wave, the deferred one and the exceptions.
  const utils::ScopeExit valuesGone([&values] { clearQuietly(values); });
  values.reserve(args.size() - 1);
  for (std::size_t i = 1; i < args.size(); ++i) {
    const EvalResultValue& arg = args[i];
    if (arg.varType == VAR_TYPE_VAR) {
      // A wave is made at compile time and cannot depend on a run-time variable.
      throw CustomFunctionsException(tableMessage(100, generatorName));
    }
    if (arg.varSubType == VAR_SUB_TYPE_ARG) {
      // A parameter of a function whose body is being checked: its value is known only at a
      // call, so the wave is made there.
      auto deferred = newEvalResults();
      deferred->setValue(VAR_TYPE_WAVE, VAR_SUB_TYPE_ARG, Value(std::string()));
      return deferred;
    }
    pollCancel();
    values.push_back(arg.value);
  }
  try {
    return waveformGenerator->eval(generatorName, values);
  } catch (const WaveformGeneratorException& e) {
    throw CustomFunctionsException(e.what());
  } catch (const WaveformGeneratorValueException& e) {
    // The generator's argument index is passed on unchanged, so that the evaluator can find the
    // argument's source text.
    throw CustomFunctionsValueException(e.what(), static_cast<std::uint64_t>(e.argumentIndex()));
  }
}

void CustomFunctions::checkFunctionSupported(const std::string& name, AwgDeviceType mask) const {
  // Refuses when the device type has a bit outside the mask: with a mask of Ostrel and Tarvik, the
  // Pallun bit is left over and message 70 is thrown.
  if ((static_cast<std::uint32_t>(config.deviceType) & ~static_cast<std::uint32_t>(mask)) != 0) {
    throw CustomFunctionsException(
        tableMessage(70, name, AWGCompilerConfig::getAwgDeviceTypeString(config.deviceType)));
  }
}

}  // namespace vornak
