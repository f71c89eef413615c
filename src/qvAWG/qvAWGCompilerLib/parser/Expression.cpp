/*
 * Builds, copies and tears down the syntax tree of a Mivo program, and gives the enumerators of
 * its nodes their names. A parent is built from raw child pointers: `own` turns them into shared
 * pointers, `newNode` takes the parent's memory from the context's arena, and `withLine` stamps
 * the current line last. Because `own` starts a new reference count, a raw node may be handed on
 * only once. Teardown runs through `Expression::release`, whose work list keeps deep trees off the
 * call stack. Building and teardown share the thread's work counter, which grows as nodes are made
 * and as they are released without a step callback.
 */
#include "qvAWG/qvAWGCompilerLib/parser/Expression.hpp"

#include <new>
#include <utility>

#include "qvAWG/qvAWGCompilerLib/parser/MivoParserContext.hpp"
#include "qvAWG/qvAWGUtils/CompileThreadState.hpp"
#include "qvAWG/qvAWGUtils/Value.hpp"

namespace vornak {

namespace {

// N is deduced from the table, so the range check follows its length by itself. The value is used
// directly as index, so each table must list its names in the order of the enumerators: eOPERATOR
// is 4 and finds the fifth entry.
template <std::size_t N>
std::string nameOf(const char* const (&names)[N], std::int32_t value) {
  return (value >= 0 && static_cast<std::size_t>(value) < N) ? names[value] : "";
}

// The node is constructed in place in arena memory, so it must be ended with `deleteNode`, never
// with `delete`. Its line is still 0 here; builders set it through `withLine` or by hand.
Expression* newNode(MivoParserContext* context, EOperationType type) {
  ++CompileThreadState::current().work;
  void* memory = context->nodeArena()->allocate(sizeof(Expression), alignof(Expression));
  return new (memory) Expression(type);
}

Expression* withLine(MivoParserContext* context, Expression* node) {
  node->line = context->currentLineNumber();
  return node;
}

}  // namespace

std::string str(EOperationType type) {
  static const char* const names[] = {
      "eCOMMAND", "eFUNCTION", "eFUNCTIONCALL", "eVARIABLE",    "eOPERATOR", "eARRAY", "eARGLIST",
      "eDECLLIST", "ePARAMLIST", "eSTMTLIST",   "eLABEL", "eVARIABLETYPE", "eVALUE"};
  return nameOf(names, type);
}

std::string str(ECommandType type) {
  static const char* const names[] = {"eIF",     "eIFELSE",   "eSWITCH", "eCASE",  "eFOR",
                                      "eWHILE",  "eDOWHILE",  "eREPEAT", "eCONDEXPR",
                                      "eCONTINUE", "eBREAK",  "eRETURN", "eNEG",   "ePOS",
                                      "eINV",    "eNOT",      "eNOCMD"};
  return nameOf(names, type);
}

// eNOOP (21) has an entry of its own that is empty, so its text cannot be told from that of a
// value out of range.
std::string str(EOperator op) {
  static const char* const names[] = {"+",  "-",  "*",  "/",  "%",  ">>", "<<", ">",
                                      "<",  "<=", ">=", "==", "!=", "++", "--", "&",
                                      "|",  "^",  "&&", "||", "=",  ""};
  return nameOf(names, op);
}

std::string str(EValueCategory category) {
  static const char* const names[] = {"eNOVALUECATEGORY", "eLVALUE", "eRVALUE"};
  return nameOf(names, category);
}

std::string str(EDirection direction) {
  static const char* const names[] = {"eIN", "eOUT", "eINOUT"};
  return nameOf(names, direction);
}

// Moving the children out leaves the member vector with nothing to destroy, so its own destruction
// cannot recurse into the subtree.
Expression::~Expression() { release(std::move(children), nullptr); }

void Expression::release(std::vector<std::shared_ptr<Expression>> pending, void (*step)()) {
  // Leaves end here, as do nodes whose children were already taken over, without setting up a work
  // list.
  if (pending.empty()) {
    return;
  }
  // The lists of nodes still to go, each the whole list of children of a node gone before,
  // taken over as it is: a list of millions of statements is not moved, and each node, of
  // whatever list, is one step.
  std::vector<std::vector<std::shared_ptr<Expression>>> lists;
  lists.push_back(std::move(pending));
  while (!lists.empty()) {
    // A drained list still holds its buffer. It is moved out first because `pop_back` destroys the
    // entry it sat in, and its extent is taken from the capacity since its size is 0 by now.
    if (lists.back().empty()) {
      std::vector<std::shared_ptr<Expression>> done = std::move(lists.back());
      lists.pop_back();
      if (step != nullptr) {
        releasePagesGradually(done.data(), done.capacity() * sizeof(done[0]));
      }
      continue;
    }
    if (step != nullptr) {
      step();
    } else {
      // Without a step, each slot taken from a list counts as one unit of work, null slots
      // included; with a step, nothing is counted here.
      ++CompileThreadState::current().work;
    }
    // The node dies at the end of this pass with its children already gone, so its destructor
    // returns at once. For a+a+a, the root's list holds the inner sum and the last a: the a goes
    // first, then the inner sum, whose two operands become a new list on top and are drained
    // before the older one is dropped.
    std::shared_ptr<Expression> node = std::move(lists.back().back());
    lists.back().pop_back();
    // Only the last owner takes the grandchildren over; a shared subtree stays with its other
    // parent.
    if (node && node.use_count() == 1 && !node->children.empty()) {
      lists.push_back(std::move(node->children));
      node->children = {};
    }
  }
}

// The copies come from `make_shared`, not from the arena, so they do not depend on the parser
// context. Each job pairs an original with its copy, whose fields are filled but whose children
// are not; the raw pointers stay valid because `node` and `root` hold both trees.
std::shared_ptr<Expression> copyExpression(const std::shared_ptr<Expression>& node) {
  if (!node) {
    return nullptr;
  }
  struct Job {
    const Expression* from;
    Expression* to;
  };
  auto copyFields = [](const Expression& from) {
    auto to = std::make_shared<Expression>(from.operationType);
    to->value = from.value;
    to->line = from.line;
    to->name = from.name;
    // The literal is shared with the original, not duplicated; it points to a const value.
    to->literal = from.literal;
    to->op = from.op;
    to->commandType = from.commandType;
    to->declaredType = from.declaredType;
    to->direction = from.direction;
    to->valueCategory = from.valueCategory;
    return to;
  };
  std::shared_ptr<Expression> root = copyFields(*node);
  std::vector<Job> pending{{node.get(), root.get()}};
  while (!pending.empty()) {
    // Taken by value, since the pushes below may move the vector's storage.
    const Job job = pending.back();
    pending.pop_back();
    job.to->children.reserve(job.from->children.size());
    for (const auto& child : job.from->children) {
      if (!child) {
        // An absent part stays an empty slot, so the positions after it do not shift.
        job.to->children.emplace_back();
        continue;
      }
      job.to->children.push_back(copyFields(*child));
      pending.push_back({child.get(), job.to->children.back().get()});
    }
  }
  return root;
}

namespace ast {

// Must be called once per raw node: a second call would start a second count and destroy the node
// twice. The deleter ends the node's life but frees no memory.
std::shared_ptr<Expression> own(MivoParserContext* context, Expression* node) {
  if (node == nullptr) {
    return nullptr;
  }
  // The reference count lives in the arena beside the node; its allocator keeps the arena
  // alive until the count itself is released.
  return std::shared_ptr<Expression>(node, &deleteNode,
                                     ExpressionArenaAllocator<Expression>(context->nodeArena()));
}

Expression* createValue(MivoParserContext* context, double value) {
  auto* node = newNode(context, eVALUE);
  node->valueCategory = eRVALUE;
  node->value = value;
  return withLine(context, node);
}

// The text is copied into `name`, so it need only live for the call, but it must not be null.
// Strings and numbers are both eVALUE nodes; the declared type tells them apart, as a number keeps
// VAR_TYPE_NOTYPE.
Expression* createString(MivoParserContext* context, const char* text) {
  auto* node = newNode(context, eVALUE);
  node->valueCategory = eRVALUE;
  node->name = text;
  node->declaredType = VAR_TYPE_STRING;
  return withLine(context, node);
}

Expression* createVariable(MivoParserContext* context, const char* text) {
  auto* node = newNode(context, eVARIABLE);
  node->name = text;
  return withLine(context, node);
}

Expression* createVariableType(MivoParserContext* context, VarType type) {
  auto* node = newNode(context, eVARIABLETYPE);
  node->declaredType = type;
  return withLine(context, node);
}

// Stamps the type on one node, or on each child of a declaration list, and returns the target,
// which is created if null. A null type node stands for VAR_TYPE_NOTYPE.
Expression* addVariableType(MivoParserContext* context, Expression* target, Expression* typeNode,
                            bool keepTypeNode) {
  if (target == nullptr) {
    target = newNode(context, eVARIABLETYPE);
  }
  if (typeNode == nullptr) {
    typeNode = newNode(context, eVARIABLETYPE);
  }
  if (target->operationType == eDECLLIST) {
    for (auto& child : target->children) {
      if (child) {
        // The children share one type node, so they are told to keep it. For a list of a and b,
        // both read it first, and the outer call then destroys it once if asked to.
        addVariableType(context, child.get(), typeNode, true);
      }
    }
  } else {
    target->declaredType = typeNode->declaredType;
    // Replaces the line recorded at creation with the one current when the type is attached. A
    // list node keeps its own line.
    target->line = context->currentLineNumber();
  }
  if (!keepTypeNode) {
    deleteNode(typeNode);
  }
  return target;
}

// Both slots exist even when an operand is null. The operands are owned before the node is
// requested, so an exception there would release them.
Expression* createOperator(MivoParserContext* context, Expression* left, Expression* right,
                           EOperator op) {
  auto l = own(context, left);
  auto r = own(context, right);
  auto* node = newNode(context, eOPERATOR);
  node->op = op;
  node->children = {std::move(l), std::move(r)};
  return withLine(context, node);
}

// Turns a[i] += 2 into a[i] = (a[i] + 2). The left side is a new node with the target's fields and
// line; the target itself becomes the operand that is read. Both point to the same children, which
// is why `release` looks at the use count. Because the two top nodes are distinct, `markAssigned`
// on one leaves the other unchanged. The target must not be null.
Expression* createAssignOperator(MivoParserContext* context, Expression* target,
                                 Expression* value, EOperator op) {
  auto* copy = newNode(context, target->operationType);
  copy->valueCategory = target->valueCategory;
  copy->line = target->line;
  copy->value = target->value;
  copy->name = target->name;
  copy->op = target->op;
  copy->commandType = target->commandType;
  copy->declaredType = target->declaredType;
  copy->direction = target->direction;
  copy->children = target->children;
  Expression* inner = createOperator(context, target, value, op);
  return createOperator(context, copy, inner, eASSIGN);
}

Expression* createListType(MivoParserContext* context, EOperationType type, Expression* a,
                           Expression* b) {
  auto first = own(context, a);
  auto second = own(context, b);
  auto* node = newNode(context, type);
  node->children = {std::move(first), std::move(second)};
  return withLine(context, node);
}

Expression* createArray(MivoParserContext* context, Expression* a, Expression* b) {
  return createListType(context, eARRAY, a, b);
}

namespace {

// Appends `child`. A list of millions (the statements of a long text, the values of a vect)
// that is full moves into room twice as large a slice at a time, asking about a cancel between
// slices: moved at once, its tens of megabytes take tens of milliseconds.
void appendChild(std::vector<std::shared_ptr<Expression>>& children,
                 std::shared_ptr<Expression> child) {
  constexpr std::size_t slice = 256;
  // From 65,536 children (256 slices of 256) a full list grows here; a shorter one is left to the
  // ordinary growth of `push_back`.
  if (children.size() == children.capacity() && children.size() >= 256 * slice) {
    std::vector<std::shared_ptr<Expression>> larger;
    // Reserving up front keeps the loop, and the append after it, from reallocating in one go.
    larger.reserve(2 * children.size());
    for (std::size_t i = 0; i < children.size(); ++i) {
      if (i % slice == 0) {
        pollCancelQuietly();
      }
      larger.push_back(std::move(children[i]));
    }
    // Emptied by the moves: nothing of it is read again.
    children.clear();
    // `clear` keeps the capacity, so the old buffer can still be measured. This has to come before
    // the swap, after which `children` refers to the new buffer.
    releasePagesGradually(children.data(), children.capacity() * sizeof(children[0]));
    children.swap(larger);
  }
  children.push_back(std::move(child));
}

// The first call usually gets a plain item as `list`: a and b give a new node [a, b], and adding c
// extends that same node to [a, b, c], which keeps its first line. A null `list` leaves an empty
// first slot, and a null `item` is appended as an empty one. Any left operand already of this type
// is extended, not nested.
Expression* createOrAppend(MivoParserContext* context, EOperationType type, Expression* list,
                           Expression* item) {
  if (list != nullptr && list->operationType == type) {
    appendChild(list->children, own(context, item));
    return list;
  }
  return createListType(context, type, list, item);
}

}  // namespace

Expression* createOrAppendArgList(MivoParserContext* context, Expression* list, Expression* item) {
  return createOrAppend(context, eARGLIST, list, item);
}

Expression* createOrAppendDeclList(MivoParserContext* context, Expression* list,
                                   Expression* item) {
  return createOrAppend(context, eDECLLIST, list, item);
}

Expression* createOrAppendParamList(MivoParserContext* context, Expression* list,
                                    Expression* item) {
  return createOrAppend(context, ePARAMLIST, list, item);
}

Expression* createOrAppendStmtList(MivoParserContext* context, Expression* list,
                                   Expression* item) {
  return createOrAppend(context, eSTMTLIST, list, item);
}

Expression* createFunctionCall(MivoParserContext* context, Expression* callee,
                               Expression* arguments) {
  auto* node = createListType(context, eFUNCTIONCALL, callee, arguments);
  node->valueCategory = eRVALUE;
  return node;
}

// Lifts all but the first child of the head into the function node. A head with children [t, n, p]
// gives [head, n, p, body, type], and the head keeps [t]. Body and return type are thus the last
// two slots, even when null; a null head gives [null, body, type].
Expression* createFunction(MivoParserContext* context, Expression* head, Expression* body,
                           Expression* returnType) {
  auto headNode = own(context, head);
  auto bodyNode = own(context, body);
  auto typeNode = own(context, returnType);
  auto* node = newNode(context, eFUNCTION);
  node->children.push_back(headNode);
  if (headNode) {
    for (std::size_t i = 1; i < headNode->children.size(); ++i) {
      node->children.push_back(std::move(headNode->children[i]));
    }
    // Without this check, `resize(1)` would add a null child to a head that has none; otherwise it
    // cuts off the slots emptied by the moves.
    if (!headNode->children.empty()) {
      headNode->children.resize(1);
    }
  }
  node->children.push_back(std::move(bodyNode));
  node->children.push_back(std::move(typeNode));
  return withLine(context, node);
}

// The order of `children` becomes the slot order that readers of the tree rely on, and null
// entries keep their place.
Expression* createCommand(MivoParserContext* context, ECommandType command,
                          std::vector<Expression*> children) {
  std::vector<std::shared_ptr<Expression>> owned;
  owned.reserve(children.size());
  for (Expression* child : children) {
    owned.push_back(own(context, child));
  }
  auto* node = newNode(context, eCOMMAND);
  node->commandType = command;
  node->children = std::move(owned);
  return withLine(context, node);
}

Expression* createIf(MivoParserContext* context, Expression* condition, Expression* then) {
  return createCommand(context, eIF, {condition, then});
}

Expression* createIfElse(MivoParserContext* context, Expression* condition, Expression* then,
                         Expression* otherwise) {
  return createCommand(context, eIFELSE, {condition, then, otherwise});
}

Expression* createSwitch(MivoParserContext* context, Expression* selector, Expression* body) {
  return createCommand(context, eSWITCH, {selector, body});
}

Expression* createCase(MivoParserContext* context, Expression* value, Expression* statement) {
  const bool hasStatement = statement != nullptr;
  Expression* node = createCommand(context, eCASE, {value, statement});
  // A label with a statement is reduced as soon as the statement ends, one token later than
  // the label itself.
  if (hasStatement) {
    node->line -= 1;
  }
  return node;
}

Expression* createCondExpression(MivoParserContext* context, Expression* condition,
                                 Expression* first, Expression* second) {
  return createCommand(context, eCONDEXPR, {condition, first, second});
}

// The body is at slot 3 even if init, condition or step is absent.
Expression* createFor(MivoParserContext* context, Expression* init, Expression* condition,
                      Expression* step, Expression* body) {
  return createCommand(context, eFOR, {init, condition, step, body});
}

Expression* createWhile(MivoParserContext* context, Expression* condition, Expression* body) {
  return createCommand(context, eWHILE, {condition, body});
}

Expression* createRepeat(MivoParserContext* context, Expression* count, Expression* body) {
  return createCommand(context, eREPEAT, {count, body});
}

// The body comes first here, the reverse of `createWhile`, so code handling both loops cannot
// share child positions.
Expression* createDoWhile(MivoParserContext* context, Expression* condition, Expression* body) {
  return createCommand(context, eDOWHILE, {body, condition});
}

// Changes this node alone, not its children. Nodes that are never marked keep the direction
// eINOUT.
void markAssigned(Expression* target) {
  if (target != nullptr) {
    target->valueCategory = eLVALUE;
    target->direction = eIN;
  }
}

// Serves as the deleter set by `own` and as a direct call for nodes without an owner; calling it
// on an owned node would destroy it twice. The destructor also lets go of the children.
void deleteNode(Expression* node) {
  // The memory stays with the arena, which gives it back with its blocks.
  if (node != nullptr) {
    node->~Expression();
  }
}

}  // namespace ast

}  // namespace vornak
