#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "qvAWG/qvAWGCompilerLib/parser/ExpressionArena.hpp"
#include "qvAWG/qvAWGUtils/CompileThreadState.hpp"

namespace vornak {

// What scanner, parser and tree builders share during one parse: the current source line, the
// comment state and the error report. The owner resets it before every parse; the error
// callback survives resets.
class MivoParserContext {
public:
  using ErrorCallback = std::function<void(int line, const std::string& text)>;

  void setErrorCallback(ErrorCallback callback) { errorCallback_ = std::move(callback); }
  // To the callback at the current line; without one, only a warning in the log.
  void raiseError(const std::string& text);
  // The scanner reached the end of the text: a block comment still open there would swallow
  // the rest of the program unseen, so it is an error at the line that opened it.
  void endOfText();

  bool isComment() const { return inComment_; }
  void startLineComment();
  void endLineComment();
  void startBlockComment();
  void endBlockComment();

  // Asked every 4096 steps of the parse (tokens read, statements built): true ends the text
  // there, and the parse reports nothing more of it (`cancelled`).
  void setCancel(std::function<bool()> cancel) { cancel_ = std::move(cancel); }
  bool cancelled() const { return cancelled_; }
  // Called by the scanner for every token and by the parser for every statement it builds;
  // false once the parse is cancelled.
  bool stepTaken() {
    ++CompileThreadState::current().work;
    if (!cancelled_ && ++steps_ % 4096 == 0 && cancel_) {
      cancelled_ = cancel_();
    }
    return !cancelled_;
  }

  std::int32_t currentLineNumber() const { return lineNumber_; }
  void incrementLineNumber() { ++lineNumber_; }
  bool hadSyntaxError() const { return syntaxError_; }
  void setSyntaxError() { syntaxError_ = true; }
  void reset();

  // Where the tree builders take their nodes from, made on first use; a parse drops it when it
  // ends, so the next parse starts a fresh one and the tree alone keeps the old one alive.
  const std::shared_ptr<ExpressionArena>& nodeArena();
  void releaseNodeArena() { nodeArena_.reset(); }

private:
  bool inComment_ = false;
  bool inLineComment_ = false;
  bool inBlockComment_ = false;
  bool syntaxError_ = false;
  std::int32_t lineNumber_ = 1;
  std::int32_t blockCommentLine_ = 0;
  bool cancelled_ = false;
  std::uint64_t steps_ = 0;
  std::function<bool()> cancel_;
  ErrorCallback errorCallback_;
  std::shared_ptr<ExpressionArena> nodeArena_;

  void raiseErrorAt(std::int32_t line, const std::string& text);
};

}  // namespace vornak
