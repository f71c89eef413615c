#pragma once

// How the C interface hands texts to caller-owned buffers, and the bound on narrow texts that
// callers pass in.

#include <cstddef>
#include <string>

#include "qvResult.h"

namespace vornak {

// Sized copy: when `code` is 0 and `buffer` is not null, sets `length` to the text's length
// plus the terminator and copies text and terminator when they fit in `bufferSize`
// characters; otherwise QV_ERROR_LENGTH with the buffer untouched, so the caller learns what
// to allocate. A failing `code` passes through with nothing touched; a null buffer gives
// QV_ERROR_INVALID_ARGUMENT.
template <typename CharT>
QVResult_enum copyIfSpace(QVResult_enum code, const std::basic_string<CharT>& text,
                          CharT* buffer, unsigned bufferSize, unsigned& length);

// Bounded copy: the text needs `bufferSize` > its length (else QV_ERROR_LENGTH, buffer
// untouched); the whole buffer is then written, the text followed by NULs.
QVResult_enum copyIfSpace(QVResult_enum code, const std::string& text, char* buffer,
                          unsigned bufferSize);

// Copies at most `n` characters and, after a NUL, fills the rest of the `n` with NULs; the
// destination is not terminated when the source is `n` characters or longer.
template <typename CharT>
void stringNCopy(CharT* destination, const CharT* source, std::size_t n);

// Narrow value texts are cut at their first NUL or after this many bytes, whichever comes
// first, so that a missing terminator cannot make us read without end.
inline constexpr std::size_t maxValueTextLength = 65536;

// Index of the first NUL among the first maxValueTextLength bytes, or maxValueTextLength;
// never reads further.
std::size_t asciizLenSafe(const char* text);

}  // namespace vornak
