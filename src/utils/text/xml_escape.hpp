#pragma once

#include <cstddef>
#include <string>

// Escaping of text for XML documents and back. Unescaping never produces a reference that a
// second decoding would turn into a control character or a lone surrogate.
namespace vornak {

// Escapes "&" (unless it starts a known or numeric reference), "<" and ">". Idempotent.
void xmlEscapeCritical(std::string& text);
// Replaces every byte of 0x80 or more by its own numeric reference ("&#195;").
void xmlEscapeUtf8Critical(std::string& text);
// Decodes numeric references ("&#65;", "&#x42;"), joining surrogate pairs; references that
// decode to nothing representable (beyond U+10FFFF) disappear, unpaired surrogates stay
// escaped as "&amp;#...;".
void xmlUnescape(std::string& text);
std::string xmlUnescapeCopy(std::string text);
// Cuts to at most `maxBytes` bytes without splitting a reference or a UTF-8 sequence.
void truncateXmlSafe(std::string& text, std::size_t maxBytes);

}  // namespace vornak
