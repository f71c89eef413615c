#include "qvAWG/qvAWGCompilerLib/parser/MivoParserContext.hpp"

#include "logging/log_record.hpp"

namespace vornak {

void MivoParserContext::raiseError(const std::string& text) {
  if (errorCallback_) {
    errorCallback_(lineNumber_, text);
    return;
  }
  logging::detail::LogRecord record(logging::Severity::warning);
  record << "Line " << lineNumber_ << ": Warning not tracked: " << text;
}

void MivoParserContext::startLineComment() {
  if (!inBlockComment_) {
    inComment_ = true;
    inLineComment_ = true;
  }
}

void MivoParserContext::endLineComment() {
  if (!inBlockComment_) {
    inComment_ = false;
    inLineComment_ = false;
  }
}

void MivoParserContext::startBlockComment() {
  if (!inLineComment_) {
    inComment_ = true;
    inBlockComment_ = true;
  }
}

void MivoParserContext::endBlockComment() {
  if (!inLineComment_) {
    inComment_ = false;
    inBlockComment_ = false;
  }
}

void MivoParserContext::reset() {
  inComment_ = false;
  inLineComment_ = false;
  inBlockComment_ = false;
  syntaxError_ = false;
  lineNumber_ = 1;
}

}  // namespace vornak
