#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qvAWG/qvAWGCompilerLib/base/VarType.hpp"

namespace vornak {

class MivoParserContext;

enum EOperationType : std::int32_t {
  eCOMMAND = 0,
  eFUNCTION = 1,
  eFUNCTIONCALL = 2,
  eVARIABLE = 3,
  eOPERATOR = 4,
  eARRAY = 5,
  eARGLIST = 6,
  eDECLLIST = 7,
  ePARAMLIST = 8,
  eSTMTLIST = 9,
  eLABEL = 10,
  eVARIABLETYPE = 11,
  eVALUE = 12,
};

enum ECommandType : std::int32_t {
  eIF = 0,
  eIFELSE = 1,
  eSWITCH = 2,
  eCASE = 3,
  eFOR = 4,
  eWHILE = 5,
  eDOWHILE = 6,
  eREPEAT = 7,
  eCONDEXPR = 8,
  eCONTINUE = 9,
  eBREAK = 10,
  eRETURN = 11,
  eNEG = 12,
  ePOS = 13,
  eINV = 14,
  eNOT = 15,
  eNOCMD = 16,
};

enum EOperator : std::int32_t {
  eADD = 0,
  eSUB = 1,
  eMUL = 2,
  eDIV = 3,
  eMOD = 4,
  eSHR = 5,
  eSHL = 6,
  eGT = 7,
  eLT = 8,
  eLE = 9,
  eGE = 10,
  eEQ = 11,
  eNE = 12,
  eINC = 13,
  eDEC = 14,
  eBITAND = 15,
  eBITOR = 16,
  eBITXOR = 17,
  eLOGAND = 18,
  eLOGOR = 19,
  eASSIGN = 20,
  eNOOP = 21,
};

enum EValueCategory : std::int32_t {
  eNOVALUECATEGORY = 0,
  eLVALUE = 1,
  eRVALUE = 2,
};

enum EDirection : std::int32_t {
  eIN = 0,
  eOUT = 1,
  eINOUT = 2,
};

// Name texts for dumps and internal-error messages; empty for a value outside the enumeration.
std::string str(EOperationType type);
std::string str(ECommandType type);
std::string str(EOperator op);
std::string str(EValueCategory category);
std::string str(EDirection direction);

// One node of a Mivo syntax tree. Children are shared: a compound assignment hangs the
// target's subtrees under two parents. An empty child pointer is a part the source left out;
// its slot stays so that child positions are fixed per node kind.
class Value;

class Expression {
public:
  explicit Expression(EOperationType type) : operationType(type) {}
  // Trees can be as deep as the program is long (a+a+a..., a[0][0]...), so the destructor
  // releases the subtree with a work list instead of recursing.
  ~Expression();
  // Releases the trees of `nodes` with the destructor's work list, calling `step` (when given)
  // before each node: the caller's work between two nodes, such as asking for a cancel.
  static void release(std::vector<std::shared_ptr<Expression>> nodes, void (*step)());
  Expression(const Expression&) = delete;
  Expression& operator=(const Expression&) = delete;

  EOperationType operationType;
  EValueCategory valueCategory = eNOVALUECATEGORY;
  std::int32_t line = 0;
  double value = 0.0;
  std::string name;
  std::vector<std::shared_ptr<Expression>> children;
  EOperator op = eNOOP;
  ECommandType commandType = eNOCMD;
  VarType declaredType = VAR_TYPE_NOTYPE;
  EDirection direction = eINOUT;
  // A long string literal's value, made where it is first evaluated: the values of every later
  // evaluation share its bytes.
  std::shared_ptr<const Value> literal;
};

// A deep copy that shares no node with `node` (iterative, for trees of any depth). Nodes
// reached through two parents in the original are copied once per parent.
std::shared_ptr<Expression> copyExpression(const std::shared_ptr<Expression>& node);

// The builders the grammar's actions call. Node arguments are owned by the callee from the call
// on (null stands for an absent part); the result is a new node that the caller owns until it
// is handed on, to another builder, to `own` or to `deleteNode`. Nodes live in the context's
// arena, so no other owner or `delete` may take them. Each records the context's current line.
namespace ast {

Expression* createValue(MivoParserContext* context, double value);
Expression* createString(MivoParserContext* context, const char* text);
Expression* createVariable(MivoParserContext* context, const char* text);
Expression* createVariableType(MivoParserContext* context, VarType type);
Expression* addVariableType(MivoParserContext* context, Expression* target, Expression* typeNode,
                            bool keepTypeNode);
Expression* createOperator(MivoParserContext* context, Expression* left, Expression* right,
                           EOperator op);
Expression* createAssignOperator(MivoParserContext* context, Expression* target,
                                 Expression* value, EOperator op);
Expression* createListType(MivoParserContext* context, EOperationType type, Expression* a,
                           Expression* b);
Expression* createArray(MivoParserContext* context, Expression* a, Expression* b);
Expression* createOrAppendArgList(MivoParserContext* context, Expression* list, Expression* item);
Expression* createOrAppendDeclList(MivoParserContext* context, Expression* list,
                                   Expression* item);
Expression* createOrAppendParamList(MivoParserContext* context, Expression* list,
                                    Expression* item);
Expression* createOrAppendStmtList(MivoParserContext* context, Expression* list,
                                   Expression* item);
Expression* createFunctionCall(MivoParserContext* context, Expression* callee,
                               Expression* arguments);
Expression* createFunction(MivoParserContext* context, Expression* head, Expression* body,
                           Expression* returnType);
Expression* createCommand(MivoParserContext* context, ECommandType command,
                          std::vector<Expression*> children);
Expression* createIf(MivoParserContext* context, Expression* condition, Expression* then);
Expression* createIfElse(MivoParserContext* context, Expression* condition, Expression* then,
                         Expression* otherwise);
Expression* createSwitch(MivoParserContext* context, Expression* selector, Expression* body);
Expression* createCase(MivoParserContext* context, Expression* value, Expression* statement);
Expression* createCondExpression(MivoParserContext* context, Expression* condition,
                                 Expression* first, Expression* second);
Expression* createFor(MivoParserContext* context, Expression* init, Expression* condition,
                      Expression* step, Expression* body);
Expression* createWhile(MivoParserContext* context, Expression* condition, Expression* body);
Expression* createRepeat(MivoParserContext* context, Expression* count, Expression* body);
Expression* createDoWhile(MivoParserContext* context, Expression* condition, Expression* body);
// Takes over a node the builders made (null stays null): the one way a node of a parse gets
// its owner.
std::shared_ptr<Expression> own(MivoParserContext* context, Expression* node);
// Marks an assignment target: written, not read.
void markAssigned(Expression* target);
// Releases a node the parser still holds when it gives up.
void deleteNode(Expression* node);

}  // namespace ast

}  // namespace vornak
