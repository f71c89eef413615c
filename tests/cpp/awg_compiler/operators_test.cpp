// Operators: the instruction patterns of run-time arithmetic and comparisons, their run-time
// behaviour in the list interpreter, folding and the type errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "awg_compiler/evaluated_records.hpp"
#include "awg_compiler/mivo_compile_fixture.hpp"
#include "support/asm_interpreter.hpp"

namespace vornak::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Three shapes of constant operand. x + 3 fits one addi. For 3 - x the constant is loaded first
// and x subtracted from it. x * 6 is built from doublings and additions along the bits 110: the
// register holds x, 2x, 3x, then 6x.
TEST(MivoArithmetic, plus_three_and_three_minus_exactly) {
  MivoCompile c;
  ASSERT_EQ(c.run("var x; x = 1; var r; r = x + 3; r = 3 - x; r = x * 6;"), "");
  // x is R1, r is R2; each expression takes the next register.
  EXPECT_THAT(body(c, 2),
              ElementsAre("addi R3, R1, 3", "addi R2, R3, 0", "<setvar>",
                          "addi R4, R0, 3", "subr R4, R1", "addi R2, R4, 0", "<setvar>",
                          "addi R5, R1, 0", "ssl R5, R0", "addr R5, R1", "ssl R5, R0", "addi R2, R5, 0",
                          "<setvar>"));
}

TEST(MivoArithmetic, refusals_and_range_warnings) {
  struct Case {
    const char* program;
    const char* message;
    // True when the message is an error that fails the compilation, false when it is a warning and
    // the program still compiles.
    bool error;
  };
  // A product with a var is made of shifts and additions, so the other factor has to be a natural
  // number known at compile time: 2.5, -1 and a second var are refused. The constant 5e9 exceeds
  // 32 bits but only draws a warning.
  const std::vector<Case> cases = {
      {"var x = 1; var r = x * 2.5;", "a var variable can just be multiplied with a natural number",
       true},
      {"var x = 1; var r = x * -1;", "a var variable can just be multiplied with a natural number",
       true},
      {"var x = 1; var y = 2; var r = x * y;", "can't multiply a var and a var variable", true},
      {"var x = 1; var r = x / 2;", "division is not supported for var, only for const", true},
      {"const c = 4 / 0;", "division by zero", true},
      {"const c = 5 % 0;", "division by zero", true},
      {"var x = 1; var r = x + 5e9;", "value 5e+09 is out of range for 32 bits", false},
      {"string s = \"a\"; const c = s + 1;", "can't add variables of type string and const", true},
      {"const c = -\"a\";", "only const or var types can be negated, string given", true},
      {"var x = 1; var r = x + \"a\";", "can't add variables of type var and string", true},
  };
  for (const auto& item : cases) {
    MivoCompile c;
    const std::string failure = c.run(item.program);
    if (item.error) {
      EXPECT_EQ(failure, "Compiler error while evaluating sequence") << item.program;
      EXPECT_THAT(c.errors(), ::testing::Contains(item.message)) << item.program;
    } else {
      EXPECT_EQ(failure, "") << item.program;
      EXPECT_THAT(c.warnings(), ::testing::Contains(item.message)) << item.program;
    }
  }
}

// One value for each statement. % keeps the sign of the dividend, so -7 % 3 is -1. Shift amounts
// count modulo 32 and a negative one turns the direction: 1 << 33 is 2 and 1 << -1 is 0. -8 >> 1
// is -4, so folding keeps the sign where the run-time shift does not. ~0 is the unsigned
// 4294967295.
TEST(MivoArithmetic, compile_time_values_fold_in_double_precision) {
  MivoEvaluate e;
  const auto result = e.run("7 / 2; 7 % 3; -7 % 3; 7.5 % 2; 2 + 3; 12 & 10; 12 | 3; 1 << 4; "
                            "256 >> 4; 1 << -1; -8 >> 1; 1 << 33; ~0; !0; !5;");
  ASSERT_TRUE(result);
  std::vector<double> values;
  for (const auto& v : result->values) {
    values.push_back(v.value.toDouble());
  }
  EXPECT_THAT(values, ElementsAre(3.5, 1, -1, 1.5, 5, 8, 15, 16, 16, 0, -4, 2, 4294967295.0, 1, 0));
  EXPECT_EQ(result->values[0].value.tag(), Value::DOUBLE);
  EXPECT_FALSE(e.compile.compiler->hadError);
}

