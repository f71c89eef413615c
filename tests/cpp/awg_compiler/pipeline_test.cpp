// The compile pipeline: framing of the program, messages, line map, debug prints, line ends,
// the recursion limit and cancellation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "awg_compiler/mivo_compile_fixture.hpp"

namespace vornak::test {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(MivoPipeline, an_assignment_is_framed_by_start_load_and_the_closing_records) {
  MivoCompile c;
  ASSERT_EQ(c.run("var x; x = 5;"), "");
  EXPECT_THAT(describe(c.evaluated()),
              ElementsAre("start0:", "<load>", "addi R1, R0, 5", "<setvar>", "wwvf", "nop", "end"));
  // The records before the optimiser carry the line of the statement that made them.
  EXPECT_EQ(c.evaluated()[2].line, 1);
  EXPECT_TRUE(c.errors().empty());
  EXPECT_TRUE(c.warnings().empty());
  // The output holds the machine records and the labels, no placeholders.
  for (const Assembler& a : c.output) {
    EXPECT_NE(a.command, Assembler::NONE);
  }
}

TEST(MivoPipeline, line_map_counts_rows_over_labels_and_skips_placeholders) {
  MivoCompile c;
  AsmCommands& commands = *c.compiler->asmCommands;
  AsmList list;
  list.append(commands.asmLabel("a"));
  commands.currentLine = 7;
  list.append(commands.ADDI(1, 0, 5));
  list.append(commands.asmLoadPlaceholder());
  list.append(commands.asmLabel("b"));
  commands.currentLine = 9;
  list.append(commands.ST(1, 26));
  c.compiler->asmList = list;
  EXPECT_THAT(c.compiler->getLineMap(0), ElementsAre(0, 0, 2, 7, 1, 1, 4, 9));
  EXPECT_THAT(c.compiler->getLineMap(100), ElementsAre(100, 0, 2, 7, 101, 1, 4, 9));
}

TEST(MivoPipeline, cr_and_crlf_texts_compile_like_lf) {
  const std::string lf = "var x;\nx = 5;\n\nx = x + 1;\n";
  std::vector<std::vector<std::string>> listings;
  std::vector<std::vector<std::int32_t>> lines;
  for (const std::string& text :
       {lf, std::string("var x;\r\nx = 5;\r\n\r\nx = x + 1;\r\n"),
        std::string("var x;\rx = 5;\r\rx = x + 1;\r")}) {
    MivoCompile c;
    ASSERT_EQ(c.run(text), "");
    listings.push_back(describe(c.evaluated()));
    std::vector<std::int32_t> recordLines;
    for (const auto& record : c.evaluated()) {
      recordLines.push_back(record.line);
    }
    lines.push_back(recordLines);
  }
  EXPECT_EQ(listings[1], listings[0]);
  EXPECT_EQ(listings[2], listings[0]);
  EXPECT_EQ(lines[1], lines[0]);
  EXPECT_EQ(lines[2], lines[0]);
  // x = x + 1 stands on line 4 in every form.
  EXPECT_THAT(lines[0], ::testing::Contains(4));
}

TEST(MivoPipeline, unify_line_endings_converts_only_crlf_pairs_when_there_are_any) {
  MivoCompile c;
  EXPECT_EQ(c.compiler->unifyLineEndings("a\r\nb\rc"), "a\nb\rc");
  EXPECT_EQ(c.compiler->unifyLineEndings("a\rb\r"), "a\nb\n");
  EXPECT_EQ(c.compiler->unifyLineEndings("a\nb"), "a\nb");
}

TEST(MivoPipeline, syntax_tree_print_draws_branches) {
  MivoCompile c;
  c.config.debugPrint = AWGCompilerConfig::PRINT_SYNTAX_TREE;
  testing::internal::CaptureStdout();
  const std::string failure = c.run("var x = 1 + 2;");
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_EQ(failure, "");
  EXPECT_EQ(printed.rfind("Generated Abstract Syntax Tree:\n" + std::string(47, '-') + "\n", 0), 0u)
      << printed;
  EXPECT_THAT(printed, HasSubstr("|-"));
  EXPECT_THAT(printed, HasSubstr("`-"));
  EXPECT_THAT(printed, HasSubstr("eOPERATOR (+)"));
  EXPECT_THAT(printed, HasSubstr("eVALUE = 1 (VALUE)  (line: 1)"));
}

TEST(MivoPipeline, an_empty_program_gives_nothing) {
  for (const std::string text : {"", "   \n\t", "// only a comment\n/* and a block */"}) {
    MivoCompile c;
    EXPECT_EQ(c.run(text), "") << text;
    EXPECT_TRUE(c.output.empty()) << text;
    EXPECT_TRUE(c.compiler->getCompileMessages().empty()) << text;
  }
}

TEST(MivoPipeline, three_bad_statements_give_three_errors_and_one_failure) {
  MivoCompile c;
  const std::string failure = c.run("var x;\nx = y;\nstring s;\ns = 5;\nx = 1 / 0;\n");
  EXPECT_EQ(failure, "Compiler error while evaluating sequence");
  EXPECT_THAT(c.errorLines(),
              ElementsAre("2: tried to access unknown variable 'y'",
                          "4: can't assign a const to a string variable",
                          "5: division by zero"));
}

TEST(MivoPipeline, a_core_outside_the_group_is_refused_before_parsing) {
  MivoCompile c(AWG_DEVICE_PALLUN, [](AWGCompilerConfig& config) {
    config.channelGrouping = 2;
    config.deviceIndex = 2;
  });
  EXPECT_EQ(c.run("this is not Mivo"), "invalid device nr 2, just 2 devices activated");
  EXPECT_TRUE(c.compiler->getCompileMessages().empty());
}

TEST(MivoPipeline, a_syntax_error_keeps_the_parser_message) {
  MivoCompile c;
  EXPECT_EQ(c.run("var x;\nx = ;\n"), "Syntax error while parsing sequence");
  ASSERT_FALSE(c.errors().empty());
  EXPECT_EQ(c.compiler->getCompileMessages().front().line, 2);
}

TEST(MivoPipeline, messages_drop_repeats_of_line_and_text_and_one_trailing_newline) {
  MivoCompile c;
  c.compiler->warningMessage("same\n", 3);
  c.compiler->errorMessage("same", 3);
  c.compiler->warningMessage("same", 4);
  const auto messages = c.compiler->getCompileMessages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].str(), "Warning (line: 3): same");
  EXPECT_EQ(messages[1].str(), "Warning (line: 4): same");
  EXPECT_TRUE(c.compiler->hadError);
  EXPECT_EQ((CompilerMessage{CompilerMessage::CM_ERROR, 0, "t"}).str(), "Compiler Error: t");
}

