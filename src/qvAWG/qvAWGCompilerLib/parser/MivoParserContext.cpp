/*
 * Tracks the comment the scan is in, routes errors to the callback or the log, and hands out the
 * arena of the parse. Line and block comments exclude each other: while one is open, the start and
 * end of the other are ignored.
 */
#include "qvAWG/qvAWGCompilerLib/parser/MivoParserContext.hpp"

#include "logging/log_record.hpp"

namespace vornak {

void MivoParserContext::raiseError(const std::string& text) {
  raiseErrorAt(lineNumber_, text);
}

void MivoParserContext::raiseErrorAt(std::int32_t line, const std::string& text) {
  if (cancelled_) {
    // The text ended where the scan stopped: whatever the parser says of that is not the
    // program's fault.
    return;
  }
  if (errorCallback_) {
    errorCallback_(line, text);
    return;
  }
  logging::detail::LogRecord record(logging::Severity::warning);
  record << "Line " << line << ": Warning not tracked: " << text;
}

void MivoParserContext::endOfText() {
  if (inBlockComment_) {
    raiseErrorAt(blockCommentLine_,
                 "comment opened with '/*' is never closed; the rest of the program would be "
                 "ignored");
  }
}

void MivoParserContext::startLineComment() {
  if (!inBlockComment_) {
    inComment_ = true;
    inLineComment_ = true;
  }
}

// A line end inside a block comment must not clear the comment state, or the rest of the block
// would be read as program text.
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
    // Kept for endOfText, which would otherwise have only the last line to report.
    blockCommentLine_ = lineNumber_;
  }
}

void MivoParserContext::endBlockComment() {
  if (!inLineComment_) {
    inComment_ = false;
    inBlockComment_ = false;
  }
}

const std::shared_ptr<ExpressionArena>& MivoParserContext::nodeArena() {
  if (!nodeArena_) {
    nodeArena_ = std::make_shared<ExpressionArena>();
  }
  return nodeArena_;
}

// Both callbacks and the node arena stay as they are; the arena has its own releaseNodeArena.
void MivoParserContext::reset() {
  inComment_ = false;
  inLineComment_ = false;
  inBlockComment_ = false;
  syntaxError_ = false;
  lineNumber_ = 1;
  blockCommentLine_ = 0;
  cancelled_ = false;
  steps_ = 0;
}

}  // namespace vornak
