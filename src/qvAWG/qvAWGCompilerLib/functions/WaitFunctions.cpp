// Waiting, trigger and sequencing built-ins of the sequencer language.
#include "qvAWG/qvAWGCompilerLib/asm/AsmCommands.hpp"
#include "qvAWG/qvAWGCompilerLib/functions/BuiltinSteps.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Node.hpp"
#include "qvAWG/qvAWGCompilerLib/scope/Resources.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/Wavetable.hpp"

namespace vornak::builtins {

namespace {

using Arguments = CustomFunctions::Arguments;
using Result = std::shared_ptr<EvalResults>;

constexpr std::uint32_t ALL_BUT_VRXLI = AWG_DEVICE_PALLUN | AWG_DEVICE_TARVIK |
                                        AWG_DEVICE_MORSK_QA | AWG_DEVICE_MORSK_SG |
                                        AWG_DEVICE_MORSK_QC_SG;

// The built-ins of this file, bound to the library object of one compilation.
class WaitBuiltins {
public:
  explicit WaitBuiltins(CustomFunctions& functions)
      : f_(functions), asm_(*functions.asmCommands),
        pallun_(isPallun(functions.config.deviceType)) {}

  void supported(const std::string& name, std::uint32_t mask) const {
    f_.checkFunctionSupported(name, static_cast<AwgDeviceType>(mask));
  }

  Result wait(const Arguments& args, Resources& scope) {
    if (args.size() != 1) {
      throw CustomFunctionsException(tableMessage(64, "wait"));
    }
    const EvalResultValue& cycles = args[0];
    auto result = voidResult();
    if (cycles.varSubType == VAR_SUB_TYPE_ARG) {
      return result;
    }
    if (cycles.varSubType == VAR_SUB_TYPE_BOOL) {
      f_.warningCallback(tableMessage(51, "wait"));
    }
    if (cycles.varType == VAR_TYPE_VAR) {
      if (pallun_) {
        result->asmList.append(asm_.SUSER(cycles.reg, 105));
      } else {
        const std::int32_t t = Resources::getRegister();
        result->asmList.append(asm_.ADDI(t, 0, readConstInt(scope, "AWG_WAIT_TRIGGER")));
        result->asmList.append(asm_.SUSER(cycles.reg, 26));
        result->asmList.append(asm_.WTRIG(t, t));
      }
      return result;
    }
    if (!isConstLike(cycles)) {
      throw CustomFunctionsException(tableMessage(64, "wait"));
    }
    const double n = cycles.value.toDouble();
    if (n < 0) {
      throw CustomFunctionsValueException(tableMessage(221), 0);
    }
    const std::int32_t count = Value(n).toInt();
    if (pallun_) {
      const std::int32_t t = Resources::getRegister();
      result->asmList.append(asm_.ADDI(t, 0, count));
      result->asmList.append(asm_.SUSER(t, 105));
    } else if (n <= f_.deviceConstants.waitOverheadCycles) {
      for (std::int32_t i = 0; i < count; ++i) {
        result->asmList.append(asm_.NOP());
      }
    } else {
      // The timer adds the instruction overhead itself.
      const std::int32_t t = Resources::getRegister();
      result->asmList.append(asm_.ADDI(t, 0, readConstInt(scope, "AWG_WAIT_TRIGGER")));
      const std::int32_t u = Resources::getRegister();
      result->asmList.append(asm_.ADDI(
          u, 0, count - static_cast<std::int32_t>(f_.deviceConstants.waitOverheadCycles)));
      result->asmList.append(asm_.SUSER(u, 26));
      result->asmList.append(asm_.WTRIG(t, t));
    }
    return result;
  }

  Result waitTrigger(const Arguments& args) {
    if (args.size() != 2 || !isConstLike(args[0]) || !isConstLike(args[1])) {
      throw CustomFunctionsException(tableMessage(60, "waitTrigger"));
    }
    auto result = voidResult();
    const std::int32_t mask = args[0].value.toInt();
    const std::int32_t value = args[1].value.toInt();
    const std::int32_t m = Resources::getRegister();
    result->asmList.append(asm_.ADDI(m, 0, mask));
    if (value == mask) {
      result->asmList.append(asm_.WTRIG(m, m));
    } else {
      const std::int32_t v = Resources::getRegister();
      result->asmList.append(asm_.ADDI(v, 0, value));
      result->asmList.append(asm_.WTRIG(m, v));
    }
    return result;
  }

