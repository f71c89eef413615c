// Operators of the evaluator: arithmetic, waveform arithmetic, comparisons, logical and
// bitwise operators, shifts, assignment, increment and decrement.

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "qvAWG/qvAWGCompilerLib/Compiler.hpp"
#include "qvAWG/qvAWGCompilerLib/CompilerInternal.hpp"
#include "qvAWG/qvAWGCompilerLib/asm/AsmCommands.hpp"
#include "qvAWG/qvAWGCompilerLib/scope/Resources.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/Waveform.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/WaveformGenerator.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/Wavetable.hpp"

namespace vornak {

using namespace compiler_detail;

namespace {

std::int32_t lineOf(const std::shared_ptr<Expression>& node, std::int32_t current) {
  return (node && node->line >= 0) ? node->line : current;
}

// Two's-complement arithmetic on immediates: the sequencer computes modulo 2^32, and the
// negation of the most negative number must not overflow here.
std::int32_t negate(std::int32_t k) {
  return static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(k));
}

std::int32_t oneMinus(std::int32_t k) {
  return static_cast<std::int32_t>(1u - static_cast<std::uint32_t>(k));
}

bool isNumericTag(const Value& v) {
  return v.tag() == Value::INT || v.tag() == Value::UNSIGNED || v.tag() == Value::BOOL ||
         v.tag() == Value::DOUBLE;
}

// A compile-time number rounded toward the integers a var can hold, by `round` (floor or
// ceil), converted as the language converts to 32 bits.
std::int32_t roundedInt(const Value& v, double (*round)(double)) {
  const double d = v.toDouble();
  if (d == std::floor(d)) {
    return v.toInt();
  }
  return Value(round(d)).toInt();
}

bool isFractional(const Value& v) {
  const double d = v.toDouble();
  return std::isfinite(d) && d != std::floor(d);
}

std::shared_ptr<EvalResults> folded(const std::shared_ptr<EvalResults>& a,
                                    const std::shared_ptr<EvalResults>& b, double value) {
  auto r = std::make_shared<EvalResults>();
  r->setValue(combine(single(a).varType, single(b).varType),
              combine(single(a).varSubType, single(b).varSubType), Value(value));
  return r;
}

}  // namespace

