// Conditionals, switch and loops: run-time layouts, unrolling and its limit, and the mended
// behaviour of empty statements, returns in main and compile-time switches.
#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "awg_compiler/evaluated_records.hpp"
#include "awg_compiler/mivo_compile_fixture.hpp"
#include "support/asm_interpreter.hpp"

namespace vornak::test {
namespace {

using ::testing::ElementsAre;

const AsmList::Asm* firstWithNode(const AsmList& list, Node::NodeType type) {
  for (const auto& record : list) {
    if (record.node && record.node->type == type) {
      return &record;
    }
  }
  return nullptr;
}

TEST(MivoLoops, an_endless_while_is_a_run_time_loop_without_a_test) {
  MivoCompile c;
  c.addPlayWave();
  ASSERT_EQ(c.run("wave w = rect(64, 0.5);\nwhile (1) { playWave(w); }"), "");
  EXPECT_THAT(body(c), ElementsAre("while0:", "<loop>", "loop1:", "<play>", "jmp while0",
                                   "end2:"));
  const AsmList::Asm* loop = firstWithNode(c.evaluated(), Node::LOOP);
  ASSERT_NE(loop, nullptr);
  EXPECT_TRUE(loop->node->unconditionalBody);
  ASSERT_TRUE(loop->node->body);
  EXPECT_EQ(loop->node->body->type, Node::PLAY);
  EXPECT_TRUE(c.errors().empty());
}

TEST(MivoLoops, a_zero_while_jumps_over_its_body) {
  MivoCompile c;
  ASSERT_EQ(c.run("var x = 0;\nwhile (0) { x = 1; }"), "");
  EXPECT_THAT(body(c, 2), ElementsAre("while0:", "jmp end2", "<loop>", "loop1:",
                                      "addi R1, R0, 1", "<setvar>", "jmp while0", "end2:"));
  EXPECT_FALSE(firstWithNode(c.evaluated(), Node::LOOP)->node->unconditionalBody);
}

TEST(MivoLoops, unrolling_stops_past_the_limit) {
  for (const int passes : {131073, 131074}) {
    MivoCompile c;
    const std::string failure =
        c.run("var x = 0;\nfor (cvar i = 0; i < " + std::to_string(passes) + "; i++) {\n  x = x + 1;\n}");
    if (passes == 131073) {
      EXPECT_EQ(failure, "");
      // Every pass's values end up in the device's few registers.
      for (const Assembler& a : c.output) {
        ASSERT_LT(std::max({a.srcReg, a.dstReg, a.auxReg}), 16) << a.str(false);
      }
    } else {
      EXPECT_EQ(failure, "Compiler error while evaluating sequence");
      EXPECT_THAT(c.errors(),
                  ElementsAre("too many iterations to unroll this loop, use a const variable for "
                              "infinite loop or a var variable for this many iterations"));
    }
  }
}

TEST(MivoLoops, a_cvar_while_and_a_for_unroll_with_their_values) {
  MivoCompile c;
  c.addUserRegisterStore();
  ASSERT_EQ(c.run("cvar i = 0;\nwhile (i < 3) { setUserReg(1, i); i++; }\n"
                  "for (cvar j = 5; j > 3; j = j - 1) { setUserReg(2, j); }\n"
                  "cvar k = 2;\nfor (; k < 4; k++) { setUserReg(3, k); }\n"
                  "cvar d = 0;\ndo { setUserReg(4, d); d++; } while (d < 2);"),
            "");
  EXPECT_THAT(stores(c.evaluated()), ElementsAre(0, 1, 2, 5, 4, 2, 3, 0, 1));
  EXPECT_EQ(firstWithNode(c.evaluated(), Node::LOOP), nullptr);
}

TEST(MivoLoops, run_time_loops_count_as_written) {
  MivoCompile c;
  c.addUserRegisterStore();
  ASSERT_EQ(c.run("var n = 3; var s = 0;\nrepeat (n) { s = s + 2; }\nsetUserReg(0, s);\n"
                  "var i; for (i = 0; i < 4; i++) { s = s + 1; }\nsetUserReg(1, s);\n"
                  "var k = 0; do { k = k + 5; } while (k < 12);\nsetUserReg(2, k);\n"
                  "var z = 0; repeat (z) { s = 100; }\nsetUserReg(3, s);\n"
                  "var w = 2; while (w) { w = w - 1; s = s + 10; }\nsetUserReg(4, s);"),
            "");
  EXPECT_THAT(stores(c.evaluated()), ElementsAre(6, 10, 15, 10, 30));
}

TEST(MivoLoops, a_var_repeat_counts_down_a_copy) {
  MivoCompile c;
  c.addUserRegisterStore();
  ASSERT_EQ(c.run("var n = 2;\nrepeat (n) { setUserReg(1, 7); }"), "");
  // n is R1, the counter R2, the body's constant R3.
  EXPECT_THAT(body(c, 2),
              ElementsAre("addi R2, R1, 0", "brz R2, end1", "loop0:", "<loop>", "addi R3, R0, 7",
                          "st R3, 1", "addi R2, R2, -1", "brgz R2, loop0", "end1:"));
  EXPECT_FALSE(firstWithNode(c.evaluated(), Node::LOOP)->node->unconditionalBody);
}

TEST(MivoLoops, a_constant_repeat_unrolls_only_bodies_without_instructions) {
  MivoCompile c;
  c.addUserRegisterStore();
  ASSERT_EQ(c.run("cvar a = 0;\nrepeat (5) { a = a + 1; }\nrepeat (3) { setUserReg(0, a); }\n"
                  "repeat (1) { setUserReg(1, a); }\nrepeat (0) { setUserReg(2, a); }"),
            "");
  // Each repeat takes a counter register: the first (unrolled) R1, the second R2.
  const auto records = body(c);
  EXPECT_THAT(records, ::testing::Contains("addi R2, R0, 3"));
  const AsmList::Asm* loop = firstWithNode(c.evaluated(), Node::LOOP);
  ASSERT_NE(loop, nullptr);
  EXPECT_TRUE(loop->node->unconditionalBody);
  EXPECT_THAT(stores(c.evaluated()), ElementsAre(5, 5, 5, 5));
}

TEST(MivoLoops, repeat_refusals) {
  struct Case {
    const char* program;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"repeat (-1) { }", "1: repeat only accepts non-negative number of repetitions"},
      {"\nrepeat (\"a\") { }", "2: repeat expects a var or const argument"},
      {"\n\nrepeat (1e12) { }", "3: value 1000000000000 is out of range for 32 bits"},
      {"\ncvar n = 4294967296;\nrepeat (n) { }", "3: value 4294967296 is out of range for 32 bits"},
  };
  for (const auto& item : cases) {
    MivoCompile c;
    EXPECT_EQ(c.run(item.program), "Compiler error while evaluating sequence") << item.program;
    EXPECT_THAT(c.errorLines(), ElementsAre(item.error)) << item.program;
  }
  MivoCompile big;
  big.addUserRegisterStore();
  ASSERT_EQ(big.run("repeat (200000) { }"), "");
  EXPECT_NE(firstWithNode(big.evaluated(), Node::LOOP), nullptr);
}

TEST(MivoLoops, break_and_continue_are_refused_and_the_rest_is_evaluated) {
  MivoCompile c;
  EXPECT_EQ(c.run("var x = 1;\nwhile (x) { break; }\nwhile (x) { continue; }\nx = y;"),
            "Compiler error while evaluating sequence");
  EXPECT_THAT(c.errorLines(), ElementsAre("2: break statement is not supported",
                                          "3: continue statement is not supported",
                                          "4: tried to access unknown variable 'y'"));
}

TEST(MivoSwitch, a_run_time_switch_dispatches_every_selector) {
  // Every case plays, so that the prefetch planner keeps all three alternatives in the tree
  // (it drops alternatives that hold no wave-related node).
  // The default's code comes after every case's, wherever the source puts it.
  const std::string zero = "case 0: setUserReg(1, 10); playWave(w);\n";
  const std::string one = "case 1: setUserReg(1, 11); playWave(w);\n";
  const std::string fallback = "default: setUserReg(1, 99); playWave(w);\n";
  for (const std::string& entries : {zero + one + fallback, fallback + zero + one,
                                     zero + fallback + one}) {
    const std::string program = "wave w = rect(64, 0.5);\nvar s = SEL;\nswitch (s) {\n" +
                                entries + "}\nsetUserReg(2, 1);";
    for (const int selector : {-1, 0, 1, 2, 7}) {
      MivoCompile c;
      c.addUserRegisterStore();
      c.addPlayWave();
      std::string text = program;
      text.replace(text.find("SEL"), 3, std::to_string(selector));
      ASSERT_EQ(c.run(text), "") << entries;
      const std::int64_t expected = selector == 0 ? 10 : (selector == 1 ? 11 : 99);
      // The dispatch first stores its cycle count to user register 26.
      EXPECT_THAT(stores(c.evaluated()), ElementsAre(12, expected, 1)) << selector << entries;
      const AsmList::Asm* branch = firstWithNode(c.evaluated(), Node::BRANCH);
      ASSERT_NE(branch, nullptr);
      EXPECT_FALSE(branch->node->hasEmptyPath);
      EXPECT_EQ(branch->node->branches.size(), 3u);
    }
  }
}

TEST(MivoSwitch, a_compile_time_switch_runs_the_selected_entry_whole) {
  MivoCompile c;
  c.addUserRegisterStore();
  ASSERT_EQ(c.run("cvar a = 0; cvar b = 0;\nswitch (2) {\ncase 1: a = 10;\n"
                  "case 2: a = 20; b = 21; setUserReg(0, 1);\ndefault: a = 30;\n}\n"
                  "setUserReg(1, a); setUserReg(2, b);\n"
                  "switch (2.7) { case 2: b = 5; }\nsetUserReg(3, b);"),
            "");
  EXPECT_THAT(stores(c.evaluated()), ElementsAre(1, 20, 21, 5));
  EXPECT_EQ(firstWithNode(c.evaluated(), Node::BRANCH), nullptr);
}

TEST(MivoSwitch, case_refusals) {
  MivoCompile c;
  EXPECT_EQ(c.run("var s = 1;\nswitch (s) {\ncase 1: s = 2;\ncase 1: s = 3;\ncase -1: s = 4;\n"
                  "default: s = 5;\ndefault: s = 6;\n}"),
            "Compiler error while evaluating sequence");
  // A case label with its statement carries the line the parser gives it.
  EXPECT_THAT(c.errorLines(),
              ElementsAre("3: redefined case 1", "5: case has to be a positive natural number, -1 not valid",
                          "6: redefined default case"));
  MivoCompile before;
  EXPECT_EQ(before.run("var s = 1;\nswitch (s) {\ns = 2;\ncase 1: s = 3;\n}"),
            "Compiler error while evaluating sequence");
  EXPECT_THAT(before.errors(), ElementsAre("required to define a case before any statement"));
  MivoCompile empty;
  ASSERT_EQ(empty.run("var s = 1;\nswitch (s) {}"), "");
  EXPECT_THAT(empty.warnings(),
              ElementsAre("switch statement contains no case statements and will, therefore, be ignored"));
}

TEST(MivoConditionals, if_else_folds_or_branches) {
  MivoCompile c;
  c.addUserRegisterStore();
  ASSERT_EQ(c.run("var x = 3;\nif (x > 2) { setUserReg(0, 1); } else { setUserReg(0, 2); }\n"
                  "if (x > 5) { setUserReg(1, 1); } else { setUserReg(1, 2); }\n"
                  "if (x) setUserReg(2, 3);\nif (0) setUserReg(2, 4);\n"
                  "if (1) setUserReg(3, 5); else setUserReg(3, 6);\n"
                  "var y = x > 2 ? 7 : 8;\nsetUserReg(4, y);\nsetUserReg(5, 0 ? 1 : 9);"),
            "");
  EXPECT_THAT(stores(c.evaluated()), ElementsAre(1, 2, 3, 5, 7, 9));
}

TEST(MivoLoops, run_time_for_and_do_while_layouts) {
  MivoCompile forLoop;
  ASSERT_EQ(forLoop.run("var n = 3;\nvar i;\nfor (i = 0; i < n; i++) { }"), "");
  // n is R1, i R2; i < n computes n - i in R3 and its answer in R4, i++ keeps the old value
  // in R5. The condition takes its label before the loop makes its body and end labels.
  EXPECT_THAT(body(forLoop, 2),
              ElementsAre("addi R2, R0, 0", "<setvar>", "for0:", "addi R3, R1, 0", "subr R3, R2",
                          "addi R4, R0, 1", "brgz R3, true1", "addi R4, R0, 0", "true1:",
                          "brz R4, end3", "body2:", "<loop>", "addi R5, R2, 0",
                          "addi R2, R2, 1", "jmp for0", "end3:"));
  MivoCompile doWhile;
  ASSERT_EQ(doWhile.run("var k = 0;\ndo { k = k + 1; } while (k);"), "");
  EXPECT_THAT(body(doWhile, 2),
              ElementsAre("do0:", "addi R2, R1, 1", "addi R1, R2, 0", "<setvar>", "while1:",
                          "<loop>", "brnz R1, do0", "end2:"));
  EXPECT_TRUE(firstWithNode(doWhile.evaluated(), Node::LOOP)->node->unconditionalBody);
}

TEST(MivoLoops, a_return_ends_an_unrolled_loop_inside_a_function) {
  MivoCompile c;
  c.addUserRegisterStore();
  ASSERT_EQ(c.run("const first(const limit) {\n  for (cvar i = 0; i < 10; i++) {\n"
                  "    if (i * i > limit) return i;\n  }\n  return -1;\n}\n"
                  "setUserReg(0, first(20));\nsetUserReg(1, first(200));"),
            "");
  EXPECT_THAT(stores(c.evaluated()), ElementsAre(5, 0xFFFFFFFFu));
}

TEST(MivoConditionals, a_run_time_conditional_expression_loads_either_value) {
  for (const int x : {0, 1}) {
    MivoCompile c;
    c.addUserRegisterStore();
    ASSERT_EQ(c.run("var x = " + std::to_string(x) + ";\nvar a = 40;\nvar b = 50;\n"
                    "setUserReg(0, x ? a + 1 : b + 2);\nsetUserReg(1, x ? 3 : b);"),
              "");
    EXPECT_THAT(stores(c.evaluated()), x ? ElementsAre(41, 3) : ElementsAre(52, 50));
  }
  MivoCompile refused;
  EXPECT_EQ(refused.run("var x = 1;\nvar y = x ? \"a\" : 2;"),
            "Compiler error while evaluating sequence");
  EXPECT_THAT(refused.errors(),
              ::testing::Contains("can't modify a string variable depending on a var or inside "
                                  "of a repeat loop"));
}

TEST(MivoSwitch, a_default_before_the_matching_case_runs_but_the_case_is_selected) {
  MivoCompile c;
  c.addUserRegisterStore();
  ASSERT_EQ(c.run("cvar a = 0; cvar b = 0;\nswitch (1) {\ndefault: a = 7;\ncase 1: b = 8;\n}\n"
                  "setUserReg(0, a); setUserReg(1, b);\n"
                  "switch (3) { case 1: a = 1; default: a = 9; }\nsetUserReg(2, a);"),
            "");
  EXPECT_THAT(stores(c.evaluated()), ElementsAre(7, 8, 9));
}

TEST(MivoMended, an_empty_statement_does_not_end_the_list) {
  MivoCompile c;
  c.addUserRegisterStore();
  ASSERT_EQ(c.run("var a = 1;; setUserReg(0, a);"), "");
  EXPECT_THAT(stores(c.evaluated()), ElementsAre(1));
}

TEST(MivoMended, a_return_in_main_skips_the_rest_of_main) {
  MivoCompile c;
  c.addUserRegisterStore();
  ASSERT_EQ(c.run("var c = 1;\nvoid main() {\n  setUserReg(0, 1);\n  if (c) return;\n"
                  "  setUserReg(0, 2);\n}\n"),
            "");
  EXPECT_THAT(stores(c.evaluated()), ElementsAre(1));
  MivoCompile off;
  off.addUserRegisterStore();
  ASSERT_EQ(off.run("var c = 0;\nvoid main() {\n  setUserReg(0, 1);\n  if (c) return;\n"
                    "  setUserReg(0, 2);\n}\n"),
            "");
  EXPECT_THAT(stores(off.evaluated()), ElementsAre(1, 2));
}

}  // namespace
}  // namespace vornak::test