  Result waitAnaTrigger(const Arguments& args, Resources& scope) {
    supported("waitAnaTrigger", OSTREL_TYPES);
    if (args.size() != 2 || !isConstLike(args[0]) || !isConstLike(args[1])) {
      throw CustomFunctionsException(tableMessage(60, "waitAnaTrigger"));
    }
    auto result = voidResult();
    const std::int32_t port = args[0].value.toInt();
    if (port != 1 && port != 2) {
      if (args[0].varSubType == VAR_SUB_TYPE_ARG) {
        return result;
      }
      throw CustomFunctionsException(tableMessage(210, "waitAnaTrigger", "1 or 2"));
    }
    const std::int32_t k = readConstInt(scope, "AWG_ANA_TRIGGER" + std::to_string(port));
    const std::int32_t m = Resources::getRegister();
    result->asmList.append(asm_.ADDI(m, 0, k));
    const std::int32_t v = Resources::getRegister();
    result->asmList.append(asm_.ADDI(v, 0, args[1].value.toBool() ? k : 0));
    result->asmList.append(asm_.WTRIG(m, v));
    return result;
  }

  Result waitDigTrigger(const Arguments& args, Resources& scope) {
    auto result = voidResult();
    if (pallun_) {
      if (args.size() != 1) {
        throw CustomFunctionsException(tableMessage(59, "waitDigTrigger"));
      }
      if (!isConstLike(args[0])) {
        throw CustomFunctionsException(tableMessage(60, "waitDigTrigger"));
      }
      const std::int32_t port = args[0].value.toInt();
      if (port != 1 && port != 2) {
        throw CustomFunctionsException(tableMessage(210, "waitDigTrigger", "either 1 or 2"));
      }
      result->asmList.append(asm_.asmWtrigLSPlaceholder(
          readConstInt(scope, "AWG_DIG_TRIGGER" + std::to_string(port) + "_INDEX")));
      return result;
    }
    if (args.size() != 2 || !isConstLike(args[0]) || !isConstLike(args[1])) {
      throw CustomFunctionsException(tableMessage(60, "waitDigTrigger"));
    }
    const std::int32_t port = args[0].value.toInt();
    if (port != 1 && port != 2) {
      throw CustomFunctionsException(tableMessage(210, "waitDigTrigger", "1 or 2"));
    }
    const std::int32_t m = Resources::getRegister();
    result->asmList.append(
        asm_.ADDI(m, 0, readConstInt(scope, "AWG_DIG_TRIGGER" + std::to_string(port))));
    result->asmList.append(asm_.WTRIG(m, args[1].value.toBool() ? m : 0));
    return result;
  }

  Result waitMapTrigger(Resources& scope) {
    auto result = voidResult();
    const std::int32_t t = Resources::getRegister();
    result->asmList.append(asm_.ADDI(t, 0, readConstInt(scope, "AWG_MAP_TRIGGER")));
    result->asmList.append(asm_.WTRIG(t, t));
    return result;
  }

  Result waitIndex(std::int32_t index) {
    auto result = voidResult();
    result->asmList.append(asm_.asmWtrigLSPlaceholder(index));
    return result;
  }

  Result waitDIOTrigger(const Arguments& args, Resources& scope) {
    setExternalTriggering(f_, EXTERNAL_TRIGGERING_DIO);
    if (!args.empty()) {
      throw CustomFunctionsException(tableMessage(63, "waitDIOTrigger"));
    }
    return pallun_ ? waitIndex(readConstInt(scope, "AWG_MAP_TRIGGER_INDEX"))
                   : waitMapTrigger(scope);
  }

