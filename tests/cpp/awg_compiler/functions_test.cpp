// User functions expanded at each call, built-ins reached by name, compile-time maths,
// waveform arithmetic and the built-ins that are not available yet.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "awg_compiler/evaluated_records.hpp"
#include "awg_compiler/mivo_compile_fixture.hpp"
#include "qvAWG/qvAWGCompilerLib/functions/MathCompiler.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Waveform.hpp"
#include "support/asm_interpreter.hpp"

namespace vornak::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

// Both calls land in one record list, so each copy of the body needs a return label of its own; a
// shared one would appear twice. The skip of 2 passes over the two records of var x = 1, so the
// expected list starts with f(x). The literal 5 is loaded into R7 through R0, where x is copied
// from its register.
TEST(MivoUserFunctions, each_call_expands_the_body_with_its_own_label_and_register) {
  MivoCompile c;
  ASSERT_EQ(c.run("var f(var a) { return a; }\nvar x = 1;\nvar y = f(x);\nvar z = f(5);"), "");
  // The definition's check takes R1 for a; x is R2, y R3, z R6. Each call binds a fresh
  // parameter register (R4, R7) and returns in a fresh register (R5, R8).
  EXPECT_THAT(body(c, 2), ElementsAre("addi R4, R2, 0", "addi R5, R4, 0", "jmp ret0", "ret0:",
                                      "addi R3, R5, 0", "<setvar>", "addi R7, R0, 5",
                                      "addi R8, R7, 0", "jmp ret1", "ret1:", "addi R6, R8, 0",
                                      "<setvar>"));
}

// Follows arguments through nested and recursive calls down to the stored numbers. fact recurses
// while the program is compiled: each expansion has a const n, so n <= 1 is decided at once and
// the expansion ends at n = 1.
TEST(MivoUserFunctions, calls_run_with_their_arguments) {
  MivoCompile c;
  // Has to come before run, because calls are resolved by name while the program is evaluated.
  c.addUserRegisterStore();
  ASSERT_EQ(c.run("var twice(var a) { return a + a; }\n"
                  "const scaled(const k, const m) { return k * m; }\n"
                  "void store(var v) { setUserReg(0, v); }\n"
                  "var fact(const n) { if (n <= 1) return 1; return n * fact(n - 1); }\n"
                  "var x = 4;\nstore(twice(x));\nstore(scaled(3, 5));\nstore(fact(5));\n"
                  "store(twice(twice(x)));"),
            "");
  // twice(4) is 8, 3 * 5 is 15, 5 * 4 * 3 * 2 * 1 is 120, and the nested twice passes 8 on to give
  // 16.
  EXPECT_THAT(stores(c.evaluated()), ElementsAre(8, 15, 120, 16));
  EXPECT_TRUE(c.errors().empty());
}

TEST(MivoUserFunctions, definition_and_call_refusals) {
  struct Case {
    const char* program;
    std::vector<std::string> errors;
  };
  // A function is identified by its name and parameter types: f(const a) and f(const b) clash,
  // while f(const) and f(const, const, const) stand side by side and are both offered when a call
  // with two arguments fits neither. A wrong argument is reported at the call, a wrong body at the
  // definition.
  const std::vector<Case> cases = {
      {"void f(const p) { }\nvar x = 1;\nf(x);",
       {"3: invalid argument type var in function 'f'; expects argument 'p' to be const"}},
      {"void playWave(var a) { }", {"1: function 'playWave' is a predefined function and cannot be overwritten"}},
      {"void f(const a) { }\nvoid f(const b) { }",
       {"2: tried to define 'f' but it is already defined"}},
      {"const f(var a) { return 1; }",
       {"1: function 'f' can't have a var argument with a const return value"}},
      // The definition's line is where the parser closes it.
      {"var f(const a) {\n  if (a) { return 1; }\n}", {"3: function 'f' reaches end without returning a var"}},
      {"void f(const a) { }\nvoid f(const a, const b, const c) { }\nf(1, 2);",
       {"3: function 'f(const, const)' not found, possible alternatives are", "3: \tf(const)",
        "3: \tf(const, const, const)"}},
      {"const f() { return; }",
       {"1: expected a return value of type const but no value given",
        "1: function 'f' reaches end without returning a const"}},
      {"void f() { return 1; }", {"1: expected no return value but value of type const given"}},
  };
  for (const auto& item : cases) {
    // A new compiler for each case, so that definitions and messages of one program do not reach
    // the next.
    MivoCompile c;
    EXPECT_EQ(c.run(item.program), "Compiler error while evaluating sequence") << item.program;
    // Compares the whole list, so an additional error or a changed order fails as well.
    EXPECT_EQ(c.errorLines(), item.errors) << item.program;
  }
}