// Runs a program whose only effects are setUserReg stores and returns the stored values.
std::vector<std::int64_t> storedValues(const std::string& program) {
  // setUserReg is registered here, so the programs passed in can use it without further setup.
  MivoCompile c;
  c.addUserRegisterStore();
  const std::string failure = c.run(program);
  EXPECT_EQ(failure, "") << program;
  std::vector<std::int64_t> values;
  // After a failed compilation there is no finished list to run; the failure is already recorded
  // above.
  if (!failure.empty()) {
    return values;
  }
  // The evaluated list has to come first: its stores become the reference against which the
  // optimised list is compared.
  for (const AsmList* list : {&c.evaluated(), &c.compiler->getAsmList()}) {
    const AsmRun run = AsmInterpreter().run(*list);
    // Without this check a run that stopped early could pass on the stores it had made so far.
    EXPECT_TRUE(run.finished) << program;
    std::vector<std::int64_t> seen;
    for (const auto& event : run.events) {
      // The ready marker is not an effect of the program's own statements; counting it would add a
      // value that no setUserReg call stored.
      if (event.mnemonic == "st" && !isReadyMarker(event)) {
        seen.push_back(event.operands.at(0));
      }
    }
    // The optimised program behaves as the evaluated one.
    if (list == &c.evaluated()) {
      values = seen;
    } else {
      EXPECT_EQ(seen, values) << program;
    }
  }
  return values;
}

// A comparison leaves 1 or 0 in its register, and the stores are compared as 64-bit numbers.
std::int64_t asStored(bool truth) { return truth ? 1 : 0; }

// The result register is set to 1 before the branch and cleared only when the branch is not taken.
// With x = 4 the difference 4 - 3 is positive and brgz skips the clearing; with x = 3 it would be
// 0, which is not greater than zero.
TEST(MivoComparisons, greater_than_a_constant_is_the_documented_pattern) {
  MivoCompile c;
  ASSERT_EQ(c.run("var x = 4; var r = x > 3;"), "");
  EXPECT_THAT(body(c, 2), ElementsAre("addi R3, R1, -3", "addi R4, R0, 1", "brgz R3, true0",
                                      "addi R4, R0, 0", "true0:", "addi R2, R4, 0", "<setvar>"));
}

TEST(MivoComparisons, run_time_results_match_the_registers_arithmetic) {
  // The ends of the 32-bit range make the differences wrap; 2, 3 and 4 surround the constant 3,
  // where an error by one would show.
  const std::vector<std::int64_t> xs = {INT32_MIN, -1, 0, 2, 3, 4, INT32_MAX};
  const std::vector<std::int64_t> constants = {-2, 0, 3};
  for (const std::int64_t x : xs) {
    for (const std::int64_t k : constants) {
      const std::string xs_ = std::to_string(x);
      const std::string ks = std::to_string(k);
      // The same k appears as a literal in the first eight comparisons and as a var in the last
      // two, because the two forms use different differences.
      const std::string program = "var x = " + xs_ + "; var k = " + ks +
                                  "; setUserReg(0, x > " + ks + "); setUserReg(1, x < " + ks +
                                  "); setUserReg(2, x >= " + ks + "); setUserReg(3, x <= " + ks +
                                  "); setUserReg(4, x == " + ks + "); setUserReg(5, x != " + ks +
                                  "); setUserReg(6, " + ks + " > x); setUserReg(7, " + ks +
                                  " < x); setUserReg(8, x > k); setUserReg(9, x < k);";
      // The sequencer compares through a 32-bit difference and its sign; where that
      // difference wraps, so does the answer. x > k and k < x test x - k > 0, x < k and k > x
      // test x - k + 1 > 0 (false when it holds), and two vars k - x > 0.
      const auto positive = [](std::int64_t d) {
        // The detour through the unsigned type reduces the 64-bit difference modulo 2^32, as the
        // register does. For x = INT32_MIN and k = 3, -2147483651 becomes 2147483645, so x > k is
        // answered with 1.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(d)) > 0;
      };
      const bool gt = positive(x - k);
      // For integers x < k means x - k + 1 <= 0: with k = 3, x = 2 gives 0 and holds, x = 3 gives
      // 1 and does not.
      const bool lt = !positive(x - k + 1);
      // Wraps for other inputs than the form above. With x = INT32_MIN and k = 0, x - k + 1 fits
      // and x < 0 is answered with 1, but k - x is 2147483648, which wraps to a negative number
      // and gives 0.
      const bool ltVar = positive(k - x);
      // storedValues drops the register index, so the stores are told apart by their order alone.
      EXPECT_THAT(storedValues(program),
                  ElementsAre(asStored(gt), asStored(lt), asStored(!lt), asStored(!gt),
                              asStored(x == k), asStored(x != k), asStored(lt), asStored(gt),
                              asStored(gt), asStored(ltVar)))
          << program;
      // Without a wrap the answers are the arithmetic ones.
      if (x - k + 1 <= INT32_MAX && x - k >= INT32_MIN) {
        // The guard covers both differences in use: x - k is the smaller and x - k + 1 the larger
        // of the two.
        EXPECT_EQ(gt, x > k) << program;
        EXPECT_EQ(lt, x < k) << program;
      }
      // The two-var form has its own guard because it subtracts the other way round.
      if (k - x >= INT32_MIN && k - x <= INT32_MAX) {
        EXPECT_EQ(ltVar, x < k) << program;
      }
    }
  }
}

