#include "utils/text/percent_encoding.hpp"

#include <cstring>

#include "utils/text/hex_digit.hpp"

namespace vornak {
std::string linkToQuery(const std::string& text) {
  static constexpr char encoded[] = "\n\t\r \"#$%&+,/:;<=>?@[\\]^`{|}";
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string result;
  result.reserve(text.size());
  for (const char c : text) {
    if (c != '\0' && std::strchr(encoded, c) != nullptr) {
      const auto byte = static_cast<unsigned char>(c);
      result += '%';
      result += digits[byte >> 4];
      result += digits[byte & 0xF];
    } else {
      result += c;
    }
  }
  return result;
}

std::string queryToLink(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '%') {
      result += text[i++];
      continue;
    }
    if (text.size() - i < 3) {
      result.append(text, i, std::string::npos);
      break;
    }
    const int high = hexDigitValue(text[i + 1]);
    const int low = hexDigitValue(text[i + 2]);
    if (high >= 0 && low >= 0) {
      result += static_cast<char>(high * 16 + low);
      i += 3;
    } else {
      result += text[i++];
    }
  }
  return result;
}

}  // namespace vornak