TEST(MivoPipeline, an_error_beyond_the_room_of_the_report_is_reported_cut) {
  // A text as long as the whole report: it is not left out, as it fails the compilation.
  {
    MivoCompile c;
    c.compiler->errorMessage(std::string(Wavetable::REPORT_BYTES + 1, 'e'), 2);
    const auto messages = c.compiler->getCompileMessages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].type, CompilerMessage::CM_ERROR);
    EXPECT_EQ(messages[0].line, 2);
    EXPECT_LT(messages[0].message.size(), Wavetable::REPORT_BYTES);
    EXPECT_THAT(messages[0].message, EndsWith("e ... (16777217 bytes in all)"));
    EXPECT_EQ(messages[1].str(), "Warning (line: 2): the report holds 16 MiB of messages; the "
                                 "later ones are left out");
    EXPECT_TRUE(c.compiler->hadError);
  }
  // A report full of other messages: the first error after them is still told, cut to the
  // room the report has left, and no other message after it.
  MivoCompile c;
  const std::string info(1 << 20, 'i');
  for (int line = 1; line <= 17; ++line) {
    c.compiler->infoMessage(info, line);
  }
  c.compiler->errorMessage("the first error " + std::string(2 << 20, 'x'), 18);
  c.compiler->errorMessage("the second error", 19);
  c.compiler->warningMessage("a warning", 20);
  const auto messages = c.compiler->getCompileMessages();
  // Fifteen texts of a MiB and the marks of their lines fill it; the sixteenth says so.
  ASSERT_EQ(messages.size(), 17u);
  EXPECT_EQ(messages[15].type, CompilerMessage::CM_WARNING);
  EXPECT_EQ(messages[16].line, 18);
  EXPECT_THAT(messages[16].message, StartsWith("the first error xxx"));
  EXPECT_THAT(messages[16].message, EndsWith("x ... (2097168 bytes in all)"));
  std::uint64_t reported = 0;
  for (const auto& message : messages) {
    reported += message.str().size() + 1;
  }
  EXPECT_LE(reported, Wavetable::REPORT_BYTES);
  EXPECT_GT(reported, Wavetable::REPORT_BYTES - 1024);
}

// `-` applied n times: each application is one nested evaluation.
std::string negations(int n) {
  std::string text = "const c = ";
  for (int i = 0; i < n; ++i) {
    text += "- ";
  }
  return text + "1;";
}

