#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qvAWG/qvAWGCompilerLib/parser/Expression.hpp"
#include "qvAWG/qvAWGCompilerLib/parser/MivoParserContext.hpp"

namespace vornak {

// Scans and parses one Mivo program. Scanner and parser errors go to the context (which the
// caller resets first); the result is empty for an empty program and after an error. The text
// ends at its first NUL byte. Throws CompilerException "Lexer error while parsing sequence: ..."
// when the scanner cannot run at all.
std::shared_ptr<Expression> parseMivo(const std::string& text, MivoParserContext& context);

// One token as the scanner hands it to the parser.
struct MivoToken {
  // 0 at the end of the text; the character itself for single-character tokens.
  int code = 0;
  // CONSTANT only.
  double number = 0.0;
  // IDENTIFIER and STRING_LITERAL only, exactly as written.
  std::string text;
  // The context's line after the token was read.
  std::int32_t line = 0;
};

// The scanner on its own, for tools that look at tokens rather than trees. Owns the scanner
// state and its copy of the text.
class MivoScanner {
public:
  MivoScanner(const std::string& text, MivoParserContext& context);
  ~MivoScanner();
  MivoScanner(const MivoScanner&) = delete;
  MivoScanner& operator=(const MivoScanner&) = delete;

  MivoToken next();
  // Only the token code: the cheap path for measuring the scanner.
  int nextCode();

  // Token codes of the named tokens.
  static int constantCode();
  static int identifierCode();
  static int stringLiteralCode();
  // What the scanner returns for a number literal too large for 64 bits.
  static int errorCode();

private:
  MivoParserContext& context_;
  void* scanner_ = nullptr;
  void* buffer_ = nullptr;
};

}  // namespace vornak
