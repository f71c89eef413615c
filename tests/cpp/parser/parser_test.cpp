/*
 * Checks the trees and messages the parser produces for small programs, and its behaviour on very
 * deep, very long or locale-sensitive input. Tests go through parseCollecting and then walk the
 * result by child index, so they fix the slot order of each node kind that later stages read.
 * Messages and root are separate results: a text can have no root and no error, or a message and
 * still a root. The long-chain test also parses, copies and releases its trees on a thread with a
 * small stack.
 */
#include <clocale>
#include <cstdlib>
#include <functional>
#include <locale>
#include <string>
#include <vector>

#include <pthread.h>

#include <gtest/gtest.h>

#include "parser/mivo_parse_fixture.hpp"

namespace vornak {
namespace {

using test::parseCollecting;
using test::ParseMessage;

// For slots that must hold a node. Slots that may be null are read through children directly,
// since this function dereferences what it finds.
const Expression& child(const Expression& node, std::size_t index) {
  EXPECT_LT(index, node.children.size());
  EXPECT_NE(node.children.at(index), nullptr);
  return *node.children.at(index);
}

bool isVariable(const Expression& node, const std::string& name) {
  return node.operationType == eVARIABLE && node.name == name;
}

TEST(MivoGrammar, syntax_errors_name_the_unexpected_and_expected_tokens_at_their_line) {
  struct Case {
    std::string text;
    int line;
    std::string message;
  };
  // The line is that of the unexpected token, so a text cut short reports the line where it ends.
  // Expected tokens are listed when few could follow; after "a =" many could, and only the
  // unexpected one is named.
  const Case cases[] = {
      {"var 5;", 1, "syntax error, unexpected CONSTANT, expecting IDENTIFIER"},
      {"if x", 1, "syntax error, unexpected IDENTIFIER, expecting '('"},
      {"x = 1;\na", 2, "syntax error, unexpected $end, expecting ';'"},
      {"var a", 1, "syntax error, unexpected $end, expecting ',' or ';'"},
      {"f(a;", 1, "syntax error, unexpected ';', expecting ')' or ','"},
      {"switch (x) ;", 1, "syntax error, unexpected ';', expecting '{'"},
      {"void f() ;", 1, "syntax error, unexpected ';', expecting '{'"},
      {"a.b;", 1, "syntax error, unexpected $undefined, expecting ';'"},
      {"else", 1, "syntax error, unexpected KW_ELSE, expecting $end"},
      {"a;\n}", 2, "syntax error, unexpected '}', expecting $end"},
      {"a = ;", 1, "syntax error, unexpected ';'"},
      {"a + = b;", 1, "syntax error, unexpected '='"},
      {"x;\n\n{", 3, "syntax error, unexpected $end"},
      {"{ void f() { } }", 1, "syntax error, unexpected '(', expecting ',' or ';'"},
      {"var a;\nvar b;\nwhile (1) {\n  a = b +;\n}", 4, "syntax error, unexpected ';'"},
  };
  for (const Case& c : cases) {
    const auto parsed = parseCollecting(c.text);
    EXPECT_EQ(parsed.root, nullptr) << c.text;
    EXPECT_TRUE(parsed.syntaxError) << c.text;
    // The parse ends at the first syntax error, so each text gives exactly one message.
    EXPECT_EQ(parsed.messages, (std::vector<ParseMessage>{{c.line, c.message}})) << c.text;
  }
}

TEST(MivoGrammar, empty_and_comment_only_texts_have_no_root_and_no_message) {
  for (const std::string text : {"", "  \n\t", "// only a comment\n", "/* block\n comment */"}) {
    const auto parsed = parseCollecting(text);
    // A null root alone is no sign of failure; callers have to look at syntaxError to tell an
    // empty program from a broken one.
    EXPECT_EQ(parsed.root, nullptr) << text;
    EXPECT_TRUE(parsed.messages.empty()) << text;
    EXPECT_FALSE(parsed.syntaxError) << text;
  }
}

TEST(MivoGrammar, a_comment_never_closed_is_refused_at_the_line_that_opened_it) {
  // The rest of the program would otherwise vanish without a word.
  const auto parsed = parseCollecting("wait(1);\n/* the end\nplayWave(w);\n");
  EXPECT_EQ(parsed.messages,
            (std::vector<ParseMessage>{{2, "comment opened with '/*' is never closed; the rest of "
                                           "the program would be ignored"}}));
}

TEST(MivoGrammar, infix_operators_associate_to_the_left) {
  const auto parsed = parseCollecting("a - b - c;");
  ASSERT_NE(parsed.root, nullptr);
  const Expression& outer = *parsed.root;
  EXPECT_EQ(outer.operationType, eOPERATOR);
  EXPECT_EQ(outer.op, eSUB);
  // The tree is (a - b) - c. With 5, 3 and 1 that gives 1, while grouping to the right would give
  // 3.
  const Expression& inner = child(outer, 0);
  EXPECT_EQ(inner.op, eSUB);
  EXPECT_TRUE(isVariable(child(inner, 0), "a"));
  EXPECT_TRUE(isVariable(child(inner, 1), "b"));
  EXPECT_TRUE(isVariable(child(outer, 1), "c"));
}

TEST(MivoGrammar, assignment_and_conditional_nest_to_the_right) {
  const auto assign = parseCollecting("a = b = c;");
  ASSERT_NE(assign.root, nullptr);
  EXPECT_EQ(assign.root->op, eASSIGN);
  EXPECT_TRUE(isVariable(child(*assign.root, 0), "a"));
  // In a plain assignment the target node itself carries the marks; compound assignment places
  // them differently.
  EXPECT_EQ(child(*assign.root, 0).valueCategory, eLVALUE);
  EXPECT_EQ(child(*assign.root, 0).direction, eIN);
  EXPECT_EQ(child(*assign.root, 1).op, eASSIGN);

  const auto cond = parseCollecting("a ? b : c ? d : e;");
  ASSERT_NE(cond.root, nullptr);
  EXPECT_EQ(cond.root->commandType, eCONDEXPR);
  // The slots are condition, then-value and else-value, so the second conditional sits whole in
  // slot 2.
  EXPECT_EQ(child(*cond.root, 2).commandType, eCONDEXPR);
  EXPECT_TRUE(isVariable(child(child(*cond.root, 2), 0), "c"));
}

TEST(MivoGrammar, compound_assignment_keeps_an_unmarked_copy_of_its_target) {
  const auto parsed = parseCollecting("x += 1;");
  ASSERT_NE(parsed.root, nullptr);
  const Expression& assign = *parsed.root;
  EXPECT_EQ(assign.op, eASSIGN);
  // "x += 1" is built as "x = x + 1" with two separate nodes for x. The one on the left is the
  // unmarked copy, and the one inside the addition carries the lvalue marks. Code that looks for
  // the marks on the left side of an assignment will not find them here.
  const Expression& copy = child(assign, 0);
  EXPECT_TRUE(isVariable(copy, "x"));
  EXPECT_EQ(copy.valueCategory, eNOVALUECATEGORY);
  EXPECT_EQ(copy.direction, eINOUT);
  const Expression& add = child(assign, 1);
  EXPECT_EQ(add.op, eADD);
  const Expression& marked = child(add, 0);
  EXPECT_TRUE(isVariable(marked, "x"));
  EXPECT_NE(&marked, &copy);
  EXPECT_EQ(marked.valueCategory, eLVALUE);
  EXPECT_EQ(marked.direction, eIN);
  EXPECT_EQ(child(add, 1).operationType, eVALUE);
  EXPECT_EQ(child(add, 1).value, 1.0);

  // The index subtree of a subscript is one node reached through both parents.
  const auto subscript = parseCollecting("a[i] += 1;");
  ASSERT_NE(subscript.root, nullptr);
  // Only the top node of the target is duplicated. A change to the index made through one parent
  // therefore shows through the other as well.
  const Expression& indexInCopy = child(child(*subscript.root, 0), 1);
  const Expression& indexInTarget = child(child(child(*subscript.root, 1), 0), 1);
  EXPECT_EQ(&indexInCopy, &indexInTarget);
}

TEST(MivoGrammar, top_level_statements_form_lists_that_a_declaration_ends) {
  const auto parsed = parseCollecting("a; b; var c; d; e;");
  ASSERT_NE(parsed.root, nullptr);
  const Expression& list = *parsed.root;
  EXPECT_EQ(list.operationType, eSTMTLIST);
  // Four entries, not five: a, b and the declaration of c, then a nested list with d and e. Code
  // that walks the statements has to descend into nested lists.
  ASSERT_EQ(list.children.size(), 4u);
  EXPECT_TRUE(isVariable(child(list, 0), "a"));
  EXPECT_TRUE(isVariable(child(list, 1), "b"));
  EXPECT_TRUE(isVariable(child(list, 2), "c"));
  EXPECT_EQ(child(list, 2).declaredType, VAR_TYPE_VAR);
  const Expression& tail = child(list, 3);
  EXPECT_EQ(tail.operationType, eSTMTLIST);
  ASSERT_EQ(tail.children.size(), 2u);
  EXPECT_TRUE(isVariable(child(tail, 0), "d"));
  EXPECT_TRUE(isVariable(child(tail, 1), "e"));
}

TEST(MivoGrammar, a_label_takes_only_the_statement_right_after_it) {
  const auto parsed = parseCollecting("switch (x) {\ncase 1: case 2: a; b;\n}");
  ASSERT_NE(parsed.root, nullptr);
  EXPECT_EQ(parsed.root->commandType, eSWITCH);
  const Expression& body = child(*parsed.root, 1);
  EXPECT_EQ(body.operationType, eSTMTLIST);
  // The entries are "case 1" with a null statement, "case 2" holding a, and b as a plain sibling.
  // Which statements belong to a case thus follows from their order in the list, not from nesting.
  ASSERT_EQ(body.children.size(), 3u);
  const Expression& first = child(body, 0);
  EXPECT_EQ(first.commandType, eCASE);
  EXPECT_EQ(child(first, 0).value, 1.0);
  EXPECT_EQ(first.children.at(1), nullptr);
  const Expression& second = child(body, 1);
  EXPECT_EQ(second.commandType, eCASE);
  EXPECT_EQ(child(second, 0).value, 2.0);
  EXPECT_TRUE(isVariable(child(second, 1), "a"));
  EXPECT_TRUE(isVariable(child(body, 2), "b"));
}

TEST(MivoGrammar, else_belongs_to_the_nearest_if) {
  const auto parsed = parseCollecting("if (a) if (b) s1; else s2;");
  ASSERT_NE(parsed.root, nullptr);
  EXPECT_EQ(parsed.root->commandType, eIF);
  // The outer node stays a plain eIF, and the else branch goes to slot 2 of the inner node.
  const Expression& inner = child(*parsed.root, 1);
  EXPECT_EQ(inner.commandType, eIFELSE);
  EXPECT_TRUE(isVariable(child(inner, 1), "s1"));
  EXPECT_TRUE(isVariable(child(inner, 2), "s2"));
}

TEST(MivoGrammar, function_definitions_move_the_parameters_out_of_the_head) {
  const auto parsed = parseCollecting("var f(var a, const b) { return a; }\nvoid g() { }");
  ASSERT_NE(parsed.root, nullptr);
  ASSERT_EQ(parsed.root->operationType, eSTMTLIST);
  const Expression& f = child(*parsed.root, 0);
  EXPECT_EQ(f.operationType, eFUNCTION);
  // The slots are head, parameters, body and return type. The head is parsed like a call, but only
  // the name is left in it.
  ASSERT_EQ(f.children.size(), 4u);
  const Expression& head = child(f, 0);
  EXPECT_EQ(head.operationType, eFUNCTIONCALL);
  ASSERT_EQ(head.children.size(), 1u);
  EXPECT_TRUE(isVariable(child(head, 0), "f"));
  const Expression& params = child(f, 1);
  EXPECT_EQ(params.operationType, ePARAMLIST);
  EXPECT_EQ(child(params, 0).declaredType, VAR_TYPE_VAR);
  EXPECT_EQ(child(params, 1).declaredType, VAR_TYPE_CONST);
  // A body of one statement is that statement itself, without a list around it.
  EXPECT_EQ(child(f, 2).commandType, eRETURN);
  EXPECT_EQ(child(f, 3).declaredType, VAR_TYPE_VAR);

  const Expression& g = child(*parsed.root, 1);
  // Missing parameters and an empty body leave null slots instead of shortening the list, so the
  // return type stays at index 3.
  EXPECT_EQ(g.children.at(1), nullptr);
  EXPECT_EQ(g.children.at(2), nullptr);
  EXPECT_EQ(child(g, 3).declaredType, VAR_TYPE_VOID);
}

TEST(MivoGrammar, do_while_puts_the_body_first_and_for_keeps_empty_slots) {
  const auto loops = parseCollecting("do x; while (c);\nfor (;;) y;");
  ASSERT_NE(loops.root, nullptr);
  const Expression& doWhile = child(*loops.root, 0);
  EXPECT_EQ(doWhile.commandType, eDOWHILE);
  // The slots follow the source order, body then condition.
  EXPECT_TRUE(isVariable(child(doWhile, 0), "x"));
  EXPECT_TRUE(isVariable(child(doWhile, 1), "c"));
  const Expression& forLoop = child(*loops.root, 1);
  EXPECT_EQ(forLoop.commandType, eFOR);
  ASSERT_EQ(forLoop.children.size(), 4u);
  EXPECT_EQ(forLoop.children[0], nullptr);
  EXPECT_EQ(forLoop.children[1], nullptr);
  EXPECT_EQ(forLoop.children[2], nullptr);
  // The body is at index 3 whatever parts of the loop header are left out.
  EXPECT_TRUE(isVariable(child(forLoop, 3), "y"));
}

TEST(MivoGrammar, declarations_spread_their_type_over_every_declarator) {
  const auto parsed = parseCollecting("const a = 1, b[4], c;");
  ASSERT_NE(parsed.root, nullptr);
  const Expression& list = *parsed.root;
  EXPECT_EQ(list.operationType, eDECLLIST);
  ASSERT_EQ(list.children.size(), 3u);
  EXPECT_EQ(child(list, 0).op, eASSIGN);
  EXPECT_EQ(child(list, 0).declaredType, VAR_TYPE_CONST);
  // The type is put on the top node of each declarator: the assignment for "a = 1", the array node
  // for "b[4]". The variable below the assignment stays without a type.
  EXPECT_EQ(child(child(list, 0), 0).declaredType, VAR_TYPE_NOTYPE);
  EXPECT_EQ(child(list, 1).operationType, eARRAY);
  EXPECT_EQ(child(list, 1).declaredType, VAR_TYPE_CONST);
  EXPECT_EQ(child(list, 2).declaredType, VAR_TYPE_CONST);
}

TEST(MivoGrammar, nodes_record_the_line_of_their_reduction) {
  const auto parsed = parseCollecting("while (1)\n  x;\nswitch (y) {\ncase 1:\n  z;\n}\n");
  ASSERT_NE(parsed.root, nullptr);
  const Expression& loop = child(*parsed.root, 0);
  EXPECT_EQ(loop.line, 2);
  const Expression& caseNode = child(child(*parsed.root, 1), 1);
  EXPECT_EQ(caseNode.commandType, eCASE);
  EXPECT_EQ(caseNode.line, 4);
}

TEST(MivoGrammar, nesting_deeper_than_the_parser_stack_is_refused_in_the_users_terms) {
  const auto parsed =
      parseCollecting(std::string(1000000, '(') + "a" + std::string(1000000, ')') + ";");
  EXPECT_EQ(parsed.root, nullptr);
  EXPECT_TRUE(parsed.syntaxError);
  // Running into the depth limit is reported like any syntax error: one message, no root and the
  // flag set.
  EXPECT_EQ(parsed.messages,
            (std::vector<ParseMessage>{{1, "the program nests constructs too deeply to be read "
                                           "here (more than 1000000 levels of the grammar)"}}));

  // Ten thousand parentheses, or a long else-if chain, are read.
  const auto fits = parseCollecting(std::string(10000, '(') + "a" + std::string(10000, ')') + ";");
  ASSERT_NE(fits.root, nullptr);
  EXPECT_TRUE(fits.messages.empty());
  std::string chain = "if (x == 0) { a; }\n";
  // Each "else if" is an if inside the else branch of the one before, so 20000 links nest 20000
  // deep.
  for (int i = 1; i < 20000; ++i) {
    chain += "else if (x == " + std::to_string(i) + ") { a; }\n";
  }
  const auto elseIfs = parseCollecting(chain);
  ASSERT_NE(elseIfs.root, nullptr);
  EXPECT_TRUE(elseIfs.messages.empty());
}

// Runs `work` on a thread of a 1 MiB stack, which any recursion over a chain of a hundred
// thousand elements overflows at once (it takes at least a return address and a frame a level),
// whatever the default stack size and however small the compiler makes the frames.
void onSmallStack(const std::function<void()>& work) {
  pthread_attr_t attributes;
  // A failed ASSERT returns from this helper only: the failure is recorded, but work does not run
  // and the caller goes on.
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, std::size_t{1} << 20), 0);
  pthread_t thread;
  // pthread_create takes a plain function pointer, so the lambda captures nothing and receives
  // work through its void pointer.
  const auto run = [](void* job) -> void* {
    (*static_cast<const std::function<void()>*>(job))();
    return nullptr;
  };
  const int created = pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work));
  // The attributes are no longer needed once the thread exists, and destroying them before the
  // assertion releases them when creation failed too.
  pthread_attr_destroy(&attributes);
  ASSERT_EQ(created, 0);
  // The thread uses work and the caller's locals by reference, so it has to end before this
  // function returns.
  pthread_join(thread, nullptr);
}