  Result waitRlinkTrigger(const Arguments& args, Resources& scope) {
    supported("waitRlinkTrigger", ALL_BUT_VRXLI);
    setExternalTriggering(f_, EXTERNAL_TRIGGERING_RLINK);
    if (!args.empty()) {
      throw CustomFunctionsException(tableMessage(63, "waitRlinkTrigger"));
    }
    if (!pallun_) {
      return waitMapTrigger(scope);
    }
    // The PBAWG routes the Rlink trigger through the map trigger's index.
    return waitIndex(readConstInt(scope, f_.config.deviceType == AWG_DEVICE_PALLUN
                                             ? "AWG_MAP_TRIGGER_INDEX"
                                             : "AWG_RLINK_TRIGGER_INDEX"));
  }

  Result waitCntTrigger(const Arguments& args, Resources& scope) {
    supported("waitCntTrigger", AWG_DEVICE_PALLUN);
    if (args.size() != 1) {
      throw CustomFunctionsException(tableMessage(64, "waitCntTrigger"));
    }
    if (!isConstLike(args[0])) {
      throw CustomFunctionsException(tableMessage(60, "waitCntTrigger"));
    }
    const std::int32_t counter = args[0].value.toInt();
    if (counter != 0 && counter != 1) {
      throw CustomFunctionsException(tableMessage(210, "waitCntTrigger", "either 0 or 1"));
    }
    auto result = voidResult();
    const AsmList::Asm record = asm_.asmWtrigPlaceholder(
        readConstInt(scope, "AWG_CNT_TRIGGER" + std::to_string(counter) + "_INDEX"));
    attachNode(*result, record);
    result->asmList.append(record);
    return result;
  }

  Result waitTimestamp() {
    supported("waitTimestamp", AWG_DEVICE_PALLUN);
    auto result = newEvalResults();
    result->asmList.append(asm_.ST(0, 27));
    return result;
  }

  Result waitDemodSample(const Arguments& args, Resources& scope) {
    supported("waitDemodSample", AWG_DEVICE_OSTREL);
    if (args.size() != 1 || !isConstLike(args[0])) {
      throw CustomFunctionsException(tableMessage(59, "waitDemodSample"));
    }
    auto result = voidResult();
    const std::int32_t d = args[0].value.toInt();
    if (d < 1 || d > 8) {
      if (args[0].varSubType == VAR_SUB_TYPE_ARG) {
        return result;
      }
      throw CustomFunctionsValueException(tableMessage(210, "waitDemodSample", "between 1 and 8"), 0);
    }
    const std::int32_t k = readConstInt(scope, "AWG_DEMODRATE_TRIGGER" + std::to_string(d));
    const std::int32_t m = Resources::getRegister();
    result->asmList.append(asm_.ADDI(m, 0, k));
    const std::int32_t a = Resources::getRegister();
    result->asmList.append(asm_.ADDI(a, 0, k));
    const std::int32_t z = Resources::getRegister();
    result->asmList.append(asm_.ADDI(z, 0, 0));
    result->asmList.append(asm_.WTRIG(m, a));
    result->asmList.append(asm_.WTRIG(m, z));
    return result;
  }

  Result setTrigger(const Arguments& args) {
    if (args.size() != 1 || (args[0].varType != VAR_TYPE_VAR && !isConstLike(args[0]))) {
      throw CustomFunctionsException(tableMessage(204));
    }
    auto result = voidResult();
    if (args[0].varType == VAR_TYPE_VAR) {
      result->asmList.append(asm_.STRIG(args[0].reg));
      return result;
    }
    const std::int32_t t = Resources::getRegister();
    result->asmList.append(asm_.ADDI(t, 0, args[0].value.toInt()));
    result->asmList.append(asm_.STRIG(t));
    return result;
  }

  // The trigger word masked into a fresh register r.
  Result readTrigger(std::int32_t mask, std::int32_t& r) {
    auto result = newEvalResults();
    r = Resources::getRegister();
    const std::int32_t m = Resources::getRegister();
    result->asmList.append(asm_.ADDI(m, 0, mask));
    result->asmList.append(asm_.LTRIG(r));
    result->asmList.append(asm_.ANDR(r, m));
    result->setValue(VAR_TYPE_VAR, r);
    return result;
  }

