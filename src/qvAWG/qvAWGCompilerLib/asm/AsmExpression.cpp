/*
 * Builds the expression trees for lines of assembly text and prints them for diagnostics. The
 * grammar makes leaf nodes first, gathers them in an argument list, and passes that list to
 * addCommand, which turns the same node into the command node. Nodes travel as raw pointers until
 * a parent's args vector takes them into a shared_ptr, so a node must be handed over only once.
 * Errors in the text go to the context, and building continues if its callback returns.
 */
#include "qvAWG/qvAWGCompilerLib/asm/AsmExpression.hpp"

#include "foundation/Exception.hpp"

namespace vornak {

std::string str(AsmOperationType type) {
  switch (type) {
    case ASM_CMD:
      return "cmd";
    case ASM_REG:
      return "reg";
    case ASM_NAME:
      return "name";
    case ASM_VALUE:
      return "value";
  }
  // Reached only for a number outside the enumerators, for instance one produced by a cast.
  return "?";
}

AsmExpression* createValue(std::int32_t value) {
  auto* node = new AsmExpression;
  node->type = ASM_VALUE;
  node->value = value;
  return node;
}

AsmExpression* createRegister(std::int32_t reg) {
  auto* node = new AsmExpression;
  node->type = ASM_REG;
  node->value = reg;
  return node;
}

AsmExpression* createName(const char* text) {
  // No node is made for a missing name, so callers must be ready for null; addCommand reads a null
  // command name as a line without a mnemonic.
  if (text == nullptr || *text == '\0') {
    return nullptr;
  }
  auto* node = new AsmExpression;
  node->type = ASM_NAME;
  node->name = text;
  return node;
}

// The list is already a node of type ASM_CMD, with command NONE, so addCommand can reuse it
// without moving the arguments. A null item gives an empty list.
AsmExpression* createArgList(AsmExpression* item) {
  auto* list = new AsmExpression;
  list->type = ASM_CMD;
  if (item != nullptr) {
    list->args.emplace_back(item);
  }
  return list;
}

// Arguments keep the order in which they are appended. A null list starts a new one, so the caller
// must go on with the returned pointer.
AsmExpression* appendArgList(AsmExpression* list, AsmExpression* item) {
  if (list == nullptr) {
    list = new AsmExpression;
    list->type = ASM_CMD;
  }
  if (item != nullptr) {
    list->args.emplace_back(item);
  }
  return list;
}

AsmExpression* addCommand(AsmParserContext& context, AsmExpression* args,
                          AsmExpression* commandName, std::int32_t programCounter,
                          const char* label) {
  // Owned from here on, so the tree is freed if the error callback throws.
  std::unique_ptr<AsmExpression> node(args != nullptr ? args : new AsmExpression);
  node->type = ASM_CMD;
  node->value = programCounter;
  if (commandName != nullptr) {
    const std::unique_ptr<AsmExpression> name(commandName);
    // Only the text before the first space is looked up, and without a space the whole name is:
    // find then returns npos, which substr takes as "to the end".
    const std::string mnemonic = name->name.substr(0, name->name.find(' '));
    node->command = Assembler::commandFromString(mnemonic);
    if (node->command == Assembler::NONE) {
      context.raiseError("unknown command: " + name->name);
    }
  }
  if (label != nullptr) {
    const std::string labelName(label);
    if (context.hasLabel(labelName)) {
      context.raiseError("label " + labelName + " defined multiple times");
    }
    context.addLabel(labelName);
    // Only a line without a mnemonic becomes LABEL. With both, the instruction keeps its command
    // and the label travels in node->label.
    if (commandName == nullptr) {
      node->command = Assembler::LABEL;
    }
    node->label = AsmParserContext::Label{programCounter, labelName};
  }
  return node.release();
}

void asmScannerFatalError(const char* message) {
  throw QVAWGCompilerException(std::string("Lexer error while assembling: ") + message);
}

std::string str(const std::shared_ptr<AsmExpression>& node) {
  if (!node) {
    return "";
  }
  std::string text;
  switch (node->type) {
    case ASM_CMD:
      text = Assembler::commandToString(node->command);
      break;
    case ASM_REG:
      text = "R" + std::to_string(node->value);
      break;
    case ASM_NAME:
      text = node->name;
      break;
    case ASM_VALUE:
      text = std::to_string(node->value);
      break;
  }
  // A register node with value 3 prints as "R3 (reg)" and a line break; its arguments follow.
  text += " (" + str(node->type) + ")\n";
  for (const auto& arg : node->args) {
    text += "  " + str(arg);
  }
  return text;
}

}  // namespace vornak