TEST(MivoGrammar, very_long_left_recursive_chains_are_built_and_released_without_recursion) {
  constexpr int terms = 100000;
  // The texts are a+a+a..., a[0][0]... and a()()...; each repetition wraps what came before as the
  // first child of a new node.
  for (const char* separator : {"+", "[0]", "()"}) {
    std::string text = "a";
    text.reserve(terms * 4);
    for (int i = 0; i < terms; ++i) {
      text += separator;
      if (separator[0] == '+') {
        text += 'a';
      }
    }
    text += ";";
    onSmallStack([&] {
      auto parsed = parseCollecting(text);
      ASSERT_NE(parsed.root, nullptr) << separator;
      // Walk down the first children: the chain is as long as the program.
      int depth = 0;
      for (const Expression* node = parsed.root.get(); node && !node->children.empty();
           node = node->children[0].get()) {
        ++depth;
      }
      // Each separator adds one level and the innermost a has no children, which ends the walk, so
      // the depth equals the number of terms.
      EXPECT_EQ(depth, terms) << separator;
      // Copying and both releases run on the small stack as well, so recursion in any of them
      // would overflow it.
      auto copy = copyExpression(parsed.root);
      parsed.root.reset();
      copy.reset();
    });
  }
}

// A locale whose decimal separator is a comma: an installed one, or one compiled for the test
// from the system's locale sources.
bool switchToDecimalCommaLocale() {
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"}) {
    // setlocale returns null for a locale that is not installed and leaves the current one in
    // place, so the next name can be tried.
    if (std::setlocale(LC_NUMERIC, name) != nullptr) {
      return true;
    }
  }
  const std::string dir = ::testing::TempDir() + "mivo_locales";
  const std::string command = "mkdir -p '" + dir + "' && localedef -i de_DE -f UTF-8 '" + dir +
                              "/de_DE.UTF-8' >/dev/null 2>&1";
  // Without the tool or the locale sources the result is false, which makes the test skip instead
  // of fail.
  if (std::system(command.c_str()) != 0) {
    return false;
  }
  ::setenv("LOCPATH", dir.c_str(), 1);
  // LOCPATH is set for this one call, so that the new locale is found, and removed afterwards so
  // that later lookups use the system's directories again.
  const bool switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  ::unsetenv("LOCPATH");
  return switched;
}

