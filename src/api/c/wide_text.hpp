#pragma once

// Conversions between the node texts (UTF-8) and the wide texts of C callers (one 32-bit
// wchar_t per code point).

#include <string>

namespace vornak {

// The UTF-8 form of a NUL-terminated wide text, cut to at most maxValueTextLength bytes
// without splitting a character. Elements that are no Unicode scalar value (surrogates,
// 0x110000 and above) are dropped.
std::string toBoundedUtf8(const wchar_t* text);

// One wchar_t per code point of a UTF-8 text; illegal and incomplete sequences are dropped.
std::wstring toWide(const std::string& utf8);

}  // namespace vornak
