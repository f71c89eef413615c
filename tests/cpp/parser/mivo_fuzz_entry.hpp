#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "qvAWG/qvAWGCompilerLib/parser/MivoParser.hpp"

namespace vornak::test {

// Feeds arbitrary bytes as a Mivo program through the scanner alone and then through the
// parser, and copies and releases the tree. Reported syntax errors are fine; a crash, a
// sanitizer report, a leak or any exception is a fault.
inline void fuzzMivoFrontEnd(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  MivoParserContext context;
  std::size_t messages = 0;
  context.setErrorCallback([&messages](int, const std::string&) { ++messages; });
  {
    MivoScanner scanner(text, context);
    for (MivoToken token = scanner.next(); token.code != 0; token = scanner.next()) {
    }
  }
  context.reset();
  auto root = parseMivo(text, context);
  if (root) {
    auto copy = copyExpression(root);
    root.reset();
    copy.reset();
  }
}

}  // namespace vornak::test