TEST(MivoGrammar, number_literals_parse_the_same_under_a_decimal_comma_locale) {
  // Copied into a string before switching, because a later setlocale call may overwrite the text
  // it returned.
  const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
  const bool switched = switchToDecimalCommaLocale();
  // Looks at the separator in force, since a locale's name alone does not prove that it uses a
  // comma.
  const bool commaLocale = switched && std::localeconv()->decimal_point[0] == ',';
  const auto parsed = parseCollecting("x = 1.5; y = 2.5e1;");
  // Restored before the first assertion: a failed ASSERT leaves the test at once and would pass
  // the comma locale on to later tests.
  std::setlocale(LC_NUMERIC, previous.c_str());
  ASSERT_NE(parsed.root, nullptr);
  EXPECT_TRUE(parsed.messages.empty());
  // A conversion that follows the locale, such as strtod, would stop at the dot and read 1.5 as 1
  // and 2.5e1 as 2.
  EXPECT_EQ(child(child(*parsed.root, 0), 1).value, 1.5);
  EXPECT_EQ(child(child(*parsed.root, 1), 1).value, 25.0);
  // The values have been checked by now; the skip only records that the comma case was not
  // covered.
  if (!commaLocale) {
    GTEST_SKIP() << "no decimal-comma locale available; checked under the current one only";
  }
}

TEST(MivoGrammar, a_binary_literal_beyond_64_bits_is_a_syntax_error_at_its_line) {
  // 65 ones are one bit more than 64 bits can hold. The literal is refused, not cut to its low
  // bits.
  const std::string digits(65, '1');
  const auto parsed = parseCollecting("a = 1;\nb = 0b" + digits + ";");
  EXPECT_EQ(parsed.root, nullptr);
  EXPECT_TRUE(parsed.syntaxError);
  ASSERT_EQ(parsed.messages.size(), 1u);
  EXPECT_EQ(parsed.messages[0].line, 2);
  EXPECT_EQ(parsed.messages[0].text, "syntax error, number out of range: 0b" + digits);
}

TEST(MivoGrammar, scanner_errors_reach_the_callback_but_the_parse_goes_on) {
  const auto parsed = parseCollecting("a;\n@ b;");
  // The stray "@" is reported and passed over, so a message list that is not empty does not mean
  // there is no tree.
  ASSERT_NE(parsed.root, nullptr);
  EXPECT_EQ(parsed.messages, (std::vector<ParseMessage>{{2, "Unexpected character"}}));
}

}  // namespace
}  // namespace vornak
