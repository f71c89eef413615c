#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qvAWG/qvAWGCompilerLib/asm/AsmParserContext.hpp"
#include "qvAWG/qvAWGCompilerLib/base/Assembler.hpp"

namespace vornak {

enum AsmOperationType : std::int32_t {
  ASM_CMD = 0,
  ASM_REG = 1,
  ASM_NAME = 2,
  ASM_VALUE = 3,
};

std::string str(AsmOperationType type);

// One node of an instruction tree: a command node whose arguments are register, value and name
// nodes. Commands from the compiler's records and from assembly text both pass through it.
struct AsmExpression {
  AsmOperationType type = ASM_CMD;
  std::string name;
  std::string comment;
  // NONE for an unknown mnemonic, LABEL for a label-only line, COMMENT for a comment-only line.
  Assembler::Command command = Assembler::NONE;
  // Register number, number, or the program counter of a command read from text.
  std::int32_t value = 0;
  std::vector<std::shared_ptr<AsmExpression>> args;
  std::optional<AsmParserContext::Label> label;
};

// Builders used by the reader's grammar. Each returns a node that the caller owns until it is
// handed into a tree; the argument-list builders take over the node passed in.
AsmExpression* createValue(std::int32_t value);
AsmExpression* createRegister(std::int32_t reg);
// Null for an empty text.
AsmExpression* createName(const char* text);
AsmExpression* createArgList(AsmExpression* item);
AsmExpression* appendArgList(AsmExpression* list, AsmExpression* item);

// The command node of one line read from text: the argument list (or a new empty node) with
// the mnemonic looked up and the label registered. Unknown mnemonics and repeated labels are
// reported through the context. Takes over `args` and `commandName`.
AsmExpression* addCommand(AsmParserContext& context, AsmExpression* args,
                          AsmExpression* commandName, std::int32_t programCounter,
                          const char* label);

// Internal failures of the scanner machinery; no input text causes them.
[[noreturn]] void asmScannerFatalError(const char* message);

// The tree as indented text for diagnostics.
std::string str(const std::shared_ptr<AsmExpression>& node);

}  // namespace vornak
