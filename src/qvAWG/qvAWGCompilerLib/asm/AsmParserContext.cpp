/*
 * Keeps the comment state, line position and text copies while assembly text is read, and passes
 * errors on. Line and block comments exclude each other: whichever starts first makes the other's
 * start and end calls do nothing until it ends.
 */
#include "qvAWG/qvAWGCompilerLib/asm/AsmParserContext.hpp"

#include "logging/log_record.hpp"

namespace vornak {

void AsmParserContext::raiseError(const std::string& text) {
  if (errorCallback_) {
    errorCallback_(lineNumber_, text);
    return;
  }
  logging::detail::LogRecord record(logging::Severity::warning);
  record << "Line " << lineNumber_ << ": Warning not tracked: " << text;
}

void AsmParserContext::startLineComment() {
  if (!inBlockComment_) {
    inComment_ = true;
    inLineComment_ = true;
  }
}

void AsmParserContext::endLineComment() {
  if (!inBlockComment_) {
    inComment_ = false;
    inLineComment_ = false;
  }
}

void AsmParserContext::startBlockComment() {
  if (!inLineComment_) {
    inComment_ = true;
    inBlockComment_ = true;
  }
}

void AsmParserContext::endBlockComment() {
  if (!inLineComment_) {
    inComment_ = false;
    inBlockComment_ = false;
  }
}

void AsmParserContext::clearSyntaxError() {
  syntaxError_ = false;
  inComment_ = false;
  inLineComment_ = false;
  inBlockComment_ = false;
  lineNumber_ = 1;
}

const char* AsmParserContext::trackedStringCopy(const char* text) {
  // Each string has its own allocation because growth of the vector would otherwise move short
  // strings, whose characters may lie inside the object, and leave returned pointers dangling.
  stringCopies_.push_back(std::make_unique<std::string>(text));
  return stringCopies_.back()->c_str();
}

}  // namespace vornak