TEST(MivoPipeline, the_evaluation_depth_is_limited_to_500_and_reported_at_the_users_line) {
  // The declaration and the assignment's operand take two levels of their own, so the literal
  // under 497 negations is evaluated 499 deep, under 498 negations 500 deep.
  MivoCompile deep;
  EXPECT_EQ(deep.run("wait(1);\n" + negations(498)), "Compiler error while evaluating sequence");
  EXPECT_EQ(deep.errorLines(),
            (std::vector<std::string>{"2: the program nests expressions, statements and function "
                                      "calls more than 499 levels deep here"}));
  MivoCompile fits;
  EXPECT_EQ(fits.run(negations(497)), "");
  EXPECT_EQ(fits.compiler->evalDepth, 0u);
}

// The values the final records store into user registers, run with `input` as the value of
// every user register they read.
std::vector<std::int64_t> storedWith(const MivoCompile& c, std::uint32_t input) {
  const AsmRun run = AsmInterpreter([input](std::int32_t, std::uint32_t) { return input; })
                         .run(c.compiler->getAsmList());
  EXPECT_TRUE(run.finished);
  std::vector<std::int64_t> stored;
  for (const auto& event : run.events) {
    if (event.mnemonic == "st" && !isReadyMarker(event)) {
      stored.push_back(event.operands.at(0));
    }
  }
  return stored;
}

TEST(MivoPipeline, long_sums_and_else_if_chains_take_no_depth_of_the_evaluation) {
  std::string sum = "const s = 0";
  for (int i = 1; i <= 600; ++i) {
    sum += " + " + std::to_string(i);
  }
  MivoCompile sums(AWG_DEVICE_MORSK_SG);
  sums.addUserRegisterStore();
  ASSERT_EQ(sums.run(sum + ";\nsetUserReg(0, s);"), "") << ::testing::PrintToString(sums.errors());
  EXPECT_EQ(storedWith(sums, 0), (std::vector<std::int64_t>{600 * 601 / 2}));

  // The branch that runs is the one the run-time value selects, however long the chain.
  std::string chain = "var x = getUserReg(0);\nif (x == 0) { setUserReg(1, 100); }\n";
  for (int i = 1; i < 2000; ++i) {
    chain += "else if (x == " + std::to_string(i) + ") { setUserReg(1, " +
             std::to_string(100 + i) + "); }\n";
  }
  chain += "else { setUserReg(1, 7); }\n";
  MivoCompile chains(AWG_DEVICE_MORSK_SG);
  chains.addUserRegisterStore();
  ASSERT_EQ(chains.run(chain), "") << ::testing::PrintToString(chains.errors());
  for (const std::uint32_t x : {0u, 1u, 1234u, 1999u, 2000u}) {
    SCOPED_TRACE(x);
    EXPECT_EQ(storedWith(chains, x), (std::vector<std::int64_t>{x < 2000 ? 100 + x : 7}));
  }
}

class CancelAfter : public CancelCallback {
public:
  explicit CancelAfter(int polls) : polls_(polls) {}
  bool cancel() const override { return --polls_ < 0; }

private:
  mutable int polls_;
};

TEST(MivoPipeline, a_cancel_ends_the_compilation_and_is_remembered) {
  for (const int polls : {0, 1, 5}) {
    MivoCompile c;
    auto cancel = std::make_shared<CancelAfter>(polls);
    c.compiler->setCancelCallback(cancel);
    EXPECT_EQ(c.run("var x; x = 1; x = 2; x = 3; x = 4;"), "Compilation cancelled") << polls;
  }
  MivoCompile never;
  auto cancel = std::make_shared<CancelAfter>(1000000);
  never.compiler->setCancelCallback(cancel);
  EXPECT_EQ(never.run("var x; x = 1;"), "");
}

class CountQuestions : public CancelCallback {
public:
  bool cancel() const override {
    ++asked;
    return false;
  }
  mutable std::uint64_t asked = 0;
};

// A long string copied is asked about between its slices, as a wave is while it is made: the
// copy of an 8 MiB string in front of a letter asks a question for every slice it moves, beyond
// the one of its statement's step.
TEST(MivoPipeline, a_long_string_copy_asks_a_question_for_every_slice_it_moves) {
  const std::string made = "string s = \"ab\";\ncvar i;\nfor (i = 0; i < 22; i++) { s = s + s; }\n";
  const auto questions = [](const std::string& text) {
    MivoCompile c;
    auto counted = std::make_shared<CountQuestions>();
    c.compiler->setCancelCallback(counted);
    EXPECT_EQ(c.run(text), "") << c.errorLines().size();
    return counted->asked;
  };
  const std::uint64_t slices = (std::uint64_t{8} << 20) / Value::COPY_SLICE_BYTES;
  EXPECT_GE(questions(made + "string t = \"x\" + s;\n"), questions(made) + 1 + slices);
}

