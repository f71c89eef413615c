/*
 * Parses a text and returns the tree, the reported messages with their lines, and the syntax error
 * flag, so a test can check all three.
 */
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qvAWG/qvAWGCompilerLib/parser/MivoParser.hpp"

namespace vornak::test {

struct ParseMessage {
  int line;
  std::string text;
  // Lets tests compare whole message lists, which also checks their number and order.
  bool operator==(const ParseMessage& other) const {
    return line == other.line && text == other.text;
  }
};

// One parse with every reported error collected.
struct ParsedMivo {
  std::shared_ptr<Expression> root;
  std::vector<ParseMessage> messages;
  bool syntaxError = false;
};

inline ParsedMivo parseCollecting(const std::string& text) {
  ParsedMivo parsed;
  MivoParserContext context;
  context.setErrorCallback(
      [&parsed](int line, const std::string& message) { parsed.messages.push_back({line, message}); });
  parsed.root = parseMivo(text, context);
  parsed.syntaxError = context.hadSyntaxError();
  return parsed;
}

}  // namespace vornak::test
