#pragma once

#include <cstddef>

namespace vornak {

enum class MivoNumberKind { decimal, hexadecimal, binary, floating };

// Converts the text of a number literal, prefix included, to its value. Integer literals of
// every base convert exactly as unsigned 64-bit numbers; false when one does not fit. The
// process locale plays no part: "1.5" is one and a half everywhere.
bool convertMivoNumber(const char* text, std::size_t length, MivoNumberKind kind, double& value);

// Fails the scan of a program the scanner cannot go on with (it never ends the process).
[[noreturn]] void mivoScannerFatalError(const char* message);

}  // namespace vornak