// An empty body is let through with a warning even when a return type is declared, whereas a body
// with statements that can reach its end without a value is an error. The warning names the
// function by its return type and parameter types, and it comes without a call too, as g shows.
TEST(MivoUserFunctions, an_empty_function_warns) {
  MivoCompile c;
  ASSERT_EQ(c.run("void f() {}\nf();"), "");
  EXPECT_THAT(c.warnings(), Contains("function 'void f()' is empty"));
  MivoCompile typed;
  ASSERT_EQ(typed.run("var g(const a) {}"), "");
  EXPECT_THAT(typed.warnings(), Contains("function 'var g(const)' is empty"));
}

TEST(MivoUserFunctions, statements_after_a_return_are_not_reached) {
  MivoCompile c;
  c.addUserRegisterStore();
  ASSERT_EQ(c.run("void f() {\n  setUserReg(0, 1);\n  return;\n  setUserReg(0, 2);\n}\nf();"), "");
  EXPECT_THAT(c.warnings(), Contains("this command will never be reached"));
  // The interpreter reports only stores that were executed, so this holds whether the second store
  // is left out or jumped over.
  EXPECT_THAT(stores(c.evaluated()), ElementsAre(1));
}

// Each expression statement adds one value to the result, so the expected list follows the program
// from left to right.
TEST(MivoBuiltins, compile_time_maths_folds_to_constants) {
  MivoEvaluate e;
  const auto result = e.run("sqrt(4); log2(10); log2(8); log(100); round(2.5); round(-2.5); "
                            "pow(2, 10); max(3, 7, 7); avg(1, 2); sign(0); abs(-3);");
  ASSERT_TRUE(result);
  std::vector<double> values;
  for (const auto& v : result->values) {
    EXPECT_EQ(v.varType, VAR_TYPE_CONST);
    values.push_back(v.value.toDouble());
  }
  // The cases with a choice in them: round takes halves away from zero (2.5 to 3, -2.5 to -3), log
  // is to base ten, max accepts more than two arguments, and sign(0) is 1, not 0.
  EXPECT_THAT(values, ElementsAre(2.0, 3.3219280948873626, 3.0, 2.0, 3.0, -3.0, 1024.0, 7.0, 1.5,
                                  1.0, 3.0));
  // Folding is complete: no instruction is left for run time.
  EXPECT_TRUE(result->asmList.empty());
  // The other results are compared exactly; a sine may differ in its last bits between maths
  // libraries, hence the tolerance below.
  const double sine = e.run("sin(0.5);")->values.at(0).value.toDouble();
  EXPECT_NEAR(sine, std::sin(0.5), 1e-12);
}

TEST(MivoBuiltins, maths_refusals) {
  struct Case {
    const char* program;
    const char* error;
  };
  // A var has no value yet at compile time, so sqrt refuses it. ln(-1) and acos(1.5) lie outside
  // the domains of their functions and become errors of the program, although MathCompiler itself
  // answers sqrt(-1) with a NaN in the next test.
  const std::vector<Case> cases = {
      {"var v = 1;\nconst c = sqrt(v);", "2: function 'sqrt' expects only const arguments"},
      {"const c = ln(-1);", "1: ln: invalid argument"},
      {"const c = pow(2, 3, 4);", "1: function 'pow' accepts exactly two arguments"},
      {"const c = acos(1.5);", "1: acos: invalid argument"},
  };
  for (const auto& item : cases) {
    MivoCompile c;
    EXPECT_EQ(c.run(item.program), "Compiler error while evaluating sequence") << item.program;
    EXPECT_THAT(c.errorLines(), Contains(item.error)) << item.program;
  }
}

TEST(MivoBuiltins, math_compiler_edges) {
  MathCompiler maths;
  // The largest double below 0.5: adding 0.5 to it gives exactly 1.0 in double precision, so
  // rounding by floor(x + 0.5) would return 1 here.
  EXPECT_EQ(maths.call("round", {0.49999999999999994}), 0.0);
  // The sign bit decides: negative zero gives -1, where the plain zero folded above gives 1.
  EXPECT_EQ(maths.call("sign", {-0.0}), -1.0);
  EXPECT_TRUE(std::isinf(maths.call("ln", {0.0})));
  EXPECT_TRUE(std::isnan(maths.call("sqrt", {-1.0})));
  EXPECT_THROW(maths.call("sin", {}), MathCompilerException);
  EXPECT_THROW(maths.call("nope", {1.0}), MathCompilerException);
  // The last argument chooses whether the argument count is ignored: sin exists, but with two
  // arguments only when the count does not matter. avg takes a varying number of arguments, yet
  // not zero of them.
  EXPECT_FALSE(maths.functionExists("sin", 2, false));
  EXPECT_TRUE(maths.functionExists("sin", 2, true));
  EXPECT_FALSE(maths.functionExists("avg", 0, false));
  // A NaN in the first place is the result; later it is passed over.
  EXPECT_TRUE(std::isnan(maths.call("max", {std::nan(""), 1.0})));
  EXPECT_EQ(maths.call("max", {1.0, std::nan("")}), 1.0);
}

