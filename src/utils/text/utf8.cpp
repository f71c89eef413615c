#include "utils/text/utf8.hpp"

#include <algorithm>

namespace vornak {
namespace {

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the sequence a lead byte starts; 0 for a continuation or invalid byte.
std::size_t sequenceLength(unsigned char byte) {
  if (byte < 0x80) {
    return 1;
  }
  if ((byte & 0xE0) == 0xC0) {
    return 2;
  }
  if ((byte & 0xF0) == 0xE0) {
    return 3;
  }
  if ((byte & 0xF8) == 0xF0) {
    return 4;
  }
  return 0;
}

// What a lead byte above 0x7F promises: the length of its sequence (0 for a byte that starts
// none) and the bounds of the second byte, which rule out overlong forms, surrogates and values
// past U+10FFFF.
struct LeadRule {
  std::size_t length = 0;
  unsigned char secondMin = 0x80;
  unsigned char secondMax = 0xBF;
};

LeadRule leadRule(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) {
    return {2};
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    return {3, static_cast<unsigned char>(lead == 0xE0 ? 0xA0 : 0x80),
            static_cast<unsigned char>(lead == 0xED ? 0x9F : 0xBF)};
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    return {4, static_cast<unsigned char>(lead == 0xF0 ? 0x90 : 0x80),
            static_cast<unsigned char>(lead == 0xF4 ? 0x8F : 0xBF)};
  }
  return {};
}

// How many bytes at the start of `text` (lead byte above 0x7F included) agree with the rule
// of its lead byte, at most the length of its sequence; 0 when the lead byte starts none.
std::size_t agreeingPrefix(std::string_view text) {
  const LeadRule rule = leadRule(static_cast<unsigned char>(text[0]));
  if (rule.length == 0) {
    return 0;
  }
  std::size_t agreeing = 1;
  while (agreeing < rule.length && agreeing < text.size()) {
    const auto byte = static_cast<unsigned char>(text[agreeing]);
    const bool fits = agreeing == 1 ? byte >= rule.secondMin && byte <= rule.secondMax : isContinuation(byte);
    if (!fits) {
      break;
    }
    ++agreeing;
  }
  return agreeing;
}

}  // namespace

bool isValidUtf8(std::string::const_iterator begin, std::string::const_iterator end) {
  while (begin != end) {
    const std::size_t length = sequenceLength(static_cast<unsigned char>(*begin));
    if (length == 0 || static_cast<std::size_t>(end - begin) < length) {
      return false;
    }
    if (!std::all_of(begin + 1, begin + length,
                     [](char c) { return isContinuation(static_cast<unsigned char>(c)); })) {
      return false;
    }
    begin += length;
  }
  return true;
}

bool isValidUtf8(const std::string& text) { return isValidUtf8(text.cbegin(), text.cend()); }

std::size_t wellFormedUtf8Length(std::string_view text) {
  if (text.empty()) {
    return 0;
  }
  if (static_cast<unsigned char>(text[0]) < 0x80) {
    return 1;
  }
  const std::size_t length = leadRule(static_cast<unsigned char>(text[0])).length;
  return length != 0 && agreeingPrefix(text) == length ? length : 0;
}

std::string replaceIllFormedUtf8(std::string_view text) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string repaired;
  repaired.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::string_view rest = text.substr(i);
    if (const std::size_t length = wellFormedUtf8Length(rest); length != 0) {
      repaired.append(rest.substr(0, length));
      i += length;
    } else {
      // One replacement for the lead byte and the continuation bytes that agree with it.
      repaired.append(replacement);
      i += std::max<std::size_t>(1, agreeingPrefix(rest));
    }
  }
  return repaired;
}

bool isPureAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void truncateUtf8Safe(std::string& text, std::size_t maxBytes) {
  if (maxBytes >= text.size()) {
    return;
  }
  std::size_t cut = maxBytes;
  if (isContinuation(static_cast<unsigned char>(text[maxBytes]))) {
    std::size_t lead = maxBytes;
    while (lead > 0 && isContinuation(static_cast<unsigned char>(text[lead - 1]))) {
      --lead;
    }
    if (lead > 0) {
      --lead;
      const std::size_t length = sequenceLength(static_cast<unsigned char>(text[lead]));
      if (length >= 2 && maxBytes - lead < length) {
        cut = lead;
      }
    }
  }
  text.resize(cut);
}

void appendUtf8(std::string& text, long codePoint) {
  if (codePoint < 0) {
    return;
  }
  const auto cp = static_cast<unsigned long>(codePoint);
  if (cp < 0x80) {
    text += static_cast<char>(cp);
  } else if (cp < 0x800) {
    text += static_cast<char>(0xC0 | (cp >> 6));
    text += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    text += static_cast<char>(0xE0 | (cp >> 12));
    text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x110000) {
    text += static_cast<char>(0xF0 | (cp >> 18));
    text += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace vornak
