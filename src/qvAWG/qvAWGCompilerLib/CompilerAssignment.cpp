// Assignment, increment and decrement of the evaluator.


#include "qvAWG/qvAWGCompilerLib/Compiler.hpp"
#include "qvAWG/qvAWGCompilerLib/CompilerInternal.hpp"
#include "qvAWG/qvAWGCompilerLib/asm/AsmCommands.hpp"
#include "qvAWG/qvAWGCompilerLib/scope/Resources.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Waveform.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/WaveformGenerator.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/Wavetable.hpp"

namespace vornak {

using namespace compiler_detail;

// ---- Assignment, increment and decrement --------------------------------------------------

std::shared_ptr<EvalResults> Compiler::evalAssign(std::shared_ptr<EvalResults> target,
                                                  std::shared_ptr<EvalResults> source,
                                                  std::shared_ptr<Expression> assignment,
                                                  std::shared_ptr<Resources> scope) {
  // Most early exits and error paths hand back this result with no value in it, so callers must
  // cope with an assignment that yields nothing.
  auto r = newEvalResults();
  // The flag is saved and cleared before the early return below, so a failed target cannot leave
  // it set for the next assignment. The saved copy decides at the end whether a valueless source
  // still needs a message.
  const bool operandsFailed = operandsFailed_;
  operandsFailed_ = false;
  // For an indexed target the element takes the target's place: from here on its value is the
  // index and its waveform is the one to write to.
  if (target->arrayElement) {
    target = target->arrayElement;
  }
  if (!isSingle(target)) {
    return r;
  }
  const auto targetNode = assignment->children.empty() ? nullptr : assignment->children[0];
  std::string name = targetNode ? targetNode->name : std::string();
  // For an indexed target the variable's name sits in the first child of the array node, and that
  // is the name the scope updates need.
  if (targetNode && targetNode->operationType == eARRAY && !targetNode->children.empty() &&
      targetNode->children[0]) {
    name = targetNode->children[0]->name;
  }
  const EvalResultValue& t = single(target);
  const VarType tk = t.varType;
  const VarType sk = kindOf(source);
  const bool sourceSingle = isSingle(source);
  const VarSubType ss = sourceSingle ? single(source).varSubType : VAR_SUB_TYPE_NONE;
  const Value sv = sourceSingle ? single(source).value : Value();
  try {
    // ADDI with 0 as its source loads a constant; with a register as source and an immediate of 0
    // it copies that register.
    if (tk == VAR_TYPE_VAR && isCompileTime(sk)) {
      // The scope is updated before records are appended, so if it throws, the result holds no
      // half-made instructions.
      scope->updateVar(name);
      r->asmList.append(asmCommands->ADDI(t.reg, 0, sv));
      AsmList::Asm placeholder = asmCommands->asmSetVarPlaceholder(t.reg);
      r->node = placeholder.node;
      r->asmList.append(placeholder);
    } else if (tk == VAR_TYPE_VAR && sk == VAR_TYPE_VAR) {
      scope->updateVar(name);
      // The records that compute the source register have to stand in front of the copy that reads
      // it.
      takeRecords(r->asmList, *source);
      r->asmList.append(asmCommands->ADDI(t.reg, single(source).reg, 0));
      AsmList::Asm placeholder = asmCommands->asmSetVarPlaceholder(t.reg);
      r->node = placeholder.node;
      r->asmList.append(placeholder);
    } else if (tk == VAR_TYPE_CONST && isCompileTime(sk)) {
      scope->updateConst(name, sv.toDouble(), ss, false);
      r->setValue(VAR_TYPE_CONST, ss, sv);
    } else if (tk == VAR_TYPE_CVAR && isCompileTime(sk)) {
      scope->updateCvar(name, sv.toDouble(), ss);
      r->setValue(VAR_TYPE_CVAR, ss, sv);
    } else if (tk == VAR_TYPE_STRING && sk == VAR_TYPE_STRING) {
      scope->updateString(name, sv, ss);
      r->setValue(VAR_TYPE_STRING, ss, sv);
    } else if (tk == VAR_TYPE_WAVE && sk == VAR_TYPE_WAVE) {
      // An element target cannot take a whole wave, and an element source is a number and not a
      // wave. The messages therefore call the element side "const".
      if (t.varSubType == VAR_SUB_TYPE_VECT) {
        errorMessage(tableMessage(136, "wave", "const"));
      } else if (ss == VAR_SUB_TYPE_VECT) {
        errorMessage(tableMessage(136, "const", str(tk)));
      } else {
        scope->updateWave(name, sv.toString(), ss, wavetable->getWaveform(sv.toString()));
        r->setValue(VAR_TYPE_WAVE, ss, sv);
      }
    } else if (tk == VAR_TYPE_WAVE && sk == VAR_TYPE_STRING) {
      if (t.varSubType == VAR_SUB_TYPE_VECT) {
        errorMessage(tableMessage(136, "string", "const"));
      } else if (ss == VAR_SUB_TYPE_ARG) {
        const auto waveform = wavetable->newEmptyWaveform(name);
        scope->updateWave(name, waveform->name, VAR_SUB_TYPE_NONE, waveform);
        r->setValue(VAR_TYPE_WAVE, VAR_SUB_TYPE_ARG, Value(waveform->name));
      } else if (wavetable->waveformExists(sv.toString())) {
        scope->updateWave(name, sv.toString(), ss, wavetable->getWaveform(sv.toString()));
        r->setValue(VAR_TYPE_WAVE, ss, sv);
      } else {
        errorMessage(tableMessage(228, sv.toString()));
      }
    } else if (tk == VAR_TYPE_WAVE && isCompileTime(sk)) {
      // A number can go into a wave through an index alone, which needs both the element subtype
      // and a waveform to write to.
      if (t.varSubType != VAR_SUB_TYPE_VECT || !target->waveform) {
        errorMessage(tableMessage(136, str(sk), str(tk)));
      } else {
        auto waveform = target->waveform;
        // Copy on write: with a use count of 2 another holder would see the new sample, so the
        // name is bound to a copy and the original's count drops to 1.
        if (waveform->useCount >= 2) {
          const auto copy = wavetable->copyWaveform(waveform);
          --waveform->useCount;
          scope->updateWave(name, copy->name, ss, copy);
          waveform = copy;
        }
        const double wanted = t.value.toDouble();
        // This has to come before the range check, which reads the number of samples.
        wavetable->materialise(waveform);
        Signal& signal = waveform->signal;
        // The index is tested as a double before it becomes unsigned, so -1 is rejected here. With
        // 8 samples, 0 to 7 pass and 8 is an error.
        if (wanted >= 0.0 && wanted < static_cast<double>(signal.samples.size())) {
          const std::uint32_t index = t.value.toUint();
          signal.samples[index] = sv.toDouble();
          // The markers may be shorter than the samples, so they need their own bound.
          if (index < signal.markers.size()) {
            signal.markers[index] = 0;
          }
          waveform->modified = true;
        } else {
          errorMessage(tableText(15));
        }
      }
    } else if (tk != VAR_TYPE_NOTYPE && (sk != VAR_TYPE_NOTYPE || !operandsFailed)) {
      // A source without a value (such as an assignment used as a value) names its kind too,
      // unless its own error already explains the missing value.
      errorMessage(tableMessage(136, str(sk), str(tk)));
    }
  } catch (const ResourcesException& e) {
    errorMessage(e.what());
    // After the error a single source still passes on its kind and value, so the enclosing
    // expression has something to work with.
    r->setValue(sourceSingle ? sk : VAR_TYPE_NOTYPE, ss, sv);
  }
  return r;
}

std::shared_ptr<EvalResults> Compiler::incDec(std::shared_ptr<EvalResults> a,
                                              std::shared_ptr<EvalResults> b,
                                              std::shared_ptr<Resources> scope, int delta) {
  auto r = newEvalResults();
  const int id = delta > 0 ? 108 : 109;
  // Operand a is the postfix form, which yields the old value, and b the prefix form, which yields
  // the new one. The a cases are tested before the b case of the same kind.
  const VarType ka = kindOf(a);
  const VarType kb = kindOf(b);
  if (ka == VAR_TYPE_VAR) {
    takeRecords(r->asmList, *a);
    // The copy must come before the change. With 5 in the register, x++ leaves 5 in the fresh
    // register, which is the result, and 6 in the variable's own.
    const std::int32_t old = Resources::getRegister();
    r->asmList.append(asmCommands->ADDI(old, single(a).reg, 0));
    r->asmList.append(asmCommands->ADDI(single(a).reg, single(a).reg, delta));
    r->setValue(VAR_TYPE_VAR, old);
  } else if (kb == VAR_TYPE_VAR) {
    takeRecords(r->asmList, *b);
    r->asmList.append(asmCommands->ADDI(single(b).reg, single(b).reg, delta));
    // The prefix form needs no copy: the variable's own register already holds the new value.
    r->setValue(VAR_TYPE_VAR, single(b).reg);
  } else if (ka == VAR_TYPE_CVAR) {
    // A cvar changes at compile time, so no instruction is appended. The operand's text serves as
    // the name to update in the scope.
    const double old = single(a).value.toDouble();
    // Set before the update, so the old value is still the result when the scope refuses the
    // change.
    r->setValue(VAR_TYPE_CVAR, Value(old));
    try {
      scope->updateCvar(a->text, old + delta, VAR_SUB_TYPE_NONE);
    } catch (const ResourcesException&) {
      errorMessage(tableMessage(id, "cvar", a->text));
    }
  } else if (kb == VAR_TYPE_CVAR) {
    const double updated = single(b).value.toDouble() + delta;
    try {
      scope->updateCvar(b->text, updated, VAR_SUB_TYPE_NONE);
    } catch (const ResourcesException&) {
      errorMessage(tableMessage(id, "cvar", b->text));
    }
    r->setValue(VAR_TYPE_CVAR, Value(updated));
  } else if (isSingle(a) && ka != VAR_TYPE_NOTYPE) {
    errorMessage(tableMessage(id, str(ka), a->text));
  } else if (isSingle(b) && kb != VAR_TYPE_NOTYPE) {
    errorMessage(tableMessage(id, str(kb), b->text));
  }
  return r;
}

std::shared_ptr<EvalResults> Compiler::evalInc(std::shared_ptr<EvalResults> a,
                                               std::shared_ptr<EvalResults> b,
                                               std::shared_ptr<Resources> scope) {
  return incDec(a, b, scope, 1);
}

std::shared_ptr<EvalResults> Compiler::evalDec(std::shared_ptr<EvalResults> a,
                                               std::shared_ptr<EvalResults> b,
                                               std::shared_ptr<Resources> scope) {
  return incDec(a, b, scope, -1);
}

}  // namespace vornak
