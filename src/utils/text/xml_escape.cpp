/*
 * Converts text to and from its XML form, mostly in place. Unescaping makes two passes that share
 * one finder of numeric references: the first decodes what it can, and the second scans the
 * decoded text again and escapes references that would still yield a control character or a
 * surrogate. Truncation looks for a reference that straddles the cut and otherwise leaves the cut
 * to the UTF-8 rule.
 */
#include "utils/text/xml_escape.hpp"

#include <climits>
#include <cstdio>
#include <vector>

#include <boost/algorithm/string/replace.hpp>
#include <boost/regex.hpp>

#include "foundation/never_destroyed.hpp"
#include "utils/text/hex_digit.hpp"
#include "utils/text/utf8.hpp"

namespace vornak {
namespace {

// Only a lower-case "x" marks a hexadecimal reference; "&#X42;" is left as plain text.
const boost::regex& numericReference() {
  static const auto& regex = neverDestroyed<boost::regex>("&#x[0-9a-fA-F]+;|&#[0-9]+;", boost::regex::perl);
  return regex;
}

// The value of a numeric reference; values beyond a signed 32-bit integer read as INT_MAX,
// which no encoder accepts.
int xmlEscapeSeqToInt(std::string::const_iterator begin, std::string::const_iterator end) {
  // A match holds at least "&#", one digit and ";", so index 2 exists. "&#x42;" starts at index 3
  // in base 16 and stops before the ";": 4 * 16 + 2 = 66.
  const bool hex = begin[2] == 'x';
  const unsigned base = hex ? 16 : 10;
  long long value = 0;
  for (auto it = begin + (hex ? 3 : 2); it != end - 1; ++it) {
    value = value * base + hexDigitValue(*it);
    // Tested after each digit, so the value is below 2^31 before the next multiplication and
    // cannot overflow, however many digits follow.
    if (value > INT_MAX) {
      return INT_MAX;
    }
  }
  return static_cast<int>(value);
}

bool isSurrogate(int value) { return value >= 0xD800 && value <= 0xDFFF; }

struct Reference {
  std::string::const_iterator begin;
  std::string::const_iterator end;
  int value;
};

std::vector<Reference> findReferences(const std::string& text) {
  std::vector<Reference> found;
  for (boost::sregex_iterator it(text.begin(), text.end(), numericReference()), end; it != end;
       ++it) {
    const auto& match = (*it)[0];
    found.push_back({match.first, match.second, xmlEscapeSeqToInt(match.first, match.second)});
  }
  return found;
}

std::string decodeReferences(const std::string& text) {
  const auto references = findReferences(text);
  std::string result;
  result.reserve(text.size());
  auto copiedUpTo = text.begin();
  for (std::size_t i = 0; i < references.size(); ++i) {
    const Reference& ref = references[i];
    result.append(copiedUpTo, ref.begin);
    copiedUpTo = ref.end;
    if (!isSurrogate(ref.value)) {
      appendUtf8(result, ref.value);
      continue;
    }
    // A surrogate with no reference after it is copied undecoded; the second pass of xmlUnescape
    // then escapes it.
    if (i + 1 == references.size()) {
      result.append(ref.begin, ref.end);
      continue;
    }
    // The following reference is used up here too, whether or not it forms a pair.
    const Reference& next = references[++i];
    copiedUpTo = next.end;
    if (!isSurrogate(next.value)) {
      result.append(ref.begin, next.begin);
      appendUtf8(result, next.value);
    } else if (next.begin == ref.end) {
      // "&#55357;&#56832;" is 0xD83D and 0xDE00: 0x3D * 0x400 + 0x200 + 0x10000 = 0x1F600, one
      // code point.
      appendUtf8(result, (ref.value - 0xD800) * 0x400 + (next.value - 0xDC00) + 0x10000);
    } else {
      // Text between two surrogates keeps them from pairing, so both stay as references.
      result.append(ref.begin, next.end);
    }
  }
  result.append(copiedUpTo, text.end());
  return result;
}

// References left over by decoding (unpaired surrogates, or "&#38;#1;" that became "&#1;")
// are escaped once more so that a later decoding cannot produce control characters.
void escapeMaliciousXmlEscapedSequences(std::string& text) {
  const auto references = findReferences(text);
  std::string result;
  result.reserve(text.size());
  auto copiedUpTo = text.cbegin();
  for (const auto& ref : references) {
    result.append(copiedUpTo, ref.begin);
    if (ref.value < 32 || isSurrogate(ref.value)) {
      // Only the ampersand is replaced, so "&#1;" becomes "&amp;#1;".
      result += "&amp;";
      result.append(ref.begin + 1, ref.end);
    } else {
      result.append(ref.begin, ref.end);
    }
    copiedUpTo = ref.end;
  }
  result.append(copiedUpTo, text.cend());
  text = std::move(result);
}

}  // namespace

void xmlEscapeCritical(std::string& text) {
  // The lookahead spares the references it lists. "&apos;" is not among them, so it becomes
  // "&amp;apos;".
  static const auto& bareAmpersand = neverDestroyed<boost::regex>(R"(&(?![gl]t;|amp;|quot;|#[0-9]+;|#x[0-9a-fA-F]+;))",
                                                                  boost::regex::perl);
  text = boost::regex_replace(text, bareAmpersand, "&amp;", boost::regex_constants::format_literal);
  boost::algorithm::replace_all(text, "<", "&lt;");
  boost::algorithm::replace_all(text, ">", "&gt;");
}

void xmlEscapeUtf8Critical(std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      result += c;
    } else {
      // Bytes from 128 to 255 give six characters and the terminator, which fit in 8. The two
      // bytes of one character, 0xC3 0xA9, become "&#195;&#169;".
      char reference[8];
      std::snprintf(reference, sizeof reference, "&#%03d;", byte);
      result += reference;
    }
  }
  text = std::move(result);
}

// Named references such as "&lt;" are not decoded. The order matters: the second pass has to see
// the references that the first one creates.
void xmlUnescape(std::string& text) {
  text = decodeReferences(text);
  escapeMaliciousXmlEscapedSequences(text);
}

std::string xmlUnescapeCopy(std::string text) {
  xmlUnescape(text);
  return text;
}

void truncateXmlSafe(std::string& text, std::size_t maxBytes) {
  if (maxBytes >= text.size()) {
    return;
  }
  static const auto& reference = neverDestroyed<boost::regex>("&(#[0-9]+|#x[0-9a-fA-F]+|amp|lt|gt|quot|apos);",
                                                              boost::regex::perl);
  // At zero, maxBytes - 1 would wrap around and search the whole text.
  const auto ampersand = maxBytes == 0 ? std::string::npos : text.rfind('&', maxBytes - 1);
  if (ampersand != std::string::npos) {
    boost::smatch match;
    // match_continuous ties the match to this ampersand. For "ab&lt;c" cut to 4 bytes, the
    // reference spans 2 to 6, so the text shrinks to "ab".
    if (boost::regex_search(text.cbegin() + ampersand, text.cend(), match, reference,
                            boost::match_continuous) &&
        static_cast<std::size_t>(match[0].second - text.cbegin()) > maxBytes) {
      text.resize(ampersand);
      return;
    }
  }
  truncateUtf8Safe(text, maxBytes);
}

}  // namespace vornak
