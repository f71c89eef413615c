// Operator dispatch, arithmetic and waveform arithmetic of the evaluator.

#include <cmath>
#include <string>
#include <vector>

#include "qvAWG/qvAWGCompilerLib/Compiler.hpp"
#include "qvAWG/qvAWGCompilerLib/CompilerInternal.hpp"
#include "qvAWG/qvAWGCompilerLib/asm/AsmCommands.hpp"
#include "qvAWG/qvAWGCompilerLib/scope/Resources.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Waveform.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/WaveformGenerator.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/Wavetable.hpp"

namespace vornak {

using namespace compiler_detail;

namespace {

// Both operands must hold exactly one value, as `single` reads their kinds. The caller has already
// done the arithmetic in double; only kind and subtype are derived here, each from both operands.
// The result starts with no records, since a value known at compile time takes no instruction.
std::shared_ptr<EvalResults> folded(const std::shared_ptr<EvalResults>& a,
                                    const std::shared_ptr<EvalResults>& b, double value) {
  auto r = newEvalResults();
  r->setValue(combine(single(a).varType, single(b).varType),
              combine(single(a).varSubType, single(b).varSubType), Value(value));
  return r;
}

// A binary operation other than an assignment, an increment or a decrement.
bool binaryOperation(const std::shared_ptr<Expression>& node) {
  // Assignments, increments and decrements are left out, so none of them is ever drawn into the
  // chain that `evalOperation` walks; they go through their own evaluation as operands.
  return node && node->operationType == eOPERATOR && node->op != eASSIGN && node->op != eINC &&
         node->op != eDEC && node->op != eNOOP;
}

// Such an operation whose left operand is one too.
bool leftChained(const std::shared_ptr<Expression>& node) {
  // Only the left side is looked at: `a + b + c` is parsed as `(a + b) + c` and chains, while the
  // right operand of `a + (b + c)` goes through `evaluate` and nests.
  return binaryOperation(node) && !node->children.empty() && binaryOperation(node->children[0]);
}

}  // namespace

// Evaluates the operands, then hands them to `applyOperator`, which picks the operator's
// evaluator. A chain of left operands is unrolled into a list and worked off in a loop instead of
// by recursion, so its length does not count as nesting. The outermost operator is applied last
// and is the one that stamps the records of the whole chain.
std::shared_ptr<EvalResults> Compiler::evalOperation(std::shared_ptr<Expression> node,
                                                     std::shared_ptr<Resources> scope) {
  auto result = newEvalResults();
  if (!node) {
    errorMessage(tableText(43), lineNr);
    return result;
  }
  if (node->operationType != eOPERATOR) {
    errorMessage(tableText(144), lineOf(node, lineNr));
    return result;
  }
  const auto first = node->children.size() > 0 ? node->children[0] : nullptr;
  // The type of a declaration with an initial value stands on the assignment node. It has to reach
  // the target before the target is evaluated as first operand further down.
  if (node->declaredType != VAR_TYPE_NOTYPE && node->op == eASSIGN && first) {
    first->declaredType = node->declaredType;
  }
  // A left operand that is itself such an operation (a + b + c ...) is evaluated here, from the
  // innermost operation out, as each level's own evaluation would do it: a long sum takes no
  // depth of the evaluation.
  std::vector<std::shared_ptr<Expression>> spine{node};
  // For `a + b + c` the list becomes { `(a + b) + c`, `a + b` }: index 0 is the node itself and
  // the last entry is the innermost operation. An assignment is not chained, so `x = a + b` gives
  // a list of one.
  while (leftChained(spine.back())) {
    spine.push_back(spine.back()->children[0]);
  }
  // Taken before any operand is evaluated and passed to every level, so that an error in an
  // operand or in an inner operator also marks the levels outside it as having failed operands.
  const std::uint64_t errorsBefore = errorCount_;
  std::shared_ptr<EvalResults> a;
  std::shared_ptr<EvalResults> b;
  {
    // The lock spans the operands and the inner operators. The block ends before the outermost
    // operator is applied, so that one enters the timing report with this lock released.
    ReportLock lock(timingReport);
    // The inner levels never pass through `evaluate`, so their line and their step are accounted
    // for here, from the outside in. Index 0 is skipped because it is the node this call was made
    // for. Without the count a long chain would take nothing from the step budget for its inner
    // operators.
    for (std::size_t k = 1; k < spine.size(); ++k) {
      setLineNr(spine[k]->line);
      countStep();
    }
    const auto& innermost = spine.back();
    const auto firstOperand = innermost->children.empty() ? nullptr : innermost->children[0];
    a = firstOperand ? evaluate(firstOperand, scope) : newEvalResults();
    // Runs from the innermost level outwards, with `a` carrying the value so far. For `a + b + c`:
    // at k = 1 `b` is evaluated and `a + b` applied, at k = 0 only `c` is evaluated, and the last
    // addition happens after the loop. The operands are thus evaluated in the order they are
    // written.
    for (std::size_t k = spine.size(); k-- > 0;) {
      const auto& level = spine[k];
      // A null operand drops its level: the operator is not applied and an empty result stands in
      // for its value, so that the next level out can go on. At the outermost level there is
      // nothing left to go on with, and the empty result is returned.
      if (!a) {
        if (k == 0) {
          return result;
        }
        a = newEvalResults();
        continue;
      }
      const auto second = level->children.size() > 1 ? level->children[1] : nullptr;
      b = second ? evaluate(second, scope) : newEvalResults();
      if (!b) {
        if (k == 0) {
          return result;
        }
        a = newEvalResults();
        continue;
      }
      if (k > 0) {
        a = applyOperator(level, a, b, scope, errorsBefore, false);
      }
    }
  }
  return applyOperator(node, a, b, scope, errorsBefore);
}

// Applies one operator and enters it in the timing report. The operands are already evaluated and
// must not be null. `errorsBefore` is the error count from before the first operand of the whole
// chain.
std::shared_ptr<EvalResults> Compiler::applyOperator(const std::shared_ptr<Expression>& node,
                                                     std::shared_ptr<EvalResults> a,
                                                     std::shared_ptr<EvalResults> b,
                                                     std::shared_ptr<Resources> scope,
                                                     std::uint64_t errorsBefore, bool stamp) {
  auto result = newEvalResults();
  try {
    // Run mainly for its check: kinds that do not go together throw here, before any evaluator
    // sees them. The value set is replaced by the evaluator's result and stays only where an
    // operator has no evaluator.
    result->setValue(combine(kindOf(a), kindOf(b)));
  } catch (const VarTypeException& e) {
    errorMessage(e.what(), lineOf(node, lineNr));
    return result;
  }
  // Has to be set after the operands and before the dispatch, since the evaluators called below
  // add errors of their own to the count.
  operandsFailed_ = errorCount_ != errorsBefore;
  std::string joiner;
  bool hasEvaluator = true;
  switch (node->op) {
    case eADD:
      result = evalPlus(a, b, scope);
      joiner = " + ";
      break;
    case eSUB:
      result = evalMinus(a, b, scope);
      joiner = " - ";
      break;
    case eMUL:
      result = evalMult(a, b, scope);
      joiner = " * ";
      break;
    case eDIV:
      result = evalDiv(a, b);
      joiner = " / ";
      break;
    case eMOD:
      result = evalMod(a, b);
      joiner = " % ";
      break;
    case eSHR:
      result = evalShift(a, b, scope, true);
      joiner = " >> ";
      break;
    case eSHL:
      result = evalShift(a, b, scope, false);
      joiner = " << ";
      break;
    case eGT:
      result = evalGreater(a, b, scope);
      joiner = " > ";
      break;
    case eLT:
      result = evalLower(a, b, scope);
      joiner = " < ";
      break;
    case eLE:
      // There are evaluators for greater, lower and equal only; the other three comparisons are
      // their inversions. `3 <= 3` becomes not (3 > 3), which is true.
      result = invertBool(evalGreater(a, b, scope), scope);
      joiner = " <= ";
      break;
    case eGE:
      result = invertBool(evalLower(a, b, scope), scope);
      joiner = " >= ";
      break;
    case eEQ:
      result = evalEqual(a, b, scope);
      joiner = " == ";
      break;
    case eNE:
      result = invertBool(evalEqual(a, b, scope), scope);
      joiner = " != ";
      break;
    case eINC:
      result = evalInc(a, b, scope);
      break;
    case eDEC:
      result = evalDec(a, b, scope);
      break;
    case eBITAND:
      result = evalAnd(a, b, scope);
      joiner = " & ";
      break;
    case eBITOR:
      result = evalOr(a, b, scope);
      joiner = " | ";
      break;
    case eLOGAND:
      result = evalLogAnd(a, b, scope);
      joiner = " && ";
      break;
    case eLOGOR:
      result = evalLogOr(a, b, scope);
      joiner = " || ";
      break;
    case eASSIGN:
      result = evalAssign(a, b, node, scope);
      joiner = " = ";
      break;
    case eBITXOR:
      hasEvaluator = false;
      errorMessage(tableText(237), lineNr);
      break;
    default:
      hasEvaluator = false;
      errorMessage(tableText(122), lineOf(node, lineNr));
      break;
  }
  // The text is built from the operands' texts after the evaluator has run, because the evaluator
  // replaces the whole result object. In a chain each level's text contains that of the level
  // below, hence `shortText` at every level.
  if (hasEvaluator) {
    if (node->op == eINC) {
      result->text = a->text + b->text + "++";
    } else if (node->op == eDEC) {
      result->text = a->text + b->text + "--";
    } else {
      result->text = shortText(a->text + joiner + b->text);
    }
  }
  const Element element(Element::inst, result->text, scope->name, lineOf(node, lineNr));
  if (stamp) {
    stampElement(result->asmList, element.id);
  }
  // Set whether or not the records were stamped: an inner level of a chain still has an element of
  // its own in the result and in the timing report.
  result->elementId = element.id;
  timingReport.closeLink(element, false);
  timingReport.addElement(element);
  timingReport.openLink(element, "", false);
  return result;
}

// ---- Arithmetic ---------------------------------------------------------------------------

std::shared_ptr<EvalResults> Compiler::evalPlus(std::shared_ptr<EvalResults> a,
                                                std::shared_ptr<EvalResults> b,
                                                std::shared_ptr<Resources> scope) {
  // Sums with a run-time variable become instructions, two compile-time values are folded, strings
  // are joined and waves go to the waveform generator. A pair of kinds that fits no case, or an
  // operand without exactly one value, falls through to message 112 and an empty result.
  auto r = newEvalResults();
  const VarType ka = kindOf(a);
  const VarType kb = kindOf(b);
  if (isSingle(a) && isSingle(b)) {
    if (ka == VAR_TYPE_VAR && isCompileTime(kb)) {
      // The operand's records come first, as they compute the register that the addition reads.
      // The sum goes to a fresh register: writing to the operand's own would change the variable
      // in `x + 3`.
      takeRecords(r->asmList, *a);
      const std::int32_t reg = Resources::getRegister();
      r->asmList.append(asmCommands->ADDI(reg, single(a).reg, single(b).value));
      r->setValue(VAR_TYPE_VAR, reg);
      return r;
    }
    if (isCompileTime(ka) && kb == VAR_TYPE_VAR) {
      takeRecords(r->asmList, *b);
      const std::int32_t reg = Resources::getRegister();
      r->asmList.append(asmCommands->ADDI(reg, single(b).reg, single(a).value));
      r->setValue(VAR_TYPE_VAR, reg);
      return r;
    }
    if (ka == VAR_TYPE_VAR && kb == VAR_TYPE_VAR) {
      takeRecords(r->asmList, *a);
      takeRecords(r->asmList, *b);
      const std::int32_t reg = Resources::getRegister();
      // ADDR adds to its destination, so the first operand is copied there by adding 0, and the
      // second is then added to the copy. Neither operand's register is written.
      r->asmList.append(asmCommands->ADDI(reg, single(a).reg, 0));
      r->asmList.append(asmCommands->ADDR(reg, single(b).reg));
      r->setValue(VAR_TYPE_VAR, reg);
      return r;
    }
    if (isCompileTime(ka) && isCompileTime(kb)) {
      return folded(a, b, single(a).value.toDouble() + single(b).value.toDouble());
    }
    if (ka == VAR_TYPE_STRING && kb == VAR_TYPE_STRING) {
      const Value& x = single(a).value;
      const Value& y = single(b).value;
      // The growth is admitted before the joined text is built, so a text too large is refused
      // before it takes memory.
      wavetable->admitText(Value::joinGrowth(x, y));
      // Copying text counts as work: 6400 bytes are 6400 / 16 = 400 samples, a little over 6 steps
      // at 64 samples each. Loops that keep growing a string therefore run into the step budget.
      r->setValue(VAR_TYPE_STRING, combine(single(a).varSubType, single(b).varSubType),
                  Value::join(x, y, wavetable->textAccount(), [this](std::uint64_t bytes) {
                    countWork(bytes / TEXT_BYTES_PER_SAMPLE, "the strings copied");
                  }));
      return r;
    }
    if (ka == VAR_TYPE_WAVE && kb == VAR_TYPE_WAVE) {
      return combineWaveforms("add", a, b);
    }
    if (ka == VAR_TYPE_WAVE && isCompileTime(kb)) {
      // `combineWaveforms` makes this test too, but the length of the wave is looked up before
      // that call, so the operand has to be returned here already.
      if (single(a).varSubType == VAR_SUB_TYPE_ARG) {
        return a;
      }
      // A constant is added by way of a constant wave of the same length: a wave of 32 samples
      // plus 0.5 becomes "add" of the wave and "rect" with length 32 and value 0.5. The value of a
      // wave operand is the name under which the wavetable knows it.
      const auto n = wavetable->getWaveformSampleLength(single(a).value.toString());
      return combineWaveforms("add", a, constWaveform(n, single(b).value.toDouble()));
    }
    if (isCompileTime(ka) && kb == VAR_TYPE_WAVE) {
      if (single(b).varSubType == VAR_SUB_TYPE_ARG) {
        return b;
      }
      const auto n = wavetable->getWaveformSampleLength(single(b).value.toString());
      return combineWaveforms("add", constWaveform(n, single(a).value.toDouble()), b);
    }
  }
  errorMessage(tableMessage(112, str(ka), str(kb)));
  return r;
}

std::shared_ptr<EvalResults> Compiler::evalMinus(std::shared_ptr<EvalResults> a,
                                                 std::shared_ptr<EvalResults> b,
                                                 std::shared_ptr<Resources> scope) {
  auto r = newEvalResults();
  const VarType ka = kindOf(a);
  const VarType kb = kindOf(b);
  if (isSingle(a) && isSingle(b)) {
    if (ka == VAR_TYPE_VAR && isCompileTime(kb)) {
      takeRecords(r->asmList, *a);
      const std::int32_t reg = Resources::getRegister();
      // The constant is subtracted by adding its negative: `x - 5` adds -5 to `x`, in a fresh
      // register so that `x` keeps its value.
      r->asmList.append(asmCommands->ADDI(reg, single(a).reg, negate(single(b).value.toInt())));
      r->setValue(VAR_TYPE_VAR, reg);
      return r;
    }
    if (isCompileTime(ka) && kb == VAR_TYPE_VAR) {
      takeRecords(r->asmList, *b);
      const std::int32_t reg = Resources::getRegister();
      // Subtraction does not commute, so unlike in `evalPlus` the constant cannot simply be the
      // immediate operand. For `10 - x` the 10 is loaded into the result register, and SUBR then
      // takes `x` away from it.
      r->asmList.append(asmCommands->ADDI(reg, 0, single(a).value));
      r->asmList.append(asmCommands->SUBR(reg, single(b).reg));
      r->setValue(VAR_TYPE_VAR, reg);
      return r;
    }
    if (ka == VAR_TYPE_VAR && kb == VAR_TYPE_VAR) {
      takeRecords(r->asmList, *a);
      takeRecords(r->asmList, *b);
      const std::int32_t reg = Resources::getRegister();
      r->asmList.append(asmCommands->ADDI(reg, single(a).reg, 0));
      r->asmList.append(asmCommands->SUBR(reg, single(b).reg));
      r->setValue(VAR_TYPE_VAR, reg);
      return r;
    }
    if (isCompileTime(ka) && isCompileTime(kb)) {
      return folded(a, b, single(a).value.toDouble() - single(b).value.toDouble());
    }
    if (ka == VAR_TYPE_WAVE && kb == VAR_TYPE_WAVE) {
      // The generator is asked for sums only: `a - b` is made as `a + (-1 * b)`. In the two cases
      // below, a constant on the right is negated before its wave is made, and a wave on the right
      // is scaled by -1.
      return combineWaveforms("add", a, scaleWaveform(-1, b));
    }
    if (ka == VAR_TYPE_WAVE && isCompileTime(kb)) {
      const auto n = wavetable->getWaveformSampleLength(single(a).value.toString());
      return combineWaveforms("add", a, constWaveform(n, -single(b).value.toDouble()));
    }
    if (isCompileTime(ka) && kb == VAR_TYPE_WAVE) {
      const auto n = wavetable->getWaveformSampleLength(single(b).value.toString());
      return combineWaveforms("add", constWaveform(n, single(a).value.toDouble()),
                              scaleWaveform(-1, b));
    }
  }
  errorMessage(tableMessage(113, str(ka), str(kb)));
  return r;
}

std::shared_ptr<EvalResults> Compiler::evalMult(std::shared_ptr<EvalResults> a,
                                                std::shared_ptr<EvalResults> b,
                                                std::shared_ptr<Resources> scope) {
  // Puts the operands into the order the helpers expect: `computeMult` takes the variable first
  // and the constant second, `scaleWaveform` the factor first and the wave second. Two run-time
  // variables match no case and end in message 137.
  const VarType ka = kindOf(a);
  const VarType kb = kindOf(b);
  if (isSingle(a) && isSingle(b)) {
    if (ka == VAR_TYPE_VAR && isCompileTime(kb)) {
      return computeMult(a, b, scope);
    }
    if (isCompileTime(ka) && kb == VAR_TYPE_VAR) {
      return computeMult(b, a, scope);
    }
    if (isCompileTime(ka) && isCompileTime(kb)) {
      return folded(a, b, single(a).value.toDouble() * single(b).value.toDouble());
    }
    if (ka == VAR_TYPE_WAVE && kb == VAR_TYPE_WAVE) {
      return combineWaveforms("multiply", a, b);
    }
    if (isCompileTime(ka) && kb == VAR_TYPE_WAVE) {
      return scaleWaveform(a, b);
    }
    if (ka == VAR_TYPE_WAVE && isCompileTime(kb)) {
      return scaleWaveform(b, a);
    }
  }
  errorMessage(tableMessage(137, str(ka), str(kb)));
  return newEvalResults();
}

std::shared_ptr<EvalResults> Compiler::computeMult(std::shared_ptr<EvalResults> v,
                                                   std::shared_ptr<EvalResults> c,
                                                   std::shared_ptr<Resources> scope) {
  // Multiplies a run-time variable `v` by a compile-time constant `c` with shifts and additions
  // alone. The constant must be a whole number from 0 to 4294967295, so `x * 1.5` and `x * -2` are
  // refused with message 135. NaN is refused there as well, as it compares unequal to itself.
  const double x = single(c).value.toDouble();
  if (x != std::floor(x) || x < 0) {
    errorMessage(tableText(135));
    return newEvalResults();
  }
  // This has to precede `toUint`, which needs a value that fits 32 bits. Infinity equals its own
  // floor, passes the test above and is stopped here.
  if (x > 4294967295.0) {
    errorMessage(tableMessage(5, numberText(x), 32));
    return newEvalResults();
  }
  if ((isSingle(v) && single(v).varSubType == VAR_SUB_TYPE_ARG) ||
      (isSingle(c) && single(c).varSubType == VAR_SUB_TYPE_ARG)) {
    return v;
  }
  const std::uint32_t n = single(c).value.toUint();
  auto r = newEvalResults();
  const std::int32_t reg = Resources::getRegister();
  r->setValue(VAR_TYPE_VAR, reg);
  takeRecords(r->asmList, *v);
  const std::int32_t source = single(v).reg;
  // The loop below writes the register only from the first set bit on. Zero has none, so the
  // register is cleared explicitly.
  if (n == 0) {
    r->asmList.append(asmCommands->asmZero(reg));
    return r;
  }
  bool started = false;
  // Goes from the highest bit down, doubling the result at each bit and adding the source where
  // the bit is set. For n = 10, binary 1010: copy v, shift to 2v, shift to 4v and add to 5v, shift
  // to 10v. Leading zero bits are skipped, so small constants give short code; the longest case,
  // all 32 bits set, takes one copy, 31 shifts and 31 additions.
  for (int bit = 31; bit >= 0; --bit) {
    const bool set = ((n >> bit) & 1u) != 0;
    if (!started) {
      if (set) {
        r->asmList.append(asmCommands->ADDI(reg, source, 0));
        started = true;
      }
      continue;
    }
    r->asmList.append(asmCommands->SSL(reg));
    if (set) {
      r->asmList.append(asmCommands->ADDR(reg, source));
    }
  }
  return r;
}

std::shared_ptr<EvalResults> Compiler::evalDiv(std::shared_ptr<EvalResults> a,
                                               std::shared_ptr<EvalResults> b) {
  auto r = newEvalResults();
  const VarType ka = kindOf(a);
  const VarType kb = kindOf(b);
  // Tested before anything else, so a run-time variable on either side gets message 218 whatever
  // the other operand is.
  if (ka == VAR_TYPE_VAR || kb == VAR_TYPE_VAR) {
    errorMessage(tableText(218));
    return r;
  }
  if (isSingle(a) && isSingle(b)) {
    if (isCompileTime(ka) && isCompileTime(kb)) {
      const double divisor = single(b).value.toDouble();
      // A floating-point division by zero would not fail but fold to infinity or NaN, and that
      // value would travel on into the program.
      if (divisor == 0.0) {
        errorMessage(tableText(40));
        return r;
      }
      return folded(a, b, single(a).value.toDouble() / divisor);
    }
    if (isCompileTime(ka) && kb == VAR_TYPE_WAVE) {
      errorMessage(tableText(41));
      return r;
    }
    if (ka == VAR_TYPE_WAVE && isCompileTime(kb)) {
      const double divisor = single(b).value.toDouble();
      if (divisor == 0.0) {
        errorMessage(tableText(40));
        return r;
      }
      // A wave is divided by scaling it with the reciprocal: `w / 4` scales by 0.25. The divisor
      // in `b` is overwritten for this; `applyOperator` reads only the text of `b` afterwards.
      b->setValue(1.0 / divisor);
      return scaleWaveform(b, a);
    }
  }
  errorMessage(tableMessage(138, str(ka), str(kb)));
  return r;
}

std::shared_ptr<EvalResults> Compiler::evalMod(std::shared_ptr<EvalResults> a,
                                               std::shared_ptr<EvalResults> b) {
  const VarType ka = kindOf(a);
  const VarType kb = kindOf(b);
  if (isSingle(a) && isSingle(b) && isCompileTime(ka) && isCompileTime(kb)) {
    const double divisor = single(b).value.toDouble();
    if (divisor == 0.0) {
      // A remainder by zero has no value; folding it to NaN would hide the mistake.
      errorMessage(tableText(40));
      return newEvalResults();
    }
    // `fmod` works on fractions too and gives the result the sign of the dividend: `5.5 % 2` is
    // 1.5 and `-7 % 3` is -1.
    return folded(a, b, std::fmod(single(a).value.toDouble(), divisor));
  }
  errorMessage(tableMessage(139, str(ka), str(kb)));
  return newEvalResults();
}

std::shared_ptr<EvalResults> Compiler::evalNeg(std::shared_ptr<Expression> command,
                                               std::shared_ptr<Resources> scope) {
  // Unlike the binary evaluators this one evaluates its operand itself, and it mostly changes and
  // returns the operand's own result object, which keeps the records already in it.
  const auto x = evaluate(command->children.empty() ? nullptr : command->children[0], scope);
  if (!x) {
    errorMessage(tableMessage(121, str(VAR_SUB_TYPE_NONE)));
    return newEvalResults();
  }
  switch (kindOf(x)) {
    case VAR_TYPE_VAR: {
      // Computes 0 - x in a fresh register, leaving the variable itself unchanged. `setValue` must
      // come last: it replaces the register that SUBR still has to read as its source.
      const std::int32_t reg = Resources::getRegister();
      x->asmList.append(asmCommands->asmZero(reg));
      x->asmList.append(asmCommands->SUBR(reg, single(x).reg));
      x->setValue(VAR_TYPE_VAR, reg);
      return x;
    }
    case VAR_TYPE_CONST:
    case VAR_TYPE_CVAR:
      x->setValue(-single(x).value.toDouble());
      return x;
    case VAR_TYPE_WAVE:
      return scaleWaveform(-1, x);
    default:
      errorMessage(tableMessage(121, kindName(x)));
      return x;
  }
}

std::shared_ptr<EvalResults> Compiler::evalPos(std::shared_ptr<Expression> command,
                                               std::shared_ptr<Resources> scope) {
  // The operand's result is handed on as it is, with no check of its kind, and a null result
  // reaches the caller as null.
  return evaluate(command->children.empty() ? nullptr : command->children[0], scope);
}

// ---- Waveform arithmetic ------------------------------------------------------------------

std::shared_ptr<EvalResults> Compiler::combineWaveforms(const std::string& function,
                                                        std::shared_ptr<EvalResults> a,
                                                        std::shared_ptr<EvalResults> b) {
  // An operand with this subtype is returned unchanged and the generator is not called, so no wave
  // is made. If both operands have it, the first one is returned.
  if (isSingle(a) && single(a).varSubType == VAR_SUB_TYPE_ARG) {
    return a;
  }
  if (isSingle(b) && single(b).varSubType == VAR_SUB_TYPE_ARG) {
    return b;
  }
  try {
    // What the generator throws ends here as a message at the current line. The caller gets an
    // empty result instead of an exception, so the evaluation can go on and report further errors.
    return waveformGenerator->eval(function, {lastValue(a), lastValue(b)});
  } catch (const WaveformGeneratorValueException& e) {
    errorMessage(e.what(), lineNr);
  } catch (const WaveformGeneratorException& e) {
    errorMessage(e.what(), lineNr);
  }
  return newEvalResults();
}

std::shared_ptr<EvalResults> Compiler::constWaveform(unsigned int length, double value) {
  try {
    // "rect" takes the length in samples first and the constant level second.
    return waveformGenerator->eval("rect", {Value(length), Value(value)});
  } catch (const WaveformGeneratorValueException& e) {
    errorMessage(e.what(), lineNr);
  } catch (const WaveformGeneratorException& e) {
    errorMessage(e.what(), lineNr);
  }
  return newEvalResults();
}

std::shared_ptr<EvalResults> Compiler::scaleWaveform(std::shared_ptr<EvalResults> factor,
                                                     std::shared_ptr<EvalResults> wave) {
  if (isSingle(wave) && single(wave).varSubType == VAR_SUB_TYPE_ARG) {
    return wave;
  }
  try {
    // The generator wants the wave before the factor, the reverse of this method's own parameters.
    return waveformGenerator->eval("scale", {lastValue(wave), lastValue(factor)});
  } catch (const WaveformGeneratorValueException& e) {
    errorMessage(e.what(), lineNr);
  } catch (const WaveformGeneratorException& e) {
    errorMessage(e.what(), lineNr);
  }
  return newEvalResults();
}

std::shared_ptr<EvalResults> Compiler::scaleWaveform(int factor,
                                                     std::shared_ptr<EvalResults> wave) {
  // The factor is wrapped as a compile-time value so that the overload above does the work,
  // including its test of the subtype and its handling of exceptions.
  auto constant = newEvalResults();
  constant->setValue(static_cast<double>(factor));
  return scaleWaveform(constant, wave);
}

}  // namespace vornak
