#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vornak {

// Structural check only: lead bytes followed by the right number of continuation bytes.
// Overlong forms, surrogates and values above U+10FFFF pass.
bool isValidUtf8(std::string::const_iterator begin, std::string::const_iterator end);
bool isValidUtf8(const std::string& text);
// Strict check of the sequence at the start of `text`: its length (1 to 4), or 0 when it is no
// well-formed UTF-8 (empty text, a stray continuation byte, a truncated or overlong form, a
// surrogate, a value past U+10FFFF).
std::size_t wellFormedUtf8Length(std::string_view text);
bool isPureAscii(const std::string& text);
// The text with each ill-formed part replaced by U+FFFD: one for every maximal subpart (a lead
// byte and the bytes after it that could still continue it), as Python's "replace" decoding
// does.
std::string replaceIllFormedUtf8(std::string_view text);
// The text with every ill-formed part replaced by U+FFFD, one for each maximal subpart (a lead
// byte and the continuation bytes that may follow it), as Python's "replace" decoding does.
std::string replaceIllFormedUtf8(std::string_view text);
// Cuts to at most `maxBytes` bytes, dropping a UTF-8 sequence that the cut would split.
void truncateUtf8Safe(std::string& text, std::size_t maxBytes);
// Appends the UTF-8 form of a code point (1 to 4 bytes); values below 0 or of 0x110000 and
// above append nothing.
void appendUtf8(std::string& text, long codePoint);

}  // namespace vornak
