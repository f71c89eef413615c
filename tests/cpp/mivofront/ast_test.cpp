#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "qvAWG/qvAWGCompilerLib/parser/Expression.hpp"
#include "qvAWG/qvAWGCompilerLib/parser/MivoParserContext.hpp"

namespace vornak {
namespace {

using namespace ast;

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
  std::shared_ptr<Expression> withStatement(
      createCase(&context, createValue(&context, 1), createVariable(&context, "a")));
  EXPECT_EQ(withStatement->line, 2);
  std::shared_ptr<Expression> bare(createCase(&context, nullptr, nullptr));
  EXPECT_EQ(bare->line, 3);
  ASSERT_EQ(bare->children.size(), 2u);

  std::shared_ptr<Expression> loop(
      createDoWhile(&context, createVariable(&context, "c"), createVariable(&context, "s")));
  EXPECT_EQ(loop->children[0]->name, "s");
  EXPECT_EQ(loop->children[1]->name, "c");

  // Appending keeps the line of the list's creation.
  Expression* list = createOrAppendStmtList(&context, createVariable(&context, "a"),
                                            createVariable(&context, "b"));
  context.incrementLineNumber();
  list = createOrAppendStmtList(&context, list, createVariable(&context, "c"));
  std::shared_ptr<Expression> owned(list);
  EXPECT_EQ(owned->line, 3);
  EXPECT_EQ(owned->children.size(), 3u);
}

TEST(MivoSyntaxTree, a_deep_copy_keeps_empty_slots_and_shares_no_node) {
  MivoParserContext context;
  std::shared_ptr<Expression> tree(createFor(&context, nullptr, createVariable(&context, "c"),
                                             nullptr, createVariable(&context, "s")));
  tree->children[1]->direction = eIN;
  tree->children[1]->valueCategory = eLVALUE;
  auto copy = copyExpression(tree);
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
  std::shared_ptr<Expression> typed(
      addVariableType(&context, list, createVariableType(&context, VAR_TYPE_WAVE), false));
  EXPECT_EQ(typed->declaredType, VAR_TYPE_NOTYPE);
  EXPECT_EQ(typed->children[0]->declaredType, VAR_TYPE_WAVE);
  EXPECT_EQ(typed->children[1]->declaredType, VAR_TYPE_WAVE);
}

}  // namespace
}  // namespace vornak