// The scanner asks too: a cancel while a long text is read ends it there, and the parser says
// nothing of the text it never saw (here a mistake at its very end).
TEST(MivoPipeline, a_cancel_while_the_text_is_read_ends_it_there_without_a_word_of_the_rest) {
  std::string text;
  for (int i = 0; i < 20000; ++i) {
    text += "wait(" + std::to_string(i) + ");\n";
  }
  text += "}\n";
  MivoCompile c;
  auto cancel = std::make_shared<CancelAfter>(2);
  c.compiler->setCancelCallback(cancel);
  EXPECT_EQ(c.run(text), "Compilation cancelled");
  EXPECT_THAT(c.errors(), ::testing::IsEmpty());
  MivoCompile uncancelled;
  EXPECT_EQ(uncancelled.run(text), "Syntax error while parsing sequence");
}

TEST(MivoPipeline, a_top_level_return_is_an_error_at_its_line) {
  MivoCompile c;
  EXPECT_EQ(c.run("var x;\nreturn;\n"), "Compiler error while evaluating sequence");
  EXPECT_THAT(c.errorLines(), ElementsAre("2: return statement not in a function"));
}

TEST(MivoPipeline, source_comments_annotate_the_first_instruction_of_each_line) {
  MivoCompile c(AWG_DEVICE_PALLUN, [](AWGCompilerConfig& config) {
    config.annotateSource = 1;
    config.optMode = 0;
  });
  ASSERT_EQ(c.run("var x;\nx = 5;\nx = x + 1;"), "");
  std::vector<std::string> comments;
  for (const auto& record : c.compiler->getAsmList()) {
    if (!record.assembler.comment.empty()) {
      comments.push_back(record.assembler.comment.str());
    }
  }
  EXPECT_THAT(comments, ElementsAre("2: x = 5;", "3: x = x + 1;"));
}

TEST(MivoPipeline, the_ostrel_generation_gets_its_unsync_records_first) {
  MivoCompile c(AWG_DEVICE_OSTREL);
  ASSERT_EQ(c.run("var x; x = 5;"), "");
  const AsmList unsync = c.compiler->asmCommands->unsyncOstrel();
  ASSERT_GT(c.output.size(), unsync.size());
  for (std::size_t i = 0; i < unsync.size(); ++i) {
    EXPECT_EQ(c.output[i].str(false), unsync[i].assembler.str(false));
  }
  // The Pallun generation has no unsync records but starts by telling the instrument that the
  // sequencer is ready.
  MivoCompile pallun;
  ASSERT_EQ(pallun.run("var x; x = 5;"), "");
  EXPECT_EQ(pallun.output.size() + unsync.size(), c.output.size() + 1);
  EXPECT_EQ(pallun.output[1].str(false), "\tst R0, 146");
}

TEST(MivoPipeline, timing_output_reports_the_program_skeleton) {
  MivoCompile c(AWG_DEVICE_PALLUN, [](AWGCompilerConfig& config) { config.timingOutput = 1; });
  ASSERT_EQ(c.run("var x;\nx = 5;\nif (x > 2) { x = 1; }"), "");
  const std::string json = c.compiler->getTimingJson();
  EXPECT_THAT(json, HasSubstr("x = 5"));
  EXPECT_THAT(json, HasSubstr("if (x > 2)"));
  MivoCompile quiet;
  ASSERT_EQ(quiet.run("var x; x = 5;"), "");
  EXPECT_EQ(quiet.compiler->getTimingJson(), "");
}

}  // namespace
}  // namespace vornak::test

namespace vornak::test {
namespace {

TEST(MivoPipeline, every_debug_print_runs_and_the_driver_results_are_readable) {
  // The Pallun type knows its sample rate only from the configuration.
  MivoCompile c;
  c.config.debugPrint = 31;
  c.config.timingOutput = 1;
  c.config.sampleRate = 2.0e9;
  testing::internal::CaptureStdout();
  const std::string failure = c.run("const f = DEVICE_SAMPLE_RATE / 2;\nvar x = 1;\n"
                                    "while (x) { x = x - 1; }");
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_EQ(failure, "") << ::testing::PrintToString(c.errorLines());
  EXPECT_THAT(printed, HasSubstr("Generated Tree:\n" + std::string(47, '-')));
  EXPECT_THAT(printed, HasSubstr("\nOutput file:\n" + std::string(47, '-')));
  EXPECT_THAT(printed, HasSubstr("scope global"));
  EXPECT_TRUE(c.compiler->usedDeviceSampleRate());
  EXPECT_THAT(c.compiler->getChannelInfo(), ElementsAre(0, 0));
  EXPECT_TRUE(c.compiler->getNodeAccessList().empty());
  MivoCompile plain;
  ASSERT_EQ(plain.run("var x = 1;"), "");
  EXPECT_FALSE(plain.compiler->usedDeviceSampleRate());
}

}  // namespace
}  // namespace vornak::test