  Result getTrigger(const Arguments& args) {
    if (args.size() != 1 || !isConstLike(args[0])) {
      throw CustomFunctionsException(tableMessage(59, "getTrigger"));
    }
    std::int32_t r = -1;
    return readTrigger(args[0].value.toInt(), r);
  }

  Result getPortTrigger(const Arguments& args, Resources& scope, const std::string& name,
                        const std::string& constant, const std::string& labelText) {
    if (args.size() != 1 || !isConstLike(args[0])) {
      throw CustomFunctionsException(tableMessage(59, name));
    }
    const std::int32_t port = args[0].value.toInt();
    if (port != 1 && port != 2) {
      throw CustomFunctionsException(tableMessage(210, name, "1 or 2"));
    }
    std::int32_t r = -1;
    auto result = readTrigger(readConstInt(scope, constant + std::to_string(port)), r);
    const std::string label = Resources::newLabel(labelText);
    result->asmList.append(asm_.BRZ(r, label, false));
    result->asmList.append(asm_.asmOne(r));
    result->asmList.append(asm_.asmLabel(label));
    return result;
  }

  Result now(const Arguments& args) {
    supported("now", OSTREL_TYPES);
    if (!args.empty()) {
      throw CustomFunctionsException(tableMessage(63, "now"));
    }
    auto result = newEvalResults();
    result->asmList.append(asm_.SUSER(0, 28));
    return result;
  }

  Result at(const Arguments& args, Resources& scope) {
    supported("at", OSTREL_TYPES);
    if (args.size() != 1 || (args[0].varType != VAR_TYPE_VAR && !isConstLike(args[0]))) {
      throw CustomFunctionsException(tableMessage(64, "at"));
    }
    if (args[0].varSubType == VAR_SUB_TYPE_BOOL) {
      f_.warningCallback(tableMessage(51, "at"));
    }
    auto result = newEvalResults();
    if (args[0].varType == VAR_TYPE_VAR) {
      result->asmList.append(asm_.SUSER(args[0].reg, 29));
    } else {
      const std::int32_t t = Resources::getRegister();
      result->asmList.append(asm_.ADDI(t, 0, args[0].value.toInt()));
      result->asmList.append(asm_.SUSER(t, 29));
    }
    const std::int32_t w = Resources::getRegister();
    result->asmList.append(asm_.ADDI(w, 0, readConstInt(scope, "AWG_TIME_TRIGGER")));
    result->asmList.append(asm_.WTRIG(w, w));
    return result;
  }

  Result lockOrUnlock(const Arguments& args, bool lock) {
    const std::string name = lock ? "lock" : "unlock";
    supported(name, OSTREL_TYPES);
    if (args.size() != 1) {
      throw CustomFunctionsException(tableMessage(lock ? 118 : 215));
    }
    if (args[0].varType != VAR_TYPE_WAVE) {
      throw CustomFunctionsException(tableMessage(lock ? 119 : 216));
    }
    const std::string waveName = args[0].value.toString();
    auto waveform = f_.wavetable->getWaveform(waveName);
    if (!waveform) {
      throw CustomFunctionsValueException(tableMessage(222, waveName), 0);
    }
    auto result = newEvalResults();
    const AsmList::Asm record =
        lock ? asm_.asmLockPlaceholder(waveform) : asm_.asmUnlockPlaceholder(waveform);
    attachNode(*result, record);
    result->asmList.append(record);
    return result;
  }

  Result sync(const Arguments& args) {
    supported("sync", ALL_BUT_WQTQA);
    if (!args.empty()) {
      throw CustomFunctionsException(tableMessage(63, "sync"));
    }
    return addSyncCommand(f_, voidResult());
  }