// A var holds an integer, so x < 2.5 has to act as x < 3 and x > 2.5 as x > 2. Cutting the
// constant to 2 in both would turn the first into 2 < 2 and fail.
TEST(MivoComparisons, fractional_constants_compare_with_the_right_integer) {
  // x = 2: x < 2.5 holds, x > 2.5 does not, x <= 2.5 holds, x >= 2.5 does not; -2.5 likewise.
  EXPECT_THAT(storedValues("var x = 2; setUserReg(0, x < 2.5); setUserReg(1, x > 2.5); "
                           "setUserReg(2, x <= 2.5); setUserReg(3, x >= 2.5); "
                           "setUserReg(4, 2.5 > x); setUserReg(5, 2.5 < x);"),
              ElementsAre(1, 0, 1, 0, 1, 0));
  // On the negative side -2.5 lies between -3 and -2; comparing x < -3 instead would wrongly deny
  // that -3 is below -2.5.
  EXPECT_THAT(storedValues("var x = -3; setUserReg(0, x < -2.5); setUserReg(1, x > -2.5); "
                           "setUserReg(2, -2.5 > x); setUserReg(3, -2.5 < x);"),
              ElementsAre(1, 0, 1, 0));
  // Compiled separately because storedValues returns the stores but not the warnings.
  MivoCompile c;
  c.addUserRegisterStore();
  ASSERT_EQ(c.run("var x = 2; setUserReg(0, x == 2.5); setUserReg(1, x != 2.5);"), "");
  EXPECT_THAT(c.warnings(), ::testing::Contains(
                                "comparison of a var with the non-integer value 2.5 is always false"));
  EXPECT_THAT(storedValues("var x = 2; setUserReg(0, x == 2.5); setUserReg(1, x != 2.5);"),
              ElementsAre(0, 1));
}

// 3 & 1 yields an integer 1 and is compared with a literal 1, and 1 with 1.0: equality goes by the
// number, not by how the value is stored.
TEST(MivoComparisons, folded_equality_compares_numbers_by_value) {
  MivoEvaluate e;
  const auto result = e.run("const a = 3; (a & 1) == 1; 1 == 1; 2 > 1.5; 1 != 2; 1 == 1.0;");
  ASSERT_TRUE(result);
  // The declaration yields its value 3 first.
  ASSERT_EQ(result->values.size(), 6u);
  EXPECT_FALSE(e.compile.compiler->hadError);
  for (std::size_t i = 1; i < result->values.size(); ++i) {
    EXPECT_EQ(result->values[i].value.toInt(), 1) << i;
  }
  // A folded comparison is a cvar, although both of its operands are known at compile time.
  EXPECT_EQ(result->values[1].varType, VAR_TYPE_CVAR);
}

TEST(MivoComparisons, comparisons_of_strings_are_refused) {
  MivoCompile c;
  EXPECT_EQ(c.run("var x = 1; var r = \"a\" > x;"), "Compiler error while evaluating sequence");
  // The comparison gives the only error; the declaration around it does not add a second one.
  EXPECT_THAT(c.errors(), ElementsAre("can't compare data type string with var"));
}

