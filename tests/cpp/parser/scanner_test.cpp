/*
 * Runs short program texts through MivoScanner and checks the tokens, their line numbers and the
 * messages reported on the way. Most tests go through scan(), which drains the scanner and returns
 * tokens and messages side by side, so a test can check that bad input was both reported and left
 * out of the tokens. Number tests then reduce the tokens to plain doubles with numbers(). The last
 * test calls the scanner's fatal error hook directly, because no program text is needed to reach
 * it.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "parser/mivo_parse_fixture.hpp"
#include "qvAWG/qvAWGCompilerLib/parser/MivoNumbers.hpp"
#include "qvAWG/qvAWGUtils/CompilerStageExceptions.hpp"

namespace vornak {
namespace {

using test::ParseMessage;

struct Scanned {
  std::vector<MivoToken> tokens;
  std::vector<ParseMessage> messages;
};

// Pulls tokens until one has code 0, which marks the end of the text. Error tokens have another
// code, so they stay in the list and do not end the loop. The callback writes into the local
// result by reference, and it has to be set before scanning starts or early messages would be
// lost.
Scanned scan(const std::string& text) {
  Scanned scanned;
  MivoParserContext context;
  context.setErrorCallback([&scanned](int line, const std::string& message) {
    scanned.messages.push_back({line, message});
  });
  MivoScanner scanner(text, context);
  for (MivoToken token = scanner.next(); token.code != 0; token = scanner.next()) {
    scanned.tokens.push_back(token);
  }
  return scanned;
}

std::vector<double> numbers(const Scanned& scanned) {
  std::vector<double> values;
  for (const auto& token : scanned.tokens) {
    // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns one. A token of the wrong kind fails the test, but its number is still
    // collected.
    EXPECT_EQ(token.code, MivoScanner::constantCode());
    values.push_back(token.number);
  }
  return values;
}

TEST(MivoScanner, number_literals_of_every_form_convert_to_their_value) {
  struct Case {
    std::string text;
    std::vector<double> values;
  };
  // The values are compared exactly. A leading zero does not mean octal, so 010 is 10. In 0b12 the
  // binary literal ends at the first digit that is not binary, which gives 0b1 and then 2. The
  // largest 64-bit value has no exact double, so it and the expected literal both round to 2^64.
  const Case cases[] = {
      {"0x1F 0b101 010 1e3 1000 .5 5.", {31, 5, 10, 1000, 1000, 0.5, 5}},
      {"0b12", {1, 2}},
      {"1.5e-2 5.e2 0XfF 0B0", {0.015, 500, 255, 0}},
      // Exact beyond 32 bits, in every base.
      {"3000000000 5000000000 0x12A05F200 18446744073709551615",
       {3000000000.0, 5000000000.0, 5000000000.0, 18446744073709551615.0}},
      {"0b" + std::string(64, '1'), {18446744073709551615.0}},
  };
  for (const Case& c : cases) {
    const auto scanned = scan(c.text);
    EXPECT_EQ(numbers(scanned), c.values) << c.text;
    EXPECT_TRUE(scanned.messages.empty()) << c.text;
  }
}

TEST(MivoScanner, no_suffix_belongs_to_a_number) {
  struct Case {
    std::string text;
    double number;
    std::string identifier;
  };
  // A prefix or exponent without digits is not an error: 0x reads as the number 0 followed by the
  // identifier x, and 1e as 1 followed by e.
  const Case cases[] = {{"123u", 123, "u"}, {"1.5f", 1.5, "f"}, {"0x", 0, "x"}, {"1e", 1, "e"}};
  for (const Case& c : cases) {
    const auto scanned = scan(c.text);
    ASSERT_EQ(scanned.tokens.size(), 2u) << c.text;
    EXPECT_EQ(scanned.tokens[0].code, MivoScanner::constantCode());
    EXPECT_EQ(scanned.tokens[0].number, c.number);
    EXPECT_EQ(scanned.tokens[1].code, MivoScanner::identifierCode());
    EXPECT_EQ(scanned.tokens[1].text, c.identifier);
  }
}

TEST(MivoScanner, integer_literals_beyond_64_bits_are_refused_with_an_error_token) {
  // All three texts spell 2^64, one more than the largest accepted value, in decimal, hexadecimal
  // and binary.
  const std::string texts[] = {"18446744073709551616", "0x10000000000000000",
                               "0b1" + std::string(64, '0')};
  for (const std::string& text : texts) {
    const auto scanned = scan("\n" + text);
    ASSERT_EQ(scanned.tokens.size(), 1u) << text;
    EXPECT_EQ(scanned.tokens[0].code, MivoScanner::errorCode());
    EXPECT_EQ(scanned.messages,
              (std::vector<ParseMessage>{{2, "syntax error, number out of range: " + text}}));
  }
}

TEST(MivoScanner, comments_drop_tokens_and_a_stray_comment_end_is_reported) {
  struct Case {
    std::string text;
    std::vector<std::string> identifiers;
    std::vector<ParseMessage> messages;
  };
  // Comments do not nest: in the third row the first end mark closes both openings. The @ inside a
  // comment is silent, while the one after it is reported. An unclosed comment is reported at the
  // line where it opens, here 1, and nothing after it becomes a token.
  const Case cases[] = {
      {"/* a */ */", {}, {{1, "unexpected token '*/'"}}},
      {"/* a */\n\n */ b", {"b"}, {{3, "unexpected token '*/'"}}},
      {"/* /* */ c", {"c"}, {}},
      {"// x */ y\nz", {"z"}, {}},
      {"/* it's */ x = 'a';\nq */ r", {"r"}, {}},
      {"/* @ */ @ d", {"d"}, {{1, "Unexpected character"}}},
      {"x /* open\n never closed",
       {"x"},
       {{1, "comment opened with '/*' is never closed; the rest of the program would be "
            "ignored"}}},
  };
  for (const Case& c : cases) {
    const auto scanned = scan(c.text);
    std::vector<std::string> identifiers;
    for (const auto& token : scanned.tokens) {
      // Rows may also yield operators and literals. They are left out, so a row lists just the
      // names that survive.
      if (token.code == MivoScanner::identifierCode()) {
        identifiers.push_back(token.text);
      }
    }
    EXPECT_EQ(identifiers, c.identifiers) << c.text;
    EXPECT_EQ(scanned.messages, c.messages) << c.text;
  }
}

