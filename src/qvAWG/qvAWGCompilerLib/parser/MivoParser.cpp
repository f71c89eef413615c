#include "qvAWG/qvAWGCompilerLib/parser/MivoParser.hpp"

#include <cerrno>
#include <cstring>

#include "qvAWG/qvAWGCompilerLib/parser/mivo_parser.hpp"
#include "qvAWG/qvAWGCompilerLib/parser/mivo_scanner.hpp"
#include "qvAWG/qvAWGUtils/CompilerStageExceptions.hpp"

int mivo_parse(vornak::MivoParserContext* context, vornak::Expression** result, void* scanner);

namespace vornak {

namespace {

// The scanner state and the buffer over the program text, released on every way out,
// exceptions from the scanner included.
class ScanSession {
public:
  ScanSession(const std::string& text, MivoParserContext& context) {
    if (mivo_lex_init_extra(&context, &scanner_) != 0) {
      throw CompilerException(std::string("Lexer error while parsing sequence: ") +
                              std::strerror(errno));
    }
    // The whole text, NUL bytes included: the scanner refuses them instead of the program
    // silently ending at the first one.
    buffer_ = mivo__scan_bytes(text.data(), static_cast<int>(text.size()), scanner_);
  }
  ~ScanSession() {
    if (scanner_ == nullptr) {
      return;
    }
    if (buffer_ != nullptr) {
      mivo__delete_buffer(buffer_, scanner_);
    }
    mivo_lex_destroy(scanner_);
  }
  ScanSession(const ScanSession&) = delete;
  ScanSession& operator=(const ScanSession&) = delete;

  void* scanner() const { return scanner_; }
  void* releaseScanner() {
    void* scanner = scanner_;
    scanner_ = nullptr;
    return scanner;
  }
  YY_BUFFER_STATE releaseBuffer() {
    YY_BUFFER_STATE buffer = buffer_;
    buffer_ = nullptr;
    return buffer;
  }

private:
  yyscan_t scanner_ = nullptr;
  YY_BUFFER_STATE buffer_ = nullptr;
};

}  // namespace

std::shared_ptr<Expression> parseMivo(const std::string& text, MivoParserContext& context) {
  // Each parse has an arena of its own, also after an earlier parse ended in an exception.
  context.releaseNodeArena();
  ScanSession session(text, context);
  Expression* root = nullptr;
  const int status = mivo_parse(&context, &root, session.scanner());
  std::shared_ptr<Expression> tree = ast::own(&context, root);
  // From here on the tree alone keeps its nodes' arena.
  context.releaseNodeArena();
  // The root can be complete before the token that fails the parse is read ("a; }").
  if (status != 0) {
    tree.reset();
  }
  return tree;
}

MivoScanner::MivoScanner(const std::string& text, MivoParserContext& context)
    : context_(context) {
  ScanSession session(text, context);
  buffer_ = session.releaseBuffer();
  scanner_ = session.releaseScanner();
}

MivoScanner::~MivoScanner() {
  mivo__delete_buffer(static_cast<YY_BUFFER_STATE>(buffer_), scanner_);
  mivo_lex_destroy(scanner_);
}

MivoToken MivoScanner::next() {
  MIVO_STYPE value{};
  MivoToken token;
  token.code = mivo_lex(&value, scanner_);
  token.line = context_.currentLineNumber();
  if (token.code == CONSTANT) {
    token.number = value.number;
  } else if (token.code == IDENTIFIER || token.code == STRING_LITERAL) {
    token.text = value.text;
  }
  return token;
}

int MivoScanner::nextCode() {
  MIVO_STYPE value{};
  return mivo_lex(&value, scanner_);
}

int MivoScanner::constantCode() {
  return CONSTANT;
}

int MivoScanner::identifierCode() {
  return IDENTIFIER;
}

int MivoScanner::stringLiteralCode() {
  return STRING_LITERAL;
}

int MivoScanner::errorCode() {
  return MIVO_error;
}

}  // namespace vornak