TEST(MivoShifts, run_time_shifts_match_the_sequencer) {
  const std::vector<std::int64_t> xs = {INT32_MIN, -1, 0, 2, 3, 4, INT32_MAX};
  // The amounts lie around 0 and around 32 in both directions, where the modulo and the change of
  // direction take effect.
  const std::vector<std::int64_t> ys = {-33, -32, -1, 0, 1, 31, 32, 33};
  for (const std::int64_t x : xs) {
    for (const std::int64_t y : ys) {
      // Each shift is written with a var amount and with a literal one, and both have to store the
      // same value.
      const std::string program = "var x = " + std::to_string(x) + "; var y = " +
                                  std::to_string(y) +
                                  "; setUserReg(0, x << y); setUserReg(1, x >> y); "
                                  "setUserReg(2, x << " + std::to_string(y) +
                                  "); setUserReg(3, x >> " + std::to_string(y) + ");";
      // One-bit shifts of the 32-bit register, |y| mod 32 of them; a negative amount shifts
      // the other way. The right shift of the sequencer does not keep the sign.
      const auto shift = [](std::uint32_t v, std::int64_t amount, bool right) {
        // The amount stays within 0 to 31, which also keeps the C++ shift defined: -33 and 33 give
        // 1, -32 and 32 give 0 and leave x as it is.
        const unsigned n = static_cast<unsigned>(std::llabs(amount) & 31);
        // A negative amount reverses the written direction, so x >> -1 shifts to the left.
        const bool toRight = (amount < 0) != right;
        // On the unsigned type zeros enter from the left: -1 >> 1 is 2147483647, not -1.
        return static_cast<std::int64_t>(toRight ? v >> n : v << n);
      };
      const auto u = static_cast<std::uint32_t>(static_cast<std::int32_t>(x));
      EXPECT_THAT(storedValues(program),
                  ElementsAre(shift(u, y, false), shift(u, y, true), shift(u, y, false),
                              shift(u, y, true)))
          << program;
    }
  }
}

TEST(MivoBitwise, and_or_with_bool_constants_fold_or_convert) {
  MivoCompile c;
  ASSERT_EQ(c.run("var x = 5; var r = x & 255; r = x && (1 > 2); r = x | (2 > 1);"), "");
  const auto records = body(c, 2);
  // A constant mask goes straight into andi and needs no register of its own.
  EXPECT_EQ(records[0], "andi R3, R1, 255");
  // The bitwise operators work on 6 as 110: & 011 is 2 and | 1001 is 15. The logical ones reduce
  // their result to 0 or 1, so x || 0 stores 1 and not 6. ~x is seen as an unsigned 32-bit value.
  EXPECT_THAT(storedValues("var x = 6; setUserReg(0, x & 3); setUserReg(1, x | 9); "
                           "setUserReg(2, x && 0); setUserReg(3, x || 0); setUserReg(4, ~x); "
                           "setUserReg(5, !x); var y = 0; setUserReg(6, !y); "
                           "setUserReg(7, x && y); setUserReg(8, x || y);"),
              ElementsAre(2, 15, 0, 1, 0xFFFFFFF9u, 0, 1, 0, 1));
}

// a and b keep what x++ and ++x yielded, 5 and 7, so the postfix form has to save the old value
// before x changes. Then 7 + 10 is 17, 17 - 1 shifted left by 2 is 64, and the last decrement
// leaves 63.
TEST(MivoAssignment, increments_and_compound_assignments_run_as_written) {
  EXPECT_THAT(storedValues("var x = 5; var a = x++; setUserReg(0, a); setUserReg(1, x); "
                           "var b = ++x; setUserReg(2, b); x += 10; setUserReg(3, x); "
                           "x -= 1; x <<= 2; setUserReg(4, x); x--; setUserReg(5, x);"),
              ElementsAre(5, 6, 7, 17, 64, 63));
  MivoEvaluate e;
  const auto result = e.run("cvar c = 1; c++; ++c; c; c--; c;");
  ASSERT_TRUE(result);
  std::vector<double> values;
  for (const auto& v : result->values) {
    values.push_back(v.value.toDouble());
  }
  // The assignment yields 1, the postfix the old 1, the prefix the new 3.
  EXPECT_THAT(values, ElementsAre(1, 1, 3, 3, 3, 2));
}

