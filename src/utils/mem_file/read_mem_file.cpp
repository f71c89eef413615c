#include "utils/mem_file/read_mem_file.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "utils/text/hex_digit.hpp"

namespace vornak {
namespace {

constexpr std::size_t maxTokenLength = 4095;
constexpr std::size_t blockSize = 4096;

bool isWhiteSpace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// The reader's state machine; the state, the pending token and the previous byte carry over
// from block to block.
class MemFileParser {
public:
  MemFileParser(char* buffer, unsigned int size, int* usedSize)
      : buffer_(buffer), size_(size), usedSize_(usedSize) {}

  QVResult_enum feed(char c) {
    const QVResult_enum result = step(c);
    previous_ = c;
    return result;
  }

  // A token that the end of the file cuts off is still applied.
  QVResult_enum finish() {
    if (state_ == State::data) {
      return writeToken();
    }
    if (state_ == State::address) {
      setAddress();
    }
    return QV_INFO_SUCCESS;
  }

private:
  enum class State { idle, slash, lineComment, blockComment, address, data };

  QVResult_enum step(char c) {
    switch (state_) {
      case State::idle:
        if (isWhiteSpace(c)) {
          return QV_INFO_SUCCESS;
        }
        if (c == '/') {
          state_ = State::slash;
        } else if (c == '@') {
          token_.clear();
          state_ = State::address;
        } else if (hexDigitValue(c) >= 0) {
          token_.assign(1, c);
          state_ = State::data;
        } else {
          return QV_ERROR_COMMAND;
        }
        return QV_INFO_SUCCESS;
      case State::slash:
        if (c == '/') {
          state_ = State::lineComment;
        } else if (c == '*') {
          state_ = State::blockComment;
        } else {
          return QV_ERROR_COMMAND;
        }
        return QV_INFO_SUCCESS;
      case State::lineComment:
        if (c == '\n') {
          state_ = State::idle;
        }
        return QV_INFO_SUCCESS;
      case State::blockComment:
        if (c == '/' && previous_ == '*') {
          state_ = State::idle;
        }
        return QV_INFO_SUCCESS;
      case State::address:
      case State::data:
        return tokenStep(c);
    }
    return QV_ERROR_COMMAND;
  }

  QVResult_enum tokenStep(char c) {
    if (hexDigitValue(c) >= 0) {
      if (token_.size() >= maxTokenLength) {
        return QV_ERROR_LENGTH;
      }
      token_ += c;
      return QV_INFO_SUCCESS;
    }
    if (!isWhiteSpace(c) && c != '/') {
      return QV_ERROR_COMMAND;
    }
    if (state_ == State::address) {
      setAddress();
    } else if (const QVResult_enum result = writeToken(); result != QV_INFO_SUCCESS) {
      return result;
    }
    state_ = State::idle;
    // The "/" that ended the token starts a comment.
    return c == '/' ? step(c) : QV_INFO_SUCCESS;
  }

  void setAddress() {
    std::uint32_t address = 0;
    for (const char c : token_) {
      address = address * 16 + static_cast<std::uint32_t>(hexDigitValue(c));
    }
    position_ = address;
  }

  QVResult_enum writeToken() {
    std::size_t i = 0;
    if (token_.size() % 2 == 1) {
      if (const QVResult_enum result = writeByte(hexDigitValue(token_[0]));
          result != QV_INFO_SUCCESS) {
        return result;
      }
      i = 1;
    }
    for (; i < token_.size(); i += 2) {
      const int byte = hexDigitValue(token_[i]) * 16 + hexDigitValue(token_[i + 1]);
      if (const QVResult_enum result = writeByte(byte); result != QV_INFO_SUCCESS) {
        return result;
      }
    }
    return QV_INFO_SUCCESS;
  }

  QVResult_enum writeByte(int byte) {
    if (position_ >= size_) {
      return QV_ERROR_LENGTH;
    }
    buffer_[position_] = static_cast<char>(byte);
    if (usedSize_ != nullptr && static_cast<std::uint64_t>(*usedSize_) < position_ + 1) {
      *usedSize_ = static_cast<int>(position_ + 1);
    }
    ++position_;
    return QV_INFO_SUCCESS;
  }

  char* buffer_;
  std::uint64_t size_;
  int* usedSize_;
  State state_ = State::idle;
  std::string token_;
  char previous_ = '\0';
  std::uint64_t position_ = 0;
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

QVResult_enum readMEMFile(const char* path, char* buffer, unsigned int size, int* usedSize) {
  if (usedSize != nullptr) {
    *usedSize = 0;
  }
  // A C caller may pass no buffer; then there is no room for any byte.
  if (buffer == nullptr) {
    size = 0;
  }
  if (size > 0) {
    std::memset(buffer, 0, size);
  }
  if (path == nullptr) {
    return QV_ERROR_FILE;
  }
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
  if (!file) {
    return QV_ERROR_FILE;
  }
  MemFileParser parser(buffer, size, usedSize);
  char block[blockSize];
  while (const std::size_t count = std::fread(block, 1, sizeof block, file.get())) {
    for (std::size_t i = 0; i < count; ++i) {
      if (const QVResult_enum result = parser.feed(block[i]); result != QV_INFO_SUCCESS) {
        return result;
      }
    }
  }
  if (std::ferror(file.get())) {
    return QV_ERROR_FILE;
  }
  return parser.finish();
}

}  // namespace vornak
