#include "qvInterface/qvCore/command_log/script_literals.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "utils/text/utf8.hpp"

namespace vornak::detail {
namespace {

bool isControl(std::uint8_t c) { return c < 0x20 || c == 0x7F; }

// Walks the text as printable UTF-8 runs and single bytes that need an escape: `printable`
// gets each well-formed sequence that is no control character, `escape` every other byte.
template <typename Printable, typename Escape>
void scan(std::string_view text, Printable&& printable, Escape&& escape) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = static_cast<std::uint8_t>(text[pos]);
    const auto length = wellFormedUtf8Length(text.substr(pos));
    if (length == 0 || isControl(c)) {
      escape(c);
      ++pos;
    } else {
      printable(text.substr(pos, length));
      pos += length;
    }
  }
}

// A literal in `quote` with backslash escapes, as Python and C# write them: the quote, the
// backslash, line feed, carriage return and tab by the usual escapes; `escapeSequence` may
// replace a printable sequence (an empty result keeps it), `escapeByte` writes any other
// control character or stray byte.
template <typename EscapeSequence, typename EscapeByte>
std::string backslashLiteral(std::string_view text, char quote, EscapeSequence&& escapeSequence,
                             EscapeByte&& escapeByte) {
  std::string literal(1, quote);
  scan(
      text,
      [&](std::string_view sequence) {
        if (sequence.size() == 1 && (sequence[0] == '\\' || sequence[0] == quote)) {
          literal += '\\';
          literal += sequence;
        } else if (const auto escaped = escapeSequence(sequence); !escaped.empty()) {
          literal += escaped;
        } else {
          literal += sequence;
        }
      },
      [&](std::uint8_t c) {
        switch (c) {
          case '\n':
            literal += "\\n";
            break;
          case '\r':
            literal += "\\r";
            break;
          case '\t':
            literal += "\\t";
            break;
          default:
            literal += escapeByte(c);
        }
      });
  literal += quote;
  return literal;
}

}  // namespace

std::string pythonStringLiteral(std::string_view text) {
  return backslashLiteral(
      text, '\'', [](std::string_view) { return std::string_view(); },
      [](std::uint8_t c) { return fmt::format("\\x{:02x}", c); });
}

std::string matlabCharLiteral(std::string_view text) {
  std::vector<std::string> pieces;
  bool inQuotedRun = false;
  scan(
      text,
      [&](std::string_view sequence) {
        if (!inQuotedRun) {
          pieces.emplace_back("'");
          inQuotedRun = true;
        }
        pieces.back() += sequence == "'" ? "''" : sequence;
      },
      [&](std::uint8_t c) {
        if (inQuotedRun) {
          pieces.back() += '\'';
          inQuotedRun = false;
        }
        pieces.push_back(fmt::format("char({})", c));
      });
  if (inQuotedRun) {
    pieces.back() += '\'';
  }
  if (pieces.empty()) {
    return "''";
  }
  if (pieces.size() == 1 && pieces.front().front() == '\'') {
    return pieces.front();
  }
  return fmt::format("[{}]", fmt::join(pieces, " "));
}

std::string csharpStringLiteral(std::string_view text) {
  return backslashLiteral(
      text, '"',
      [](std::string_view sequence) {
        // Besides the line feed and the carriage return, C# ends a line at these characters.
        if (sequence == "\u0085") {
          return std::string_view("\\u0085");
        } else if (sequence == "\u2028") {
          return std::string_view("\\u2028");
        } else if (sequence == "\u2029") {
          return std::string_view("\\u2029");
        }
        return std::string_view();
      },
      [](std::uint8_t c) {
        // Not \x: its variable length would swallow hexadecimal digits that follow.
        return c == 0 ? std::string("\\0") : fmt::format("\\u{:04x}", c);
      });
}

std::string pythonIdentifier(std::string_view text) {
  static constexpr std::array<std::string_view, 35> keywords = {
      "False", "None",     "True",  "and",    "as",   "assert", "async",  "await",    "break",
      "class", "continue", "def",   "del",    "elif", "else",   "except", "finally",  "for",
      "from",  "global",   "if",    "import", "in",   "is",     "lambda", "nonlocal", "not",
      "or",    "pass",     "raise", "return", "try",  "while",  "with",   "yield"};
  std::string name(text);
  for (auto& c : name) {
    const bool isWordCharacter =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!isWordCharacter) {
      c = '_';
    }
  }
  if (name.empty() || (name.front() >= '0' && name.front() <= '9')) {
    name.insert(name.begin(), '_');
  }
  if (std::find(keywords.begin(), keywords.end(), name) != keywords.end()) {
    name += '_';
  }
  return name;
}

}  // namespace vornak::detail