  Result getCnt(const Arguments& args) {
    supported("getCnt", AWG_DEVICE_PALLUN);
    if (args.size() != 1) {
      throw CustomFunctionsException(tableMessage(64, "getCnt"));
    }
    if (!isConstLike(args[0])) {
      throw CustomFunctionsException(tableMessage(59, "getCnt"));
    }
    const std::int32_t counter = args[0].value.toInt();
    if ((counter < 0 || counter >= static_cast<std::int32_t>(f_.deviceConstants.counterCount)) &&
        args[0].varSubType != VAR_SUB_TYPE_ARG) {
      throw CustomFunctionsValueException(tableMessage(104), 0);
    }
    auto result = newEvalResults();
    const std::int32_t r = Resources::getRegister();
    result->asmList.append(asm_.LCNT(r, counter));
    result->setValue(VAR_TYPE_VAR, r);
    return result;
  }

private:
  CustomFunctions& f_;
  const AsmCommands& asm_;
  bool pallun_;
};

}  // namespace

void registerWaitFunctions(CustomFunctions& functions) {
  auto builtins = std::make_shared<WaitBuiltins>(functions);
  using Scope = std::shared_ptr<Resources>;
  auto add = [&](const std::string& name,
                 std::function<Result(WaitBuiltins&, const Arguments&, Resources&)> body) {
    functions.registerFunction(name, [builtins, body](const Arguments& args, Scope scope) {
      return body(*builtins, args, *scope);
    });
  };
  add("wait", [](WaitBuiltins& b, const Arguments& a, Resources& s) { return b.wait(a, s); });
  add("waitTrigger",
      [](WaitBuiltins& b, const Arguments& a, Resources&) { return b.waitTrigger(a); });
  add("waitAnaTrigger",
      [](WaitBuiltins& b, const Arguments& a, Resources& s) { return b.waitAnaTrigger(a, s); });
  add("waitDigTrigger",
      [](WaitBuiltins& b, const Arguments& a, Resources& s) { return b.waitDigTrigger(a, s); });
  add("waitDIOTrigger",
      [](WaitBuiltins& b, const Arguments& a, Resources& s) { return b.waitDIOTrigger(a, s); });
  add("waitRlinkTrigger", [](WaitBuiltins& b, const Arguments& a, Resources& s) {
    return b.waitRlinkTrigger(a, s);
  });
  add("waitCntTrigger",
      [](WaitBuiltins& b, const Arguments& a, Resources& s) { return b.waitCntTrigger(a, s); });
  add("waitTimestamp",
      [](WaitBuiltins& b, const Arguments&, Resources&) { return b.waitTimestamp(); });
  add("waitDemodSample", [](WaitBuiltins& b, const Arguments& a, Resources& s) {
    return b.waitDemodSample(a, s);
  });
  add("setTrigger",
      [](WaitBuiltins& b, const Arguments& a, Resources&) { return b.setTrigger(a); });
  add("getTrigger",
      [](WaitBuiltins& b, const Arguments& a, Resources&) { return b.getTrigger(a); });
  add("getAnaTrigger", [](WaitBuiltins& b, const Arguments& a, Resources& s) {
    b.supported("getAnaTrigger", OSTREL_TYPES);
    return b.getPortTrigger(a, s, "getAnaTrigger", "AWG_ANA_TRIGGER", "atzero");
  });
  // Ports 3 to 8 have no trigger bit of their own, so a read of them would always give 0:
  // every device type refuses them.
  add("getDigTrigger", [](WaitBuiltins& b, const Arguments& a, Resources& s) {
    return b.getPortTrigger(a, s, "getDigTrigger", "AWG_DIG_TRIGGER", "dtzero");
  });
  add("now", [](WaitBuiltins& b, const Arguments& a, Resources&) { return b.now(a); });
  add("at", [](WaitBuiltins& b, const Arguments& a, Resources& s) { return b.at(a, s); });
  add("lock",
      [](WaitBuiltins& b, const Arguments& a, Resources&) { return b.lockOrUnlock(a, true); });
  add("unlock",
      [](WaitBuiltins& b, const Arguments& a, Resources&) { return b.lockOrUnlock(a, false); });
  add("sync", [](WaitBuiltins& b, const Arguments& a, Resources&) { return b.sync(a); });
  add("getCnt", [](WaitBuiltins& b, const Arguments& a, Resources&) { return b.getCnt(a); });
}

}  // namespace vornak::builtins
