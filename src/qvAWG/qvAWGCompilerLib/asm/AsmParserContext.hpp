#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace vornak {

// What the assembly reader and the encoder share: comment state, line number, program counter,
// the label names defined so far, the scanned texts and the error report. The program counter
// and the labels are never reset, so one context reads one text in its life.
class AsmParserContext {
public:
  using ErrorCallback = std::function<void(std::int32_t line, const std::string& text)>;

  struct Label {
    std::int32_t address = 0;
    std::string name;
    // Labels are identified by name alone.
    bool operator==(const Label& other) const { return name == other.name; }
  };

  AsmParserContext() = default;
  AsmParserContext(const AsmParserContext&) = delete;
  AsmParserContext& operator=(const AsmParserContext&) = delete;

  void setErrorCallback(const ErrorCallback& callback) { errorCallback_ = callback; }
  // To the callback at the current line; without one, only a warning in the log.
  void raiseError(const std::string& text);

  bool isComment() const { return inComment_; }
  bool isLineComment() const { return inLineComment_; }
  void startLineComment();
  void endLineComment();
  void startBlockComment();
  void endBlockComment();

  bool hadSyntaxError() const { return syntaxError_; }
  void setSyntaxError() { syntaxError_ = true; }
  // Also clears the comment state and restarts at line 1.
  void clearSyntaxError();

  std::int32_t currentLineNumber() const { return lineNumber_; }
  void incrementLineNumber() { ++lineNumber_; }
  std::int32_t programCounter() const { return programCounter_; }
  void incrementProgramCounter() { ++programCounter_; }

  // A copy that stays valid until cleanStringCopies.
  const char* trackedStringCopy(const char* text);
  void cleanStringCopies() { stringCopies_.clear(); }

  void addLabel(const std::string& name) { labels_.insert(name); }
  bool hasLabel(const std::string& name) const { return labels_.count(name) != 0; }

private:
  bool inComment_ = false;
  bool inLineComment_ = false;
  bool inBlockComment_ = false;
  bool syntaxError_ = false;
  std::int32_t lineNumber_ = 0;
  std::int32_t programCounter_ = 0;
  ErrorCallback errorCallback_;
  std::vector<std::unique_ptr<std::string>> stringCopies_;
  std::unordered_set<std::string> labels_;
};

}  // namespace vornak
