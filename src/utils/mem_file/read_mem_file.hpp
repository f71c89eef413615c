#pragma once

#include "qvResult.h"

namespace vornak {

// Loads a MEM program file into `buffer`: hexadecimal byte values separated by white space,
// "@" address markers that move the write position (offsets from the buffer start), and
// "//" and "/* */" comments. A token of 2k digits writes k bytes big-endian; an odd first
// digit stands alone. The buffer is zero-filled first; `usedSize` (may be null) receives
// the largest offset written plus one.
//
// Returns 0 when the whole file was read, QV_ERROR_FILE when it cannot be opened,
// QV_ERROR_COMMAND on a syntax error and QV_ERROR_LENGTH when a byte falls beyond the buffer
// or a token is longer than 4095 characters. After a failure the buffer keeps what was
// written before it.
QVResult_enum readMEMFile(const char* path, char* buffer, unsigned int size, int* usedSize);

}  // namespace vornak