std::shared_ptr<EvalResults> Compiler::evalOperation(std::shared_ptr<Expression> node,
                                                     std::shared_ptr<Resources> scope) {
  auto result = std::make_shared<EvalResults>();
  if (!node) {
    errorMessage(message(43), lineNr);
    return result;
  }
  if (node->operationType != eOPERATOR) {
    errorMessage(message(144), lineOf(node, lineNr));
    return result;
  }
  const auto first = node->children.size() > 0 ? node->children[0] : nullptr;
  const auto second = node->children.size() > 1 ? node->children[1] : nullptr;
  if (node->declaredType != VAR_TYPE_NOTYPE && node->op == eASSIGN && first) {
    first->declaredType = node->declaredType;
  }
  std::shared_ptr<EvalResults> a;
  std::shared_ptr<EvalResults> b;
  const std::uint64_t errorsBefore = errorCount_;
  {
    ReportLock lock(timingReport);
    a = first ? evaluate(first, scope) : std::make_shared<EvalResults>();
    if (!a) {
      return result;
    }
    b = second ? evaluate(second, scope) : std::make_shared<EvalResults>();
    if (!b) {
      return result;
    }
  }
  try {
    result->setValue(combine(kindOf(a), kindOf(b)));
  } catch (const VarTypeException& e) {
    errorMessage(e.what(), lineOf(node, lineNr));
    return result;
  }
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
      errorMessage(message(237), lineNr);
      break;
    default:
      hasEvaluator = false;
      errorMessage(message(122), lineOf(node, lineNr));
      break;
  }
  if (hasEvaluator) {
    if (node->op == eINC) {
      result->text = a->text + b->text + "++";
    } else if (node->op == eDEC) {
      result->text = a->text + b->text + "--";
    } else {
      result->text = a->text + joiner + b->text;
    }
  }
  const Element element(Element::inst, result->text, scope->name, lineOf(node, lineNr));
  stampElement(result->asmList, element.id);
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
  auto r = std::make_shared<EvalResults>();
  const VarType ka = kindOf(a);
  const VarType kb = kindOf(b);
  if (isSingle(a) && isSingle(b)) {
    if (ka == VAR_TYPE_VAR && isCompileTime(kb)) {
      r->asmList.append(a->asmList);
      const std::int32_t reg = Resources::getRegister();
      r->asmList.append(asmCommands->ADDI(reg, single(a).reg, single(b).value));
      r->setValue(VAR_TYPE_VAR, reg);
      return r;
    }
    if (isCompileTime(ka) && kb == VAR_TYPE_VAR) {
      r->asmList.append(b->asmList);
      const std::int32_t reg = Resources::getRegister();
      r->asmList.append(asmCommands->ADDI(reg, single(b).reg, single(a).value));
      r->setValue(VAR_TYPE_VAR, reg);
      return r;
    }
    if (ka == VAR_TYPE_VAR && kb == VAR_TYPE_VAR) {
      r->asmList.append(a->asmList);
      r->asmList.append(b->asmList);
      const std::int32_t reg = Resources::getRegister();
      r->asmList.append(asmCommands->ADDI(reg, single(a).reg, 0));
      r->asmList.append(asmCommands->ADDR(reg, single(b).reg));
      r->setValue(VAR_TYPE_VAR, reg);
      return r;
    }
    if (isCompileTime(ka) && isCompileTime(kb)) {
      return folded(a, b, single(a).value.toDouble() + single(b).value.toDouble());
    }
    if (ka == VAR_TYPE_STRING && kb == VAR_TYPE_STRING) {
      r->setValue(VAR_TYPE_STRING, combine(single(a).varSubType, single(b).varSubType),
                  Value(single(a).value.toString() + single(b).value.toString()));
      return r;
    }
    if (ka == VAR_TYPE_WAVE && kb == VAR_TYPE_WAVE) {
      return combineWaveforms("add", a, b);
    }
    if (ka == VAR_TYPE_WAVE && isCompileTime(kb)) {
      if (single(a).varSubType == VAR_SUB_TYPE_ARG) {
        return a;
      }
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
  errorMessage(format(112, str(ka), str(kb)));
  return r;
}

std::shared_ptr<EvalResults> Compiler::evalMinus(std::shared_ptr<EvalResults> a,
                                                 std::shared_ptr<EvalResults> b,
                                                 std::shared_ptr<Resources> scope) {
  auto r = std::make_shared<EvalResults>();
  const VarType ka = kindOf(a);
  const VarType kb = kindOf(b);
  if (isSingle(a) && isSingle(b)) {
    if (ka == VAR_TYPE_VAR && isCompileTime(kb)) {
      r->asmList.append(a->asmList);
      const std::int32_t reg = Resources::getRegister();
      r->asmList.append(asmCommands->ADDI(reg, single(a).reg, negate(single(b).value.toInt())));
      r->setValue(VAR_TYPE_VAR, reg);
      return r;
    }
    if (isCompileTime(ka) && kb == VAR_TYPE_VAR) {
      r->asmList.append(b->asmList);
      const std::int32_t reg = Resources::getRegister();
      r->asmList.append(asmCommands->ADDI(reg, 0, single(a).value));
      r->asmList.append(asmCommands->SUBR(reg, single(b).reg));
      r->setValue(VAR_TYPE_VAR, reg);
      return r;
    }
    if (ka == VAR_TYPE_VAR && kb == VAR_TYPE_VAR) {
      r->asmList.append(a->asmList);
      r->asmList.append(b->asmList);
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
  errorMessage(format(113, str(ka), str(kb)));
  return r;
}

std::shared_ptr<EvalResults> Compiler::evalMult(std::shared_ptr<EvalResults> a,
                                                std::shared_ptr<EvalResults> b,
                                                std::shared_ptr<Resources> scope) {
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
  errorMessage(format(137, str(ka), str(kb)));
  return std::make_shared<EvalResults>();
}

std::shared_ptr<EvalResults> Compiler::computeMult(std::shared_ptr<EvalResults> v,
                                                   std::shared_ptr<EvalResults> c,
                                                   std::shared_ptr<Resources> scope) {
  const double x = single(c).value.toDouble();
  if (x != std::floor(x) || x < 0) {
    errorMessage(message(135));
    return std::make_shared<EvalResults>();
  }
  if ((isSingle(v) && single(v).varSubType == VAR_SUB_TYPE_ARG) ||
      (isSingle(c) && single(c).varSubType == VAR_SUB_TYPE_ARG)) {
    return v;
  }
  const std::uint32_t n = single(c).value.toUint();
  auto r = std::make_shared<EvalResults>();
  const std::int32_t reg = Resources::getRegister();
  r->setValue(VAR_TYPE_VAR, reg);
  r->asmList.append(v->asmList);
  const std::int32_t source = single(v).reg;
  if (n == 0) {
    r->asmList.append(asmCommands->asmZero(reg));
    return r;
  }
  bool started = false;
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
  auto r = std::make_shared<EvalResults>();
  const VarType ka = kindOf(a);
  const VarType kb = kindOf(b);
  if (ka == VAR_TYPE_VAR || kb == VAR_TYPE_VAR) {
    errorMessage(message(218));
    return r;
  }
  if (isSingle(a) && isSingle(b)) {
    if (isCompileTime(ka) && isCompileTime(kb)) {
      const double divisor = single(b).value.toDouble();
      if (divisor == 0.0) {
        errorMessage(message(40));
        return r;
      }
      return folded(a, b, single(a).value.toDouble() / divisor);
    }
    if (isCompileTime(ka) && kb == VAR_TYPE_WAVE) {
      errorMessage(message(41));
      return r;
    }
    if (ka == VAR_TYPE_WAVE && isCompileTime(kb)) {
      const double divisor = single(b).value.toDouble();
      if (divisor == 0.0) {
        errorMessage(message(40));
        return r;
      }
      b->setValue(1.0 / divisor);
      return scaleWaveform(b, a);
    }
  }
  errorMessage(format(138, str(ka), str(kb)));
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
      errorMessage(message(40));
      return std::make_shared<EvalResults>();
    }
    return folded(a, b, std::fmod(single(a).value.toDouble(), divisor));
  }
  errorMessage(format(139, str(ka), str(kb)));
  return std::make_shared<EvalResults>();
}

std::shared_ptr<EvalResults> Compiler::evalNeg(std::shared_ptr<Expression> command,
                                               std::shared_ptr<Resources> scope) {
  const auto x = evaluate(command->children.empty() ? nullptr : command->children[0], scope);
  if (!x) {
    errorMessage(format(121, str(VAR_SUB_TYPE_NONE)));
    return std::make_shared<EvalResults>();
  }
  switch (kindOf(x)) {
    case VAR_TYPE_VAR: {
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
      errorMessage(format(121, kindName(x)));
      return x;
  }
}

std::shared_ptr<EvalResults> Compiler::evalPos(std::shared_ptr<Expression> command,
                                               std::shared_ptr<Resources> scope) {
  return evaluate(command->children.empty() ? nullptr : command->children[0], scope);
}

// ---- Waveform arithmetic ------------------------------------------------------------------

std::shared_ptr<EvalResults> Compiler::combineWaveforms(const std::string& function,
                                                        std::shared_ptr<EvalResults> a,
                                                        std::shared_ptr<EvalResults> b) {
  if (isSingle(a) && single(a).varSubType == VAR_SUB_TYPE_ARG) {
    return a;
  }
  if (isSingle(b) && single(b).varSubType == VAR_SUB_TYPE_ARG) {
    return b;
  }
  try {
    return waveformGenerator->eval(function, {lastValue(a), lastValue(b)});
  } catch (const WaveformGeneratorValueException& e) {
    errorMessage(e.what(), lineNr);
  } catch (const WaveformGeneratorException& e) {
    errorMessage(e.what(), lineNr);
  }
  return std::make_shared<EvalResults>();
}

std::shared_ptr<EvalResults> Compiler::constWaveform(unsigned int length, double value) {
  try {
    return waveformGenerator->eval("rect", {Value(length), Value(value)});
  } catch (const WaveformGeneratorValueException& e) {
    errorMessage(e.what(), lineNr);
  } catch (const WaveformGeneratorException& e) {
    errorMessage(e.what(), lineNr);
  }
  return std::make_shared<EvalResults>();
}

std::shared_ptr<EvalResults> Compiler::scaleWaveform(std::shared_ptr<EvalResults> factor,
                                                     std::shared_ptr<EvalResults> wave) {
  if (isSingle(wave) && single(wave).varSubType == VAR_SUB_TYPE_ARG) {
    return wave;
  }
  try {
    return waveformGenerator->eval("scale", {lastValue(wave), lastValue(factor)});
  } catch (const WaveformGeneratorValueException& e) {
    errorMessage(e.what(), lineNr);
  } catch (const WaveformGeneratorException& e) {
    errorMessage(e.what(), lineNr);
  }
  return std::make_shared<EvalResults>();
}

std::shared_ptr<EvalResults> Compiler::scaleWaveform(int factor,
                                                     std::shared_ptr<EvalResults> wave) {
  auto constant = std::make_shared<EvalResults>();
  constant->setValue(static_cast<double>(factor));
  return scaleWaveform(constant, wave);
}

// ---- Comparisons and logical operators ----------------------------------------------------

std::shared_ptr<EvalResults> Compiler::evalGreater(std::shared_ptr<EvalResults> a,
                                                   std::shared_ptr<EvalResults> b,
                                                   std::shared_ptr<Resources> scope) {
  auto r = std::make_shared<EvalResults>();
  r->asmList.append(a->asmList);
  r->asmList.append(b->asmList);
  const VarType ka = kindOf(a);
  const VarType kb = kindOf(b);
  if (ka == VAR_TYPE_VAR && isCompileTime(kb)) {
    // x > c holds for the integers above floor(c).
    const std::int32_t k = roundedInt(single(b).value, std::floor);
    const std::int32_t t = Resources::getRegister();
    const std::string label = Resources::newLabel("true");
    const std::int32_t reg = Resources::getRegister();
    r->asmList.append(asmCommands->ADDI(t, single(a).reg, negate(k)));
    r->asmList.append(asmCommands->asmOne(reg));
    r->asmList.append(asmCommands->BRGZ(t, label, false));
    r->asmList.append(asmCommands->asmZero(reg));
    r->asmList.append(asmCommands->asmLabel(label));
    r->setValue(VAR_TYPE_VAR, VAR_SUB_TYPE_BOOL, Value(), reg);
  } else if (isCompileTime(ka) && kb == VAR_TYPE_VAR) {
    // c > x holds for the integers below ceil(c).
    const std::int32_t k = roundedInt(single(a).value, std::ceil);
    const std::int32_t t = Resources::getRegister();
    const std::string label = Resources::newLabel("false");
    const std::int32_t reg = Resources::getRegister();
    r->asmList.append(asmCommands->ADDI(t, single(b).reg, oneMinus(k)));
    r->asmList.append(asmCommands->asmZero(reg));
    r->asmList.append(asmCommands->BRGZ(t, label, false));
    r->asmList.append(asmCommands->asmOne(reg));
    r->asmList.append(asmCommands->asmLabel(label));
    r->setValue(VAR_TYPE_VAR, VAR_SUB_TYPE_BOOL, Value(), reg);
  } else if (ka == VAR_TYPE_VAR && kb == VAR_TYPE_VAR) {
    const std::int32_t t = Resources::getRegister();
    const std::string label = Resources::newLabel("true");
    const std::int32_t reg = Resources::getRegister();
    r->asmList.append(asmCommands->ADDI(t, single(a).reg, 0));
    r->asmList.append(asmCommands->SUBR(t, single(b).reg));
    r->asmList.append(asmCommands->asmOne(reg));
    r->asmList.append(asmCommands->BRGZ(t, label, false));
    r->asmList.append(asmCommands->asmZero(reg));
    r->asmList.append(asmCommands->asmLabel(label));
    r->setValue(VAR_TYPE_VAR, VAR_SUB_TYPE_BOOL, Value(), reg);
  } else if (isCompileTime(ka) && isCompileTime(kb)) {
    const bool greater = single(a).value.toDouble() > single(b).value.toDouble();
    r->setValue(combine(ka, kb), VAR_SUB_TYPE_BOOL, Value(greater ? 1 : 0));
  } else {
    errorMessage(format(143, str(ka), str(kb)));
  }
  return r;
}

std::shared_ptr<EvalResults> Compiler::evalLower(std::shared_ptr<EvalResults> a,
                                                 std::shared_ptr<EvalResults> b,
                                                 std::shared_ptr<Resources> scope) {
  auto r = std::make_shared<EvalResults>();
  r->asmList.append(a->asmList);
  r->asmList.append(b->asmList);
  const VarType ka = kindOf(a);
  const VarType kb = kindOf(b);
  if (ka == VAR_TYPE_VAR && isCompileTime(kb)) {
    // x < c holds for the integers below ceil(c): x = 2 is below 2.5.
    const std::int32_t k = roundedInt(single(b).value, std::ceil);
    const std::int32_t t = Resources::getRegister();
    const std::string label = Resources::newLabel("false");
    const std::int32_t reg = Resources::getRegister();
    r->asmList.append(asmCommands->ADDI(t, single(a).reg, oneMinus(k)));
    r->asmList.append(asmCommands->asmZero(reg));
    r->asmList.append(asmCommands->BRGZ(t, label, false));
    r->asmList.append(asmCommands->asmOne(reg));
    r->asmList.append(asmCommands->asmLabel(label));
    r->setValue(VAR_TYPE_VAR, VAR_SUB_TYPE_BOOL, Value(), reg);
  } else if (isCompileTime(ka) && kb == VAR_TYPE_VAR) {
    // c < x holds for the integers above floor(c).
    const std::int32_t k = roundedInt(single(a).value, std::floor);
    const std::int32_t t = Resources::getRegister();
    const std::string label = Resources::newLabel("true");
    const std::int32_t reg = Resources::getRegister();
    r->asmList.append(asmCommands->ADDI(t, single(b).reg, negate(k)));
    r->asmList.append(asmCommands->asmOne(reg));
    r->asmList.append(asmCommands->BRGZ(t, label, false));
    r->asmList.append(asmCommands->asmZero(reg));
    r->asmList.append(asmCommands->asmLabel(label));
    r->setValue(VAR_TYPE_VAR, VAR_SUB_TYPE_BOOL, Value(), reg);
  } else if (ka == VAR_TYPE_VAR && kb == VAR_TYPE_VAR) {
    const std::int32_t t = Resources::getRegister();
    r->asmList.append(asmCommands->ADDI(t, single(b).reg, 0));
    r->asmList.append(asmCommands->SUBR(t, single(a).reg));
    const std::string label = Resources::newLabel("true");
    const std::int32_t reg = Resources::getRegister();
    r->asmList.append(asmCommands->asmOne(reg));
    r->asmList.append(asmCommands->BRGZ(t, label, false));
    r->asmList.append(asmCommands->asmZero(reg));
    r->asmList.append(asmCommands->asmLabel(label));
    r->setValue(VAR_TYPE_VAR, VAR_SUB_TYPE_BOOL, Value(), reg);
  } else if (isCompileTime(ka) && isCompileTime(kb)) {
    const bool lower = single(b).value.toDouble() > single(a).value.toDouble();
    r->setValue(combine(ka, kb), VAR_SUB_TYPE_BOOL, Value(lower ? 1 : 0));
  } else {
    errorMessage(format(143, str(ka), str(kb)));
  }
  return r;
}

std::shared_ptr<EvalResults> Compiler::evalEqual(std::shared_ptr<EvalResults> a,
                                                 std::shared_ptr<EvalResults> b,
                                                 std::shared_ptr<Resources> scope) {
  auto r = std::make_shared<EvalResults>();
  r->asmList.append(a->asmList);
  r->asmList.append(b->asmList);
  const VarType ka = kindOf(a);
  const VarType kb = kindOf(b);
  const auto neverEqual = [&](const Value& constant) {
    std::ostringstream text;
    text << "comparison of a var with the non-integer value " << constant.toDouble()
         << " is always false";
    warningMessage(text.str());
    r->setValue(VAR_TYPE_CVAR, VAR_SUB_TYPE_BOOL, Value(0));
  };
  std::int32_t t = -1;
  if (ka == VAR_TYPE_VAR && isCompileTime(kb)) {
    if (isFractional(single(b).value)) {
      neverEqual(single(b).value);
      return r;
    }
    const double d = single(b).value.toDouble();
    const std::int32_t k = single(b).value.toInt();
    t = Resources::getRegister();
    if (d > 2147483647.0 && d < 4294967295.0) {
      r->asmList.append(asmCommands->ADDI(t, single(a).reg, 0));
      const std::int32_t u = Resources::getRegister();
      r->asmList.append(asmCommands->ADDI(u, 0, k));
      r->asmList.append(asmCommands->SUBR(t, u));
    } else {
      r->asmList.append(asmCommands->ADDI(t, single(a).reg, negate(k)));
    }
  } else if (isCompileTime(ka) && kb == VAR_TYPE_VAR) {
    if (isFractional(single(a).value)) {
      neverEqual(single(a).value);
      return r;
    }
    const std::int32_t k = single(a).value.toInt();
    t = Resources::getRegister();
    r->asmList.append(asmCommands->ADDI(t, single(b).reg, negate(k)));
  } else if (ka == VAR_TYPE_VAR && kb == VAR_TYPE_VAR) {
    t = Resources::getRegister();
    r->asmList.append(asmCommands->ADDI(t, single(a).reg, 0));
    r->asmList.append(asmCommands->SUBR(t, single(b).reg));
  } else if (isCompileTime(ka) && isCompileTime(kb)) {
    const Value& x = single(a).value;
    const Value& y = single(b).value;
    // Numbers compare by value whatever kind of number they are: (a & 1) == 1 holds for an
    // unsigned 1 and a double 1.
    const bool equal = (isNumericTag(x) && isNumericTag(y))
                           ? Value(x.toDouble()) == Value(y.toDouble())
                           : x == y;
    r->setValue(VAR_TYPE_CVAR, VAR_SUB_TYPE_BOOL, Value(equal ? 1 : 0));
    return r;
  } else {
    errorMessage(format(143, str(ka), str(kb)));
    return r;
  }
  const std::string label = Resources::newLabel("true");
  const std::int32_t reg = Resources::getRegister();
  r->asmList.append(asmCommands->asmOne(reg));
  r->asmList.append(asmCommands->BRZ(t, label, false));
  r->asmList.append(asmCommands->asmZero(reg));
  r->asmList.append(asmCommands->asmLabel(label));
  r->setValue(VAR_TYPE_VAR, VAR_SUB_TYPE_BOOL, Value(), reg);
  return r;
}

std::shared_ptr<EvalResults> Compiler::evalLogAnd(std::shared_ptr<EvalResults> a,
                                                  std::shared_ptr<EvalResults> b,
                                                  std::shared_ptr<Resources> scope) {
  if (!(isSingle(a) && single(a).varSubType == VAR_SUB_TYPE_BOOL)) {
    a = valueToBool(a, scope);
  }
  if (!(isSingle(b) && single(b).varSubType == VAR_SUB_TYPE_BOOL)) {
    b = valueToBool(b, scope);
  }
  return evalAnd(a, b, scope);
}

std::shared_ptr<EvalResults> Compiler::evalLogOr(std::shared_ptr<EvalResults> a,
                                                 std::shared_ptr<EvalResults> b,
                                                 std::shared_ptr<Resources> scope) {
  if (!(isSingle(a) && single(a).varSubType == VAR_SUB_TYPE_BOOL)) {
    a = valueToBool(a, scope);
  }
  if (!(isSingle(b) && single(b).varSubType == VAR_SUB_TYPE_BOOL)) {
    b = valueToBool(b, scope);
  }
  return evalOr(a, b, scope);
}

std::shared_ptr<EvalResults> Compiler::evalNot(std::shared_ptr<Expression> command,
                                               std::shared_ptr<Resources> scope) {
  const auto x = evaluate(command->children.empty() ? nullptr : command->children[0], scope);
  if (!x) {
    errorMessage(format(131, str(VAR_SUB_TYPE_NONE)));
    return std::make_shared<EvalResults>();
  }
  const VarType kind = kindOf(x);
  switch (kind) {
    case VAR_TYPE_VAR: {
      const std::int32_t w = Resources::getRegister();
      const std::string nonZero = Resources::newLabel("nzero");
      const std::string end = Resources::newLabel("end");
      const std::int32_t source = single(x).reg;
      x->asmList.append(asmCommands->asmZero(w));
      x->asmList.append(asmCommands->BRZ(source, nonZero, false));
      x->asmList.append(asmCommands->BR(end, false));
      x->asmList.append(asmCommands->asmLabel(nonZero));
      x->asmList.append(asmCommands->asmOne(w));
      x->asmList.append(asmCommands->asmLabel(end));
      x->setValue(VAR_TYPE_VAR, w);
      break;
    }
    case VAR_TYPE_CONST:
    case VAR_TYPE_CVAR:
      x->setValue(VAR_TYPE_CONST, Value(single(x).value.toInt() == 0 ? 1 : 0));
      break;
    case VAR_TYPE_STRING:
    case VAR_TYPE_WAVE:
      x->setValue(VAR_TYPE_CONST, Value(single(x).value.toString().empty() ? 1 : 0));
      break;
    default:
      errorMessage(format(131, str(kind)));
      break;
  }
  return x;
}

// ---- Bitwise operators and shifts ---------------------------------------------------------

std::shared_ptr<EvalResults> Compiler::evalAnd(std::shared_ptr<EvalResults> a,
                                               std::shared_ptr<EvalResults> b,
                                               std::shared_ptr<Resources> scope) {
  return evalBitwise(a, b, scope, true);
}

std::shared_ptr<EvalResults> Compiler::evalOr(std::shared_ptr<EvalResults> a,
                                              std::shared_ptr<EvalResults> b,
                                              std::shared_ptr<Resources> scope) {
  return evalBitwise(a, b, scope, false);
}

std::shared_ptr<EvalResults> Compiler::evalBitwise(std::shared_ptr<EvalResults> a,
                                                   std::shared_ptr<EvalResults> b,
                                                   std::shared_ptr<Resources> scope,
                                                   bool isAnd) {
  auto r = std::make_shared<EvalResults>();
  const VarType ka = kindOf(a);
  const VarType kb = kindOf(b);
  // The run-time operand v against the compile-time operand c, in either order.
  const auto mixed = [&](const std::shared_ptr<EvalResults>& v,
                         const std::shared_ptr<EvalResults>& c) {
    const EvalResultValue& constant = single(c);
    if (constant.varSubType != VAR_SUB_TYPE_BOOL) {
      r->asmList.append(v->asmList);
      const std::int32_t reg = Resources::getRegister();
      r->setValue(VAR_TYPE_VAR, combine(single(v).varSubType, constant.varSubType), Value(), reg);
      r->asmList.append(isAnd ? asmCommands->ANDI(reg, single(v).reg, constant.value)
                              : asmCommands->ORI(reg, single(v).reg, constant.value));
      return;
    }
    const bool truth = constant.value.toBool();
    if (isAnd != truth) {
      // false & v and true | v do not depend on v.
      r->setValue(constant.varType, VAR_SUB_TYPE_BOOL, constant.value);
      return;
    }
    const auto asBool = valueToBool(v, scope);
    r->asmList.append(asBool->asmList);
    if (isSingle(asBool)) {
      r->setValue(VAR_TYPE_VAR, combine(single(asBool).varSubType, constant.varSubType), Value(),
                  single(asBool).reg);
    }
  };
  if (isSingle(a) && isSingle(b)) {
    if (ka == VAR_TYPE_VAR && isCompileTime(kb)) {
      mixed(a, b);
      return r;
    }
    if (isCompileTime(ka) && kb == VAR_TYPE_VAR) {
      mixed(b, a);
      return r;
    }
    if (ka == VAR_TYPE_VAR && kb == VAR_TYPE_VAR) {
      r->asmList.append(a->asmList);
      r->asmList.append(b->asmList);
      const std::int32_t reg = Resources::getRegister();
      r->setValue(VAR_TYPE_VAR, combine(single(a).varSubType, single(b).varSubType), Value(),
                  reg);
      r->asmList.append(asmCommands->ADDI(reg, single(a).reg, 0));
      r->asmList.append(isAnd ? asmCommands->ANDR(reg, single(b).reg)
                              : asmCommands->ORR(reg, single(b).reg));
      return r;
    }
    if (isCompileTime(ka) && isCompileTime(kb)) {
      const std::uint32_t x = single(a).value.toUint();
      const std::uint32_t y = single(b).value.toUint();
      r->setValue(combine(ka, kb), combine(single(a).varSubType, single(b).varSubType),
                  Value(isAnd ? (x & y) : (x | y)));
      return r;
    }
  }
  errorMessage(format(isAnd ? 140 : 141, str(ka), str(kb)));
  return r;
}

std::shared_ptr<EvalResults> Compiler::evalShift(std::shared_ptr<EvalResults> a,
                                                 std::shared_ptr<EvalResults> b,
                                                 std::shared_ptr<Resources> scope, bool right) {
  auto r = std::make_shared<EvalResults>();
  const VarType ka = kindOf(a);
  const VarType kb = kindOf(b);
  if (isCompileTime(ka) && isCompileTime(kb)) {
    const std::int32_t x = single(a).value.toInt();
    const std::int32_t s = single(b).value.toInt();
    const auto n = static_cast<unsigned>(std::llabs(static_cast<long long>(s)) & 31);
    std::int32_t shifted = 0;
    if ((s < 0) != right) {
      shifted = x >> n;
    } else {
      shifted = static_cast<std::int32_t>(static_cast<std::uint32_t>(x) << n);
    }
    r->setValue(combine(ka, kb), combine(single(a).varSubType, single(b).varSubType),
                Value(shifted));
    return r;
  }
  if (ka != VAR_TYPE_VAR && kb != VAR_TYPE_VAR) {
    errorMessage(format(207, str(ka), str(kb)));
    return r;
  }
  r->asmList.append(a->asmList);
  r->asmList.append(b->asmList);
  const std::int32_t reg = Resources::getRegister();
  r->setValue(VAR_TYPE_VAR,
              combine(isSingle(a) ? single(a).varSubType : VAR_SUB_TYPE_NONE,
                      isSingle(b) ? single(b).varSubType : VAR_SUB_TYPE_NONE),
              Value(), reg);
  std::int32_t source = -1;
  if (ka == VAR_TYPE_VAR) {
    source = single(a).reg;
  } else if (isCompileTime(ka)) {
    source = Resources::getRegister();
    r->asmList.append(asmCommands->ADDI(source, 0, single(a).value));
  } else {
    errorMessage(format(207, str(ka), str(kb)));
    return r;
  }
  if (ka == VAR_TYPE_VAR && isCompileTime(kb)) {
    const std::int32_t k = single(b).value.toInt();
    const auto n = static_cast<int>(std::llabs(static_cast<long long>(k)) & 31);
    r->asmList.append(asmCommands->ADDI(reg, source, 0));
    for (int i = 0; i < n; ++i) {
      r->asmList.append((k < 0) == right ? asmCommands->SSL(reg) : asmCommands->SSR(reg));
    }
    return r;
  }
  if (kb != VAR_TYPE_VAR) {
    errorMessage(format(207, str(ka), str(kb)));
    return r;
  }
  const std::int32_t amount = single(b).reg;
  r->asmList.append(asmCommands->ADDI(reg, source, 0));
  const std::string shiftLabel = Resources::newLabel("shift");
  const std::string endLabel = Resources::newLabel("end");
  r->asmList.append(asmCommands->BRGZ(amount, shiftLabel, false));
  r->asmList.append(asmCommands->BRZ(amount, endLabel, false));
  const std::int32_t j = Resources::getRegister();
  r->asmList.append(asmCommands->asmZero(j));
  r->asmList.append(asmCommands->SUBR(j, amount));
  r->asmList.append(asmCommands->ANDI(j, j, 31));
  // An amount that is a multiple of 32 shifts by nothing, as a constant amount does; the
  // loops below test their counter only after a shift.
  r->asmList.append(asmCommands->BRZ(j, endLabel, false));
  const std::string innerLabel = Resources::newLabel("iloop");
  r->asmList.append(asmCommands->asmLabel(innerLabel));
  r->asmList.append(right ? asmCommands->SSL(reg) : asmCommands->SSR(reg));
  r->asmList.append(asmCommands->ADDI(j, j, -1));
  r->asmList.append(asmCommands->BRGZ(j, innerLabel, false));
  r->asmList.append(asmCommands->BRZ(0, endLabel, false));
  r->asmList.append(asmCommands->asmLabel(shiftLabel));
  r->asmList.append(asmCommands->ANDI(j, amount, 31));
  r->asmList.append(asmCommands->BRZ(j, endLabel, false));
  const std::string loopLabel = Resources::newLabel("loop");
  r->asmList.append(asmCommands->asmLabel(loopLabel));
  r->asmList.append(right ? asmCommands->SSR(reg) : asmCommands->SSL(reg));
  r->asmList.append(asmCommands->ADDI(j, j, -1));
  r->asmList.append(asmCommands->BRGZ(j, loopLabel, false));
  r->asmList.append(asmCommands->asmLabel(endLabel));
  return r;
}

std::shared_ptr<EvalResults> Compiler::evalInv(std::shared_ptr<Expression> command,
                                               std::shared_ptr<Resources> scope) {
  const auto x = evaluate(command->children.empty() ? nullptr : command->children[0], scope);
  if (!x) {
    errorMessage(format(116, str(VAR_SUB_TYPE_NONE)));
    return std::make_shared<EvalResults>();
  }
  const VarType kind = kindOf(x);
  if (kind == VAR_TYPE_VAR) {
    const std::int32_t f = Resources::getRegister();
    const std::int32_t source = single(x).reg;
    x->asmList.append(asmCommands->ADDI(f, 0, -1));
    x->asmList.append(asmCommands->SUBR(f, source));
    x->setValue(VAR_TYPE_VAR, f);
  } else if (isCompileTime(kind)) {
    x->setValue(VAR_TYPE_CONST, Value(~single(x).value.toUint()));
  } else {
    errorMessage(format(116, str(kind)));
  }
  return x;
}

// ---- Assignment, increment and decrement --------------------------------------------------

std::shared_ptr<EvalResults> Compiler::evalAssign(std::shared_ptr<EvalResults> target,
                                                  std::shared_ptr<EvalResults> source,
                                                  std::shared_ptr<Expression> assignment,
                                                  std::shared_ptr<Resources> scope) {
  auto r = std::make_shared<EvalResults>();
  const bool operandsFailed = operandsFailed_;
  operandsFailed_ = false;
  if (target->arrayElement) {
    target = target->arrayElement;
  }
  if (!isSingle(target)) {
    return r;
  }
  const auto targetNode = assignment->children.empty() ? nullptr : assignment->children[0];
  std::string name = targetNode ? targetNode->name : std::string();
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
    if (tk == VAR_TYPE_VAR && isCompileTime(sk)) {
      scope->updateVar(name);
      r->asmList.append(asmCommands->ADDI(t.reg, 0, sv));
      AsmList::Asm placeholder = asmCommands->asmSetVarPlaceholder(t.reg);
      r->node = placeholder.node;
      r->asmList.append(placeholder);
    } else if (tk == VAR_TYPE_VAR && sk == VAR_TYPE_VAR) {
      scope->updateVar(name);
      r->asmList.append(source->asmList);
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
      scope->updateString(name, sv.toString(), ss);
      r->setValue(VAR_TYPE_STRING, ss, sv);
    } else if (tk == VAR_TYPE_WAVE && sk == VAR_TYPE_WAVE) {
      if (t.varSubType == VAR_SUB_TYPE_VECT) {
        errorMessage(format(136, "wave", "const"));
      } else if (ss == VAR_SUB_TYPE_VECT) {
        errorMessage(format(136, "const", str(tk)));
      } else {
        scope->updateWave(name, sv.toString(), ss);
        r->setValue(VAR_TYPE_WAVE, ss, sv);
      }
    } else if (tk == VAR_TYPE_WAVE && sk == VAR_TYPE_STRING) {
      if (t.varSubType == VAR_SUB_TYPE_VECT) {
        errorMessage(format(136, "string", "const"));
      } else if (ss == VAR_SUB_TYPE_ARG) {
        const auto waveform = wavetable->newEmptyWaveform(name);
        scope->updateWave(name, waveform->name, VAR_SUB_TYPE_NONE);
        r->setValue(VAR_TYPE_WAVE, VAR_SUB_TYPE_ARG, Value(waveform->name));
      } else if (wavetable->waveformExists(sv.toString())) {
        scope->updateWave(name, sv.toString(), ss);
        r->setValue(VAR_TYPE_WAVE, ss, sv);
      } else {
        errorMessage(format(228, sv.toString()));
      }
    } else if (tk == VAR_TYPE_WAVE && isCompileTime(sk)) {
      if (t.varSubType != VAR_SUB_TYPE_VECT || !target->waveform) {
        errorMessage(format(136, str(sk), str(tk)));
      } else {
        auto waveform = target->waveform;
        if (waveform->useCount >= 2) {
          const auto copy = wavetable->copyWaveform(waveform);
          --waveform->useCount;
          scope->updateWave(name, copy->name, ss);
          waveform = copy;
        }
        const std::uint32_t index = t.value.toUint();
        Signal& signal = waveform->signal;
        if (index < signal.samples.size()) {
          signal.samples[index] = sv.toDouble();
          if (index < signal.markers.size()) {
            signal.markers[index] = 0;
          }
          waveform->modified = true;
        } else {
          errorMessage(message(15));
        }
      }
    } else if (tk != VAR_TYPE_NOTYPE && (sk != VAR_TYPE_NOTYPE || !operandsFailed)) {
      // A source without a value (such as an assignment used as a value) names its kind too,
      // unless its own error already explains the missing value.
      errorMessage(format(136, str(sk), str(tk)));
    }
  } catch (const ResourcesException& e) {
    errorMessage(e.what());
    r->setValue(sourceSingle ? sk : VAR_TYPE_NOTYPE, ss, sv);
  }
  return r;
}

std::shared_ptr<EvalResults> Compiler::incDec(std::shared_ptr<EvalResults> a,
                                              std::shared_ptr<EvalResults> b,
                                              std::shared_ptr<Resources> scope, int delta) {
  auto r = std::make_shared<EvalResults>();
  const int id = delta > 0 ? 108 : 109;
  const VarType ka = kindOf(a);
  const VarType kb = kindOf(b);
  if (ka == VAR_TYPE_VAR) {
    r->asmList.append(a->asmList);
    const std::int32_t old = Resources::getRegister();
    r->asmList.append(asmCommands->ADDI(old, single(a).reg, 0));
    r->asmList.append(asmCommands->ADDI(single(a).reg, single(a).reg, delta));
    r->setValue(VAR_TYPE_VAR, old);
  } else if (kb == VAR_TYPE_VAR) {
    r->asmList.append(b->asmList);
    r->asmList.append(asmCommands->ADDI(single(b).reg, single(b).reg, delta));
    r->setValue(VAR_TYPE_VAR, single(b).reg);
  } else if (ka == VAR_TYPE_CVAR) {
    const double old = single(a).value.toDouble();
    r->setValue(VAR_TYPE_CVAR, Value(old));
    try {
      scope->updateCvar(a->text, old + delta, VAR_SUB_TYPE_NONE);
    } catch (const ResourcesException&) {
      errorMessage(format(id, "cvar", a->text));
    }
  } else if (kb == VAR_TYPE_CVAR) {
    const double updated = single(b).value.toDouble() + delta;
    try {
      scope->updateCvar(b->text, updated, VAR_SUB_TYPE_NONE);
    } catch (const ResourcesException&) {
      errorMessage(format(id, "cvar", b->text));
    }
    r->setValue(VAR_TYPE_CVAR, Value(updated));
  } else if (isSingle(a) && ka != VAR_TYPE_NOTYPE) {
    errorMessage(format(id, str(ka), a->text));
  } else if (isSingle(b) && kb != VAR_TYPE_NOTYPE) {
    errorMessage(format(id, str(kb), b->text));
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
