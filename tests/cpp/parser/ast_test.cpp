/*
 * Tests the syntax tree of the sequencer language: the names of its enumerations, the builder
 * functions, deep copies, and the lifetime and cancelling of whole parses. Builders return raw
 * pointers tied to a parser context, and own() turns a finished tree into a shared pointer. The
 * builder tests make small trees by hand, while the last two run the real parser on text.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "qvAWG/qvAWGCompilerLib/parser/Expression.hpp"
#include "qvAWG/qvAWGCompilerLib/parser/MivoParser.hpp"
#include "qvAWG/qvAWGCompilerLib/parser/MivoParserContext.hpp"

namespace vornak {
namespace {

using namespace ast;

// The casts tie each name to its number, so inserting or reordering enumerators breaks this test.
// Numbers outside an enumeration, negative ones included, give an empty string rather than an
// out-of-range read.
TEST(MivoSyntaxTree, names_of_the_enumerations_and_nothing_outside_them) {
  EXPECT_EQ(str(EOperator(5)), ">>");
  EXPECT_EQ(str(EOperator(6)), "<<");
  EXPECT_EQ(str(EOperator(16)), "|");
  EXPECT_EQ(str(EOperator(21)), "");
  EXPECT_EQ(str(EOperator(22)), "");
  EXPECT_EQ(str(EOperator(-1)), "");
  EXPECT_EQ(str(ECommandType(16)), "eNOCMD");
  EXPECT_EQ(str(ECommandType(17)), "");
  EXPECT_EQ(str(EOperationType(11)), "eVARIABLETYPE");
  EXPECT_EQ(str(EOperationType(12)), "eVALUE");
  EXPECT_EQ(str(EOperationType(13)), "");
  EXPECT_EQ(str(EValueCategory(1)), "eLVALUE");
  EXPECT_EQ(str(EDirection(2)), "eINOUT");
  EXPECT_EQ(str(EDirection(3)), "");
}

TEST(MivoSyntaxTree, builders_record_lines_and_child_order) {
  MivoParserContext context;
  context.incrementLineNumber();
  context.incrementLineNumber();
  std::shared_ptr<Expression> withStatement =
      own(&context, createCase(&context, createValue(&context, 1), createVariable(&context, "a")));
  // Two line increments bring the count to 3. A case with a statement records one line less, and a
  // bare one records 3.
  EXPECT_EQ(withStatement->line, 2);
  std::shared_ptr<Expression> bare = own(&context, createCase(&context, nullptr, nullptr));
  EXPECT_EQ(bare->line, 3);
  // Missing parts still take up a slot, so a child can be found by its position.
  ASSERT_EQ(bare->children.size(), 2u);

  std::shared_ptr<Expression> loop = own(
      &context, createDoWhile(&context, createVariable(&context, "c"), createVariable(&context, "s")));
  // The condition is passed first but stored second, in the order in which the loop runs its
  // parts.
  EXPECT_EQ(loop->children[0]->name, "s");
  EXPECT_EQ(loop->children[1]->name, "c");

  // Appending keeps the line of the list's creation.
  Expression* list = createOrAppendStmtList(&context, createVariable(&context, "a"),
                                            createVariable(&context, "b"));
  context.incrementLineNumber();
  list = createOrAppendStmtList(&context, list, createVariable(&context, "c"));
  std::shared_ptr<Expression> owned = own(&context, list);
  EXPECT_EQ(owned->line, 3);
  // Appending extends the same list: three statements become three direct children, not nested
  // pairs.
  EXPECT_EQ(owned->children.size(), 3u);
}

TEST(MivoSyntaxTree, a_deep_copy_keeps_empty_slots_and_shares_no_node) {
  MivoParserContext context;
  std::shared_ptr<Expression> tree = own(
      &context, createFor(&context, nullptr, createVariable(&context, "c"), nullptr,
                          createVariable(&context, "s")));
  // Neither value comes from the builder call, so the copy has them only if it takes over these
  // fields too.
  tree->children[1]->direction = eIN;
  tree->children[1]->valueCategory = eLVALUE;
  auto copy = copyExpression(tree);
  // The omitted first and third parts of the loop must stay as null entries; dropping them would
  // move the condition and the body to other positions.
  ASSERT_EQ(copy->children.size(), 4u);
  EXPECT_EQ(copy->children[0], nullptr);
  EXPECT_EQ(copy->children[2], nullptr);
  EXPECT_NE(copy->children[1], tree->children[1]);
  EXPECT_EQ(copy->children[1]->name, "c");
  EXPECT_EQ(copy->children[1]->direction, eIN);
  EXPECT_EQ(copy->children[1]->valueCategory, eLVALUE);
  EXPECT_EQ(copy->commandType, eFOR);
  EXPECT_EQ(copyExpression(nullptr), nullptr);
}

TEST(MivoSyntaxTree, the_type_of_a_declaration_reaches_every_declarator) {
  MivoParserContext context;
  Expression* list = createOrAppendDeclList(&context, createVariable(&context, "a"),
                                            createVariable(&context, "b"));
  std::shared_ptr<Expression> typed = own(
      &context, addVariableType(&context, list, createVariableType(&context, VAR_TYPE_WAVE), false));
  // The list node itself stays untyped; the type goes to its children.
  EXPECT_EQ(typed->declaredType, VAR_TYPE_NOTYPE);
  EXPECT_EQ(typed->children[0]->declaredType, VAR_TYPE_WAVE);
  EXPECT_EQ(typed->children[1]->declaredType, VAR_TYPE_WAVE);
}

// The nodes of a parse share their memory; a tree handed on must stay whole after the context
// that made it is gone or has parsed again, and a subtree kept alone must outlive its tree.
TEST(MivoSyntaxTree, a_tree_outlives_its_parse_and_the_next_one) {
  std::shared_ptr<Expression> first;
  std::shared_ptr<Expression> kept;
  {
    // The inner block destroys the context before the checks below. The second parse runs in the
    // same context while the first tree is still held.
    MivoParserContext context;
    first = parseMivo("var a = 1;\nwave w = zeros(64);\n", context);
    ASSERT_NE(first, nullptr);
    kept = first->children[1];
    const auto second = parseMivo("const c = 2;\n", context);
    ASSERT_NE(second, nullptr);
  }
  ASSERT_EQ(first->children.size(), 2u);
  // Releasing the root leaves "kept" as the only holder, so the reads below fail if the subtree
  // doesn't keep the shared memory alive by itself.
  first.reset();
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->line, 2);
  EXPECT_EQ(kept->operationType, eOPERATOR);
  EXPECT_EQ(kept->children[0]->name, "w");
  EXPECT_EQ(kept->children[1]->children[0]->name, "zeros");
}

// The branches of an else-if chain are built one after the other once its last token is read;
// the parse asks about a cancel among them too, and a yes there leaves no tree.
TEST(MivoParser, a_long_else_if_chain_is_asked_about_while_it_is_built_after_its_last_token) {
  std::string text = "var x = getUserReg(0);\n";
  for (int i = 0; i < 6000; ++i) {
    text += (i == 0 ? "if (x == " : "else if (x == ") + std::to_string(i) + ") { x = 1; }\n";
  }
  // A separate scanner pass counts the tokens up to the end code 0, to work out how many questions
  // scanning alone would cause.
  int tokens = 0;
  {
    MivoParserContext context;
    MivoScanner scanner(text, context);
    while (scanner.nextCode() != 0) {
      ++tokens;
    }
  }
  int asked = 0;
  {
    MivoParserContext context;
    // Always answering no lets the parse finish and gives the total number of questions, which the
    // loop below reuses.
    context.setCancel([&asked] {
      ++asked;
      return false;
    });
    ASSERT_NE(parseMivo(text, context), nullptr);
  }
  // The scanner alone asks once every 4096 tokens.
  EXPECT_GT(asked, tokens / 4096);
  // Cancels once at the first question and once at the very last, which comes late in the parse.
  for (const int from : {1, asked}) {
    SCOPED_TRACE(from);
    int answered = 0;
    MivoParserContext context;
    context.setCancel([&answered, from] { return ++answered >= from; });
    EXPECT_EQ(parseMivo(text, context), nullptr);
    EXPECT_TRUE(context.cancelled());
    // Equality shows that nothing is asked again after a yes.
    EXPECT_EQ(answered, from);
  }
}

}  // namespace
}  // namespace vornak