TEST(MivoBuiltins, deprecated_and_fifo_refused_names) {
  // The warning and the error are independent: the deprecated name is warned about first, then the
  // call fails because its argument is missing, and that error still carries the name the user
  // wrote.
  MivoCompile c;
  EXPECT_EQ(c.run("var t = getTrigger();"), "Compiler error while evaluating sequence");
  EXPECT_THAT(c.warnings(),
              ElementsAre("function 'getTrigger' is deprecated, please use 'getDigTrigger' or "
                          "'getAnaTrigger'"));
  EXPECT_THAT(c.errors(), Contains("function 'getTrigger' expects (const) as argument"));

  // A deprecated name warns and then runs its replacement.
  MivoCompile user;
  EXPECT_EQ(user.run("setUser(0, 1);"), "");
  EXPECT_THAT(user.warnings(),
              ElementsAre("function 'setUser' is deprecated, please use 'setUserReg'"));
  EXPECT_THAT(user.errors(), ::testing::IsEmpty());

  MivoCompile fifo(AWG_DEVICE_PALLUN, [](AWGCompilerConfig& config) { config.fifoPlay = 1; });
  EXPECT_EQ(fifo.run("wave w = rect(64, 0.5);\nplayWaveNow(w);"),
            "Compiler error while evaluating sequence");
  EXPECT_THAT(fifo.errorLines(),
              ElementsAre("2: function 'playWaveNow' is deprecated as not compatible with AWG "
                          "FIFO architecture"));
}

TEST(MivoBuiltins, the_registry_knows_77_names_and_every_one_is_built) {
  const auto& names = CustomFunctions::registeredNames();
  // Adding or removing a built-in changes this count and the table size below together. The set
  // drops duplicates, so equal sizes prove that no name is listed twice.
  EXPECT_EQ(names.size(), 77u);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 77u);
  MivoCompile c;
  auto functions = c.compiler->getCustomFunctions();
  EXPECT_EQ(functions->functionTable.size(), 77u);
  for (const std::string& name : names) {
    EXPECT_TRUE(functions->functionExists(name)) << name;
  }
  // Asked for by literal name, so that these checks do not rest on the registry's own list.
  for (const char* name : {"pow", "sine", "getUser", "wait"}) {
    EXPECT_TRUE(functions->functionExists(name)) << name;
  }
  EXPECT_FALSE(functions->functionExists("noSuchFunction"));
}

TEST(MivoBuiltins, unknown_names_and_refused_calls_are_errors_at_the_call) {
  MivoCompile c;
  EXPECT_EQ(c.run("var x = 1;\nnoSuchFunction(1);\nwait(-1);\nnoSuchFunction(x);"),
            "Compiler error while evaluating sequence");
  // A name nobody knows reaches the waveform generator, which refuses var arguments first.
  EXPECT_THAT(c.errorLines(), ElementsAre("2: calling unknown function 'noSuchFunction'",
                                          "3: wait expects a positive argument",
                                          "4: noSuchFunction can't be called with var arguments"));
}

TEST(MivoWaves, wave_arithmetic_generates_the_sum) {
  // The evaluator keeps its global scope between runs, which is why the second run below still
  // finds w.
  MivoEvaluate e;
  const auto result = e.run("wave w = sine(100, 0.4, 0, 1);\nwave s = w + 0.5;\ns;");
  ASSERT_TRUE(result);
  // The evaluator is called directly here, so there is no exception text to compare; hadError
  // tells whether the values can be used.
  ASSERT_FALSE(e.compile.compiler->hadError);
  // The value of a wave is the name of its entry in the wavetable, and the samples are looked up
  // through it.
  const std::string sumName = result->values.back().value.toString();
  const auto sum = e.compile.wavetable->getWaveform(sumName);
  const auto source = e.compile.wavetable->getWaveform(result->values.at(0).value.toString());
  ASSERT_TRUE(sum);
  ASSERT_TRUE(source);
  ASSERT_EQ(sum->signal.samples.size(), 100u);
  for (std::size_t i = 0; i < 100; ++i) {
    // Exact comparison works because both sides are the same double addition.
    EXPECT_EQ(sum->signal.samples[i], source->signal.samples[i] + 0.5) << i;
  }
  // The same sum again is the same waveform.
  const auto again = e.run("w + 0.5;");
  EXPECT_EQ(again->values.back().value.toString(), sumName);
}