TEST(MivoAssignment, refused_assignments_name_both_kinds) {
  struct Case {
    const char* program;
    const char* message;
  };
  // Assigning to a var yields no value, so y = (x = 5) is refused. Reading a var that was never
  // assigned is found at compile time, and constants refuse increments as well as plain
  // assignments.
  const std::vector<Case> cases = {
      {"var x; var y; y = (x = 5);", "can't assign a notype to a var variable"},
      {"string s; s = 5;", "can't assign a const to a string variable"},
      {"const c = 1; c = 2;", "tried to modify const value"},
      {"const c = 1; c++;", "can't increment const value c"},
      {"string s = \"a\"; s--;", "can't decrement string value s"},
      {"var x; var y = x;", "tried to access uninitialized variable 'x'"},
      {"void v;", "can't assign the type-less variable 'v'"},
      {"var x; var x;", "tried to define 'x' but it is already defined"},
  };
  for (const auto& item : cases) {
    MivoCompile c;
    EXPECT_EQ(c.run(item.program), "Compiler error while evaluating sequence") << item.program;
    EXPECT_THAT(c.errors(), ::testing::Contains(item.message)) << item.program;
  }
}

// The operator of the first expression statement of `text`.
std::shared_ptr<Expression> firstOperator(const std::shared_ptr<Expression>& node) {
  // A child may be missing, and the search then goes on with the next one.
  if (!node) {
    return nullptr;
  }
  // The node is tested before its children, so of nested operators the outermost is found.
  if (node->operationType == eOPERATOR) {
    return node;
  }
  for (const auto& child : node->children) {
    if (auto found = firstOperator(child)) {
      return found;
    }
  }
  return nullptr;
}

// Every binary operator's result takes over its operands' records where they lie: a chain of
// n operators (a + a + ... with a var) then moves each record once, where copying would move
// all the records below each level again.
TEST(MivoOperators, a_result_takes_its_operands_records_where_they_lie) {
  const char* const operators[] = {"+",  "-",  "*", "&",  "|",  "&&", "||", "==", "!=",
                                   "<",  ">",  "<=", ">=", "<<", ">>", "="};
  for (const char* op : operators) {
    MivoEvaluate e;
    // Declares and initialises x and y in the global scope, where the assignment below looks up
    // its target.
    ASSERT_TRUE(e.run("var x = 1; var y = 2;"));
    Compiler& compiler = *e.compile.compiler;
    const std::string opText = op;
    // A product of two vars is refused, so * gets a constant; the shifts are tried with a constant
    // amount too.
    const bool constantRight = opText == "*" || opText == "<<" || opText == ">>";
    const auto node = firstOperator(compiler.parse("x " + opText + (constantRight ? " 3;" : " y;")));
    ASSERT_TRUE(node) << op;
    // Operands as long chains leave them: many records, with room for what the operator adds.
    const auto operand = [&](std::int32_t reg) {
      auto r = newEvalResults();
      r->setValue(VAR_TYPE_VAR, reg);
      // Without this room an append could move the records to a larger buffer, and the address
      // check below would fail even though nothing was copied.
      r->asmList.asmList.reserve(1024);
      for (int i = 0; i < 100; ++i) {
        r->asmList.append(compiler.asmCommands->ADDI(reg, reg, 1));
      }
      return r;
    };
    // An assignment needs a left side that refers to the variable x, so it is evaluated from the
    // parsed node; the other operators take a list made by hand.
    auto left = opText == "=" ? compiler.evaluate(node->children[0], e.global) : operand(1);
    auto right = newEvalResults();
    if (constantRight) {
      right->setValue(VAR_TYPE_CONST, Value(3));
    } else {
      right = operand(2);
    }
    // The records the result continues: the left operand's, or the assigned value's.
    const AsmList::Asm* continued = opText == "=" ? &right->asmList[0] : &left->asmList[0];
    const auto result = compiler.applyOperator(node, left, right, e.global, 0);
    ASSERT_TRUE(result) << op;
    EXPECT_TRUE(compiler.getCompileMessages().empty()) << op;
    ASSERT_FALSE(result->asmList.empty()) << op;
    // The same address means that the result took over the operand's storage; a copy would lie
    // elsewhere.
    EXPECT_EQ(&result->asmList[0], continued) << op;
    // With two lists of 100 records both have to be in the result; an assignment or a constant on
    // the right brings one list only.
    EXPECT_GE(result->asmList.size(), opText == "=" || constantRight ? 100u : 200u) << op;
  }
}

}  // namespace
}  // namespace vornak::test
