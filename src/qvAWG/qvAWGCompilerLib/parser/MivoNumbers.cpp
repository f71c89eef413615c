/*
 * Turns the text of a number literal into a double, and the scanner's fatal error into an
 * exception. Integer kinds go through an unsigned 64-bit conversion that can be refused; floating
 * ones go through a conversion that saturates and reports no failure.
 */
#include "qvAWG/qvAWGCompilerLib/parser/MivoNumbers.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <system_error>

#include "qvAWG/qvAWGUtils/CompilerStageExceptions.hpp"

namespace vornak {

namespace {

bool convertUnsigned(const char* first, const char* last, int base, double& value) {
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(first, last, number, base);
  // The digits must run to the end of the text: "12x" stops at the x and is refused, as is a text
  // without digits. The caller's value is left untouched then.
  if (error != std::errc() || end != last) {
    return false;
  }
  value = static_cast<double>(number);
  return true;
}

double convertFloating(const char* first, const char* last) {
  double number = 0.0;
  const auto [end, error] = std::from_chars(first, last, number, std::chars_format::general);
  if (error == std::errc::result_out_of_range) {
    // As strtod: too large overflows to infinity, too small underflows to zero. The exponent's
    // sign tells which of the two it was.
    const std::string text(first, last);
    const auto mark = text.find_first_of("eE");
    const bool negativeExponent = mark != std::string::npos && mark + 1 < text.size() &&
                                  text[mark + 1] == '-';
    // "1e-999" has a minus after the mark and gives 0.0; "1e999" has none and gives infinity.
    return negativeExponent ? 0.0 : HUGE_VAL;
  }
  return number;
}

}  // namespace

bool convertMivoNumber(const char* text, std::size_t length, MivoNumberKind kind, double& value) {
  const char* last = text + length;
  switch (kind) {
    case MivoNumberKind::hexadecimal:
      // from_chars accepts no base prefix, so its two characters are skipped here and the text
      // must be at least that long: "0x1F" converts "1F" to 31.
      return convertUnsigned(text + 2, last, 16, value);
    case MivoNumberKind::binary:
      return convertUnsigned(text + 2, last, 2, value);
    case MivoNumberKind::decimal:
      return convertUnsigned(text, last, 10, value);
    case MivoNumberKind::floating:
      value = convertFloating(text, last);
      return true;
  }
  return false;
}

void mivoScannerFatalError(const char* message) {
  throw CompilerException(std::string("Lexer error while parsing sequence: ") + message);
}

}  // namespace vornak
