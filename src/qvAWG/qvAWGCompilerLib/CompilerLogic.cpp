// Comparisons, logical and bitwise operators and shifts of the evaluator.

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "qvAWG/qvAWGCompilerLib/Compiler.hpp"
#include "qvAWG/qvAWGCompilerLib/CompilerInternal.hpp"
#include "qvAWG/qvAWGCompilerLib/asm/AsmCommands.hpp"
#include "qvAWG/qvAWGCompilerLib/scope/Resources.hpp"

namespace vornak {

using namespace compiler_detail;

namespace {

// Separates the values evalEqual may compare as doubles from the rest, such as strings, which have
// to be compared as they are.
bool isNumericTag(const Value& v) {
  return v.tag() == Value::INT || v.tag() == Value::UNSIGNED || v.tag() == Value::BOOL ||
         v.tag() == Value::DOUBLE;
}

// A compile-time number rounded toward the integers a var can hold, by `round` (floor or
// ceil), converted as the language converts to 32 bits.
std::int32_t roundedInt(const Value& v, double (*round)(double)) {
  // The rounding is needed only when there is a fraction: 2.5 becomes 2 with floor and 3 with
  // ceil, -2.5 becomes -3 and -2. A whole value skips it and is converted straight from its own
  // representation.
  const double d = v.toDouble();
  if (d == std::floor(d)) {
    return v.toInt();
  }
  return Value(round(d)).toInt();
}

// True only for a finite number with a fraction, one that no integer register can equal. Without
// the isfinite test NaN would count as fractional, since it differs from its own floor; an
// infinity equals its floor and is not fractional either way.
bool isFractional(const Value& v) {
  const double d = v.toDouble();
  return std::isfinite(d) && d != std::floor(d);
}

}  // namespace

// ---- Comparisons and logical operators ----------------------------------------------------

std::shared_ptr<EvalResults> Compiler::evalGreater(std::shared_ptr<EvalResults> a,
                                                   std::shared_ptr<EvalResults> b,
                                                   std::shared_ptr<Resources> scope) {
  // The run-time branches share one scheme: a scratch register t gets a difference whose sign
  // decides, reg gets a first answer, and a branch on t skips the instruction that would overwrite
  // it. Both operands must be non-null, because their records are taken before kindOf looks at
  // them. Taking the records leaves the values in place, so single(a) and single(b) can still be
  // read below.
  auto r = newEvalResults();
  takeRecords(r->asmList, *a);
  takeRecords(r->asmList, *b);
  const VarType ka = kindOf(a);
  const VarType kb = kindOf(b);
  if (ka == VAR_TYPE_VAR && isCompileTime(kb)) {
    // x > c holds for the integers above floor(c).
    const std::int32_t k = roundedInt(single(b).value, std::floor);
    // t becomes x - k, which is positive exactly when x lies above k. For x > 2.5, k is 2: x = 3
    // gives 1 and takes the branch, keeping the one; x = 2 gives 0 and falls through to the zero.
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
    // Here the branch fires when the answer is false. t becomes x + 1 - k, which is positive once
    // x reaches k. For 2.5 > x, k is 3: x = 2 gives 0 and falls through to the one, x = 3 gives 1
    // and keeps the zero.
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
    // SUBR subtracts in place, so a is first copied into t; subtracting from its own register
    // would change the variable the program goes on using. t ends as a - b.
    r->asmList.append(asmCommands->ADDI(t, single(a).reg, 0));
    r->asmList.append(asmCommands->SUBR(t, single(b).reg));
    r->asmList.append(asmCommands->asmOne(reg));
    r->asmList.append(asmCommands->BRGZ(t, label, false));
    r->asmList.append(asmCommands->asmZero(reg));
    r->asmList.append(asmCommands->asmLabel(label));
    r->setValue(VAR_TYPE_VAR, VAR_SUB_TYPE_BOOL, Value(), reg);
  } else if (isCompileTime(ka) && isCompileTime(kb)) {
    // With both sides known no instruction is needed. The comparison is made on doubles, so
    // fractions count: 2.5 > 2 gives 1.
    const bool greater = single(a).value.toDouble() > single(b).value.toDouble();
    r->setValue(combine(ka, kb), VAR_SUB_TYPE_BOOL, Value(greater ? 1 : 0));
  } else {
    // Strings, waves and results without exactly one value end here. The result then carries the
    // operands' records but is given no value.
    errorMessage(tableMessage(143, str(ka), str(kb)));
  }
  return r;
}

// The mirror image of evalGreater: a < b is tested as b > a, with the operands' records still
// taken in source order, so that the code of a runs before the code of b.
std::shared_ptr<EvalResults> Compiler::evalLower(std::shared_ptr<EvalResults> a,
                                                 std::shared_ptr<EvalResults> b,
                                                 std::shared_ptr<Resources> scope) {
  auto r = newEvalResults();
  takeRecords(r->asmList, *a);
  takeRecords(r->asmList, *b);
  const VarType ka = kindOf(a);
  const VarType kb = kindOf(b);
  if (ka == VAR_TYPE_VAR && isCompileTime(kb)) {
    // x < c holds for the integers below ceil(c): x = 2 is below 2.5.
    const std::int32_t k = roundedInt(single(b).value, std::ceil);
    // t becomes x + 1 - k and is positive when x is too large. For x < 2.5, k is 3: x = 2 gives 0
    // and leads to the one, x = 3 gives 1 and keeps the zero.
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
    // t becomes x - k. For 2.5 < x, k is 2, so x = 3 gives 1 and keeps the one, while x = 2 gives
    // 0 and goes on to the zero.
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
    // b is the one copied here, since t has to hold b - a: a = 2 and b = 5 give 3, which is
    // positive, so the one stays.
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
    errorMessage(tableMessage(143, str(ka), str(kb)));
  }
  return r;
}

// Each run-time case only has to leave in t a number that is zero exactly when the operands are
// equal; the shared code at the end turns it into 0 or 1. The cases decided at compile time, and
// the error case, return before that code.
std::shared_ptr<EvalResults> Compiler::evalEqual(std::shared_ptr<EvalResults> a,
                                                 std::shared_ptr<EvalResults> b,
                                                 std::shared_ptr<Resources> scope) {
  auto r = newEvalResults();
  takeRecords(r->asmList, *a);
  takeRecords(r->asmList, *b);
  const VarType ka = kindOf(a);
  const VarType kb = kindOf(b);
  // A register holds integers, so a constant such as 2.5 can match none of them. The answer is a
  // compile-time 0 with a warning, and no comparison is emitted; records already taken from the
  // operands stay in the result.
  const auto neverEqual = [&](const Value& constant) {
    std::ostringstream text;
    text << "comparison of a var with the non-integer value " << constant.toDouble()
         << " is always false";
    warningMessage(text.str());
    r->setValue(VAR_TYPE_CVAR, VAR_SUB_TYPE_BOOL, Value(0));
  };
  // Stays -1 until a run-time case allocates a register. Every path that leaves it unset must
  // return before the BRZ on t below.
  std::int32_t t = -1;
  if (ka == VAR_TYPE_VAR && isCompileTime(kb)) {
    // This test has to come before toInt, which can only yield an integer: the fraction would be
    // lost, and the comparison would be made against a different number.
    if (isFractional(single(b).value)) {
      neverEqual(single(b).value);
      return r;
    }
    const double d = single(b).value.toDouble();
    const std::int32_t k = single(b).value.toInt();
    t = Resources::getRegister();
    // A constant in this range lies above the largest signed 32-bit number. It is loaded into a
    // register of its own and subtracted there, instead of being negated into the immediate;
    // either way t ends as a - k modulo 2^32.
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
    // Values that are not both numbers, such as two strings, use the comparison of Value itself.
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
    errorMessage(tableMessage(143, str(ka), str(kb)));
    return r;
  }
  // The one is written first and the zero is skipped when t is zero. For x == 5, t is x - 5: x = 5
  // takes the branch and keeps 1, x = 7 leaves 2 in t and ends with 0.
  const std::string label = Resources::newLabel("true");
  const std::int32_t reg = Resources::getRegister();
  r->asmList.append(asmCommands->asmOne(reg));
  r->asmList.append(asmCommands->BRZ(t, label, false));
  r->asmList.append(asmCommands->asmZero(reg));
  r->asmList.append(asmCommands->asmLabel(label));
  r->setValue(VAR_TYPE_VAR, VAR_SUB_TYPE_BOOL, Value(), reg);
  return r;
}

// Both operands arrive already evaluated, so nothing is short-circuited here. Each is reduced to a
// truth value first, because a bitwise and of raw numbers would be wrong: 1 & 2 is 0, although
// both are true. An operand already marked as bool is left alone, which saves the conversion code.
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

// Follows evalLogAnd; the conversion matters here because 4 | 1 would give 5 where a logical or
// has to give 1.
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

// Evaluates its operand and reuses that result object: the new instructions go behind the
// operand's own records, and then the value is replaced.
std::shared_ptr<EvalResults> Compiler::evalNot(std::shared_ptr<Expression> command,
                                               std::shared_ptr<Resources> scope) {
  const auto x = evaluate(command->children.empty() ? nullptr : command->children[0], scope);
  // An operator node without an operand passes null on to evaluate. A null result is reported and
  // replaced by an empty one, so the caller always gets an object to work with.
  if (!x) {
    errorMessage(tableMessage(131, str(VAR_SUB_TYPE_NONE)));
    return newEvalResults();
  }
  const VarType kind = kindOf(x);
  switch (kind) {
    case VAR_TYPE_VAR: {
      const std::int32_t w = Resources::getRegister();
      const std::string nonZero = Resources::newLabel("nzero");
      const std::string end = Resources::newLabel("end");
      // Read before setValue, which replaces the value this register number comes from.
      const std::int32_t source = single(x).reg;
      x->asmList.append(asmCommands->asmZero(w));
      // The branch to the label is taken when the source is zero, whatever the label's name
      // suggests. So the code behind it writes the one, while a nonzero source falls through,
      // keeps the zero already in w and jumps to the end.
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
      // For text, not asks whether it is empty: an empty string gives 1, any other gives 0.
      x->setValue(VAR_TYPE_CONST, Value(single(x).value.toString().empty() ? 1 : 0));
      break;
    default:
      errorMessage(tableMessage(131, str(kind)));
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

// Does the work of both & and |, and of && and || once their operands are truth values. The
// isSingle checks come first because single() reads the first value without testing that there is
// one.
std::shared_ptr<EvalResults> Compiler::evalBitwise(std::shared_ptr<EvalResults> a,
                                                   std::shared_ptr<EvalResults> b,
                                                   std::shared_ptr<Resources> scope,
                                                   bool isAnd) {
  auto r = newEvalResults();
  const VarType ka = kindOf(a);
  const VarType kb = kindOf(b);
  // The run-time operand v against the compile-time operand c, in either order.
  const auto mixed = [&](const std::shared_ptr<EvalResults>& v,
                         const std::shared_ptr<EvalResults>& c) {
    const EvalResultValue& constant = single(c);
    // A plain number is combined bit by bit as an immediate. A constant marked as bool is treated
    // as a truth value further down, where the outcome may be known without reading v.
    if (constant.varSubType != VAR_SUB_TYPE_BOOL) {
      takeRecords(r->asmList, *v);
      const std::int32_t reg = Resources::getRegister();
      r->setValue(VAR_TYPE_VAR, combine(single(v).varSubType, constant.varSubType), Value(), reg);
      r->asmList.append(isAnd ? asmCommands->ANDI(reg, single(v).reg, constant.value)
                              : asmCommands->ORI(reg, single(v).reg, constant.value));
      return;
    }
    const bool truth = constant.value.toBool();
    // The two differ in just two cases: and with false, or with true. In both the constant itself
    // is the answer.
    if (isAnd != truth) {
      // false & v and true | v do not depend on v.
      r->setValue(constant.varType, VAR_SUB_TYPE_BOOL, constant.value);
      return;
    }
    // What remains is true & v and false | v, where the constant changes nothing and the result is
    // the truth value of v. The register valueToBool delivers is passed on as it is, without
    // another instruction.
    const auto asBool = valueToBool(v, scope);
    takeRecords(r->asmList, *asBool);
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
      takeRecords(r->asmList, *a);
      takeRecords(r->asmList, *b);
      const std::int32_t reg = Resources::getRegister();
      r->setValue(VAR_TYPE_VAR, combine(single(a).varSubType, single(b).varSubType), Value(),
                  reg);
      // ANDR and ORR change their first register, so they work on a copy of a; otherwise the
      // expression a & b would alter the variable a.
      r->asmList.append(asmCommands->ADDI(reg, single(a).reg, 0));
      r->asmList.append(isAnd ? asmCommands->ANDR(reg, single(b).reg)
                              : asmCommands->ORR(reg, single(b).reg));
      return r;
    }
    if (isCompileTime(ka) && isCompileTime(kb)) {
      // Computed on unsigned 32-bit patterns: 6 and 3 give 2 with &, 7 with |.
      const std::uint32_t x = single(a).value.toUint();
      const std::uint32_t y = single(b).value.toUint();
      r->setValue(combine(ka, kb), combine(single(a).varSubType, single(b).varSubType),
                  Value(isAnd ? (x & y) : (x | y)));
      return r;
    }
  }
  // Reached when either operand is missing, has no value or several, or is of a kind without bits,
  // such as a string.
  errorMessage(tableMessage(isAnd ? 140 : 141, str(ka), str(kb)));
  return r;
}

// Shifts by the absolute amount modulo 32, and a negative amount reverses the direction. The three
// ways of doing it, at compile time, with a constant amount and with a run-time amount, must keep
// to the same rule, or an expression would change its value once an operand becomes a var.
std::shared_ptr<EvalResults> Compiler::evalShift(std::shared_ptr<EvalResults> a,
                                                 std::shared_ptr<EvalResults> b,
                                                 std::shared_ptr<Resources> scope, bool right) {
  auto r = newEvalResults();
  const VarType ka = kindOf(a);
  const VarType kb = kindOf(b);
  if (isCompileTime(ka) && isCompileTime(kb)) {
    const std::int32_t x = single(a).value.toInt();
    const std::int32_t s = single(b).value.toInt();
    // Widened to 64 bits before taking the absolute value, because that of the most negative
    // 32-bit number does not fit in 32 bits. An amount of 33 gives 1, and -2 gives 2.
    const auto n = static_cast<unsigned>(std::llabs(static_cast<long long>(s)) & 31);
    std::int32_t shifted = 0;
    // True for a right shift by zero or more and for a left shift by a negative amount: 8 >> 2 and
    // 8 << -2 both give 2.
    if ((s < 0) != right) {
      shifted = x >> n;
    } else {
      // Shifted as unsigned, so that bits moving into or past the sign bit are well defined.
      shifted = static_cast<std::int32_t>(static_cast<std::uint32_t>(x) << n);
    }
    r->setValue(combine(ka, kb), combine(single(a).varSubType, single(b).varSubType),
                Value(shifted));
    return r;
  }
  // Past this check at least one operand is a var; the checks further down deal with the other
  // one.
  if (ka != VAR_TYPE_VAR && kb != VAR_TYPE_VAR) {
    errorMessage(tableMessage(207, str(ka), str(kb)));
    return r;
  }
  takeRecords(r->asmList, *a);
  takeRecords(r->asmList, *b);
  const std::int32_t reg = Resources::getRegister();
  r->setValue(VAR_TYPE_VAR,
              combine(isSingle(a) ? single(a).varSubType : VAR_SUB_TYPE_NONE,
                      isSingle(b) ? single(b).varSubType : VAR_SUB_TYPE_NONE),
              Value(), reg);
  std::int32_t source = -1;
  if (ka == VAR_TYPE_VAR) {
    source = single(a).reg;
  } else if (isCompileTime(ka)) {
    // The shift instructions work on registers, so a constant left operand is loaded into one
    // first. Register 0 serves as the zero that the immediate is added to.
    source = Resources::getRegister();
    r->asmList.append(asmCommands->ADDI(source, 0, single(a).value));
  } else {
    errorMessage(tableMessage(207, str(ka), str(kb)));
    return r;
  }
  if (ka == VAR_TYPE_VAR && isCompileTime(kb)) {
    const std::int32_t k = single(b).value.toInt();
    const auto n = static_cast<int>(std::llabs(static_cast<long long>(k)) & 31);
    // The copy keeps the source variable unchanged and is the whole result when n is 0.
    r->asmList.append(asmCommands->ADDI(reg, source, 0));
    for (int i = 0; i < n; ++i) {
      // SSL and SSR take no amount, so one instruction is emitted per bit, at most 31. A left
      // shift by 3 appends three SSL, a left shift by -3 three SSR.
      r->asmList.append((k < 0) == right ? asmCommands->SSL(reg) : asmCommands->SSR(reg));
    }
    return r;
  }
  if (kb != VAR_TYPE_VAR) {
    errorMessage(tableMessage(207, str(ka), str(kb)));
    return r;
  }
  const std::int32_t amount = single(b).reg;
  // Copied before any branch, so that an amount of zero, which jumps straight to the end, leaves
  // the unshifted value in reg.
  r->asmList.append(asmCommands->ADDI(reg, source, 0));
  const std::string shiftLabel = Resources::newLabel("shift");
  const std::string endLabel = Resources::newLabel("end");
  // The sign is known only at run time, so a loop is emitted for each direction: positive amounts
  // jump to the second one, zero leaves, and negative amounts fall through to the first.
  r->asmList.append(asmCommands->BRGZ(amount, shiftLabel, false));
  r->asmList.append(asmCommands->BRZ(amount, endLabel, false));
  const std::int32_t j = Resources::getRegister();
  // The counter j gets 0 - amount in a register of its own, so the variable holding the amount is
  // not counted down. An amount of -33 gives 33, which the mask reduces to 1.
  r->asmList.append(asmCommands->asmZero(j));
  r->asmList.append(asmCommands->SUBR(j, amount));
  r->asmList.append(asmCommands->ANDI(j, j, 31));
  // An amount that is a multiple of 32 shifts by nothing, as a constant amount does; the
  // loops below test their counter only after a shift.
  r->asmList.append(asmCommands->BRZ(j, endLabel, false));
  const std::string innerLabel = Resources::newLabel("iloop");
  r->asmList.append(asmCommands->asmLabel(innerLabel));
  // The amount is negative here, so the direction is the opposite of the operator's.
  r->asmList.append(right ? asmCommands->SSL(reg) : asmCommands->SSR(reg));
  r->asmList.append(asmCommands->ADDI(j, j, -1));
  r->asmList.append(asmCommands->BRGZ(j, innerLabel, false));
  // Register 0 reads as zero, so this branch is always taken; it keeps the negative case from
  // running on into the loop for positive amounts.
  r->asmList.append(asmCommands->BRZ(0, endLabel, false));
  r->asmList.append(asmCommands->asmLabel(shiftLabel));
  r->asmList.append(asmCommands->ANDI(j, amount, 31));
  r->asmList.append(asmCommands->BRZ(j, endLabel, false));
  const std::string loopLabel = Resources::newLabel("loop");
  r->asmList.append(asmCommands->asmLabel(loopLabel));
  // A positive amount shifts the way the operator says. With an amount of 34, j starts at 2 and
  // the body runs twice.
  r->asmList.append(right ? asmCommands->SSR(reg) : asmCommands->SSL(reg));
  r->asmList.append(asmCommands->ADDI(j, j, -1));
  r->asmList.append(asmCommands->BRGZ(j, loopLabel, false));
  r->asmList.append(asmCommands->asmLabel(endLabel));
  return r;
}

// Like evalNot, this extends and returns the operand's own result object, and answers a missing
// operand with an error and an empty result.
std::shared_ptr<EvalResults> Compiler::evalInv(std::shared_ptr<Expression> command,
                                               std::shared_ptr<Resources> scope) {
  const auto x = evaluate(command->children.empty() ? nullptr : command->children[0], scope);
  if (!x) {
    errorMessage(tableMessage(116, str(VAR_SUB_TYPE_NONE)));
    return newEvalResults();
  }
  const VarType kind = kindOf(x);
  if (kind == VAR_TYPE_VAR) {
    const std::int32_t f = Resources::getRegister();
    const std::int32_t source = single(x).reg;
    // The complement is built by subtraction: in two's complement ~x equals -1 - x, so x = 5 gives
    // -6. f starts at -1 because SUBR subtracts in place, which also leaves the source register
    // untouched.
    x->asmList.append(asmCommands->ADDI(f, 0, -1));
    x->asmList.append(asmCommands->SUBR(f, source));
    x->setValue(VAR_TYPE_VAR, f);
  } else if (isCompileTime(kind)) {
    // Inverted as an unsigned 32-bit number, so ~5 is stored as 4294967290, the same bits as the
    // -6 of the run-time case.
    x->setValue(VAR_TYPE_CONST, Value(~single(x).value.toUint()));
  } else {
    errorMessage(tableMessage(116, str(kind)));
  }
  return x;
}

}  // namespace vornak