TEST(MivoScanner, only_line_feeds_count_lines) {
  const auto scanned = scan("a\r\rb\r\nc\n/*\n*/d");
  ASSERT_EQ(scanned.tokens.size(), 4u);
  EXPECT_EQ(scanned.tokens[0].line, 1);
  EXPECT_EQ(scanned.tokens[1].line, 1);
  EXPECT_EQ(scanned.tokens[2].line, 2);
  EXPECT_EQ(scanned.tokens[3].line, 4);
}

TEST(MivoScanner, unexpected_characters_are_reported_and_skipped) {
  // An unclosed quote is reported as one character, and abc after it is scanned as an identifier.
  // The third line holds four bad characters and gives four messages, not one for the run.
  const auto scanned = scan("a @ b\n\"abc\n\\ #$`");
  ASSERT_EQ(scanned.tokens.size(), 3u);
  EXPECT_EQ(scanned.tokens[1].text, "b");
  EXPECT_EQ(scanned.tokens[2].text, "abc");
  EXPECT_EQ(scanned.messages, (std::vector<ParseMessage>{{1, "Unexpected character"},
                                                         {2, "Unexpected character"},
                                                         {3, "Unexpected character"},
                                                         {3, "Unexpected character"},
                                                         {3, "Unexpected character"},
                                                         {3, "Unexpected character"}}));
}

TEST(MivoScanner, literals_keep_their_text_as_written) {
  // The prefix, the quotes and the backslashes stay in the token text; no escape is resolved here.
  const auto scanned = scan(R"(L"a\"b" 'ab' "x\ny" é_1)");
  std::vector<std::string> texts;
  for (const auto& token : scanned.tokens) {
    texts.push_back(token.text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{R"(L"a\"b")", "'ab'", R"("x\ny")", "é_1"}));
  EXPECT_EQ(scanned.tokens[0].code, MivoScanner::stringLiteralCode());
  EXPECT_EQ(scanned.tokens[3].code, MivoScanner::identifierCode());
  EXPECT_TRUE(scanned.messages.empty());

  // 0xC3 begins a two-byte UTF-8 character, but a space follows, so it cannot be part of a name as
  // the é above is.
  const auto loneLead = scan("\xC3 x");
  EXPECT_EQ(loneLead.messages, (std::vector<ParseMessage>{{1, "Unexpected character"}}));
}

TEST(MivoScanner, operators_match_the_longest_spelling) {
  // The run of three equal signs splits into == and =, so the third code is a plain '='.
  // Single-character operators use the character itself as their code.
  const auto scanned = scan("<<= === a.b");
  std::vector<int> codes;
  for (const auto& token : scanned.tokens) {
    codes.push_back(token.code);
  }
  ASSERT_EQ(codes.size(), 6u);
  EXPECT_EQ(codes[2], '=');
  EXPECT_EQ(codes[4], '.');
  EXPECT_NE(codes[0], codes[1]);
}

TEST(MivoScanner, a_nul_byte_is_refused_and_the_text_after_it_is_scanned) {
  // A program handed over with a NUL in it must not compile as the half before it.
  const std::string message =
      "the program text holds a NUL character (byte 0), which a Mivo program cannot hold";
  // The lengths are given because a string built from a literal alone would stop at the NUL. The
  // second text has its NUL inside a line comment, which must be reported too. The size, 3 or 8,
  // later tells the two apart and picks the expected line.
  for (const std::string& text : {std::string("a\0b", 3), std::string("a\n// \0\nb", 8)}) {
    const auto scanned = scan(text);
    ASSERT_EQ(scanned.tokens.size(), 2u) << text.size();
    EXPECT_EQ(scanned.tokens[0].text, "a");
    EXPECT_EQ(scanned.tokens[1].text, "b");
    ASSERT_EQ(scanned.messages.size(), 1u);
    EXPECT_EQ(scanned.messages[0].text, message);
    EXPECT_EQ(scanned.messages[0].line, text.size() == 3 ? 1 : 2);
  }
}

TEST(MivoScanner, a_fatal_scanner_condition_fails_the_compilation_instead_of_the_process) {
  // The exception is caught by hand so that its full text can be compared. FAIL covers a plain
  // return, which would let the scanner run on after a fatal condition.
  try {
    mivoScannerFatalError("out of dynamic memory in yy_create_buffer()");
    FAIL() << "no exception";
  } catch (const CompilerException& e) {
    EXPECT_STREQ(e.what(),
                 "Lexer error while parsing sequence: out of dynamic memory in yy_create_buffer()");
  }
}

}  // namespace
}  // namespace vornak