TEST(MivoWaves, wave_refusals) {
  struct Case {
    const char* program;
    const char* error;
  };
  // Waves are computed at compile time, so a var, known only at run time, can't take part.
  // Dividing a wave by a const is refused only for zero, and a const divided by a wave is refused
  // whatever the samples are.
  const std::vector<Case> cases = {
      {"wave w = rect(10, 0.5);\nwave v = w / 0;", "2: division by zero"},
      {"wave w = rect(10, 0.5);\nwave v = 1 / w;", "2: can't divide a const by a wave"},
      {"wave w = rect(10, 0.5);\nvar x = 1;\nwave v = w + x;", "3: can't add variables of type wave and var"},
  };
  for (const auto& item : cases) {
    MivoCompile c;
    EXPECT_EQ(c.run(item.program), "Compiler error while evaluating sequence") << item.program;
    EXPECT_THAT(c.errorLines(), Contains(item.error)) << item.program;
  }
}

// Indexes count from 0: writing w[2] changes the third sample alone, and w[1] keeps 0.25. A wave
// of 4 samples ends at w[3], so w[4] is the first index refused.
TEST(MivoWaves, array_elements_read_and_write_samples) {
  MivoEvaluate e;
  const auto result =
      e.run("wave w = rect(4, 0.25);\nw[2] = 0.75;\nconst a = w[2];\nconst b = w[1];");
  ASSERT_TRUE(result);
  ASSERT_FALSE(e.compile.compiler->hadError);
  EXPECT_EQ(result->values.at(result->values.size() - 2).value.toDouble(), 0.75);
  EXPECT_EQ(result->values.back().value.toDouble(), 0.25);
  MivoCompile c;
  EXPECT_EQ(c.run("wave w = rect(4, 0.25);\nconst c = w[4];"),
            "Compiler error while evaluating sequence");
  EXPECT_THAT(c.errorLines(), ElementsAre("2: the array index is out of the array range"));
}

TEST(MivoUserFunctions, a_refused_argument_is_reported_where_the_user_wrote_it) {
  // The generator refuses the length that reaches it through the parameter n: the error
  // belongs to the call that passed the value in, not to the body.
  MivoCompile c;
  EXPECT_EQ(c.run("wave f(const n) {\n  return rect(n, 0.5);\n}\nconst bad = -4;\n"
                  "wave w = f(bad);\n"),
            "Compiler error while evaluating sequence");
  // One error only: the refusal is not reported a second time for the body's line.
  ASSERT_EQ(c.errorLines().size(), 1u);
  EXPECT_EQ(c.errorLines()[0].substr(0, 3), "5: ") << c.errorLines()[0];
  // A literal in the body is the body's own fault.
  MivoCompile literal;
  EXPECT_EQ(literal.run("wave f(const n) {\n  return rect(-4, n);\n}\nwave w = f(0.5);\n"),
            "Compiler error while evaluating sequence");
  ASSERT_EQ(literal.errorLines().size(), 1u);
  EXPECT_EQ(literal.errorLines()[0].substr(0, 3), "2: ") << literal.errorLines()[0];
}

// make returns 8 samples of 0.5, which go straight into shifted as its wave argument and come out
// as 0.75. These numbers are exact in binary, so the samples can be compared without a tolerance.
TEST(MivoWaves, wave_parameters_and_results_pass_through_user_functions) {
  MivoEvaluate e;
  const auto result = e.run("wave make(const n, const a) { return rect(n, a); }\n"
                            "wave shifted(wave w) { return w + 0.25; }\n"
                            "wave x = shifted(make(8, 0.5));\nx;");
  ASSERT_TRUE(result);
  ASSERT_FALSE(e.compile.compiler->hadError)
      << ::testing::PrintToString(e.compile.errorLines());
  const auto wave = e.compile.wavetable->getWaveform(result->values.back().value.toString());
  ASSERT_TRUE(wave);
  ASSERT_EQ(wave->signal.samples.size(), 8u);
  for (const double sample : wave->signal.samples) {
    EXPECT_EQ(sample, 0.75);
  }
}

TEST(MivoBuiltins, a_generator_call_names_its_wave_after_the_call) {
  MivoEvaluate e;
  const auto result = e.run("rect(16, 0.5);");
  ASSERT_TRUE(result);
  // The result of a generator call carries the waveform itself as well as its name, and both texts
  // below repeat the call with its arguments.
  ASSERT_TRUE(result->waveform);
  EXPECT_EQ(result->waveform->description, "rect(16, 0.5)");
  EXPECT_EQ(result->text, "rect(16, 0.5)");
}

}  // namespace
}  // namespace vornak::test
