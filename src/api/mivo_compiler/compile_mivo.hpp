#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace vornak {

// Compiles one Mivo program for one AWG core of the described instrument without a server.
// `options` holds one instrument option per line; `settings` is the JSON object of keyword
// settings ("sequencer", "samplerate", "filename", "wavepath", "waveforms"). Returns the
// program image, padded to a multiple of 4 bytes, and the compact JSON output object
// {"messages": report, "maxelfsize": n}. Refused settings and models throw Exception with
// QV_ERROR_INVALID_ARGUMENT before compiling; a compiler failure throws Exception with
// QV_ERROR_GENERAL and "Compilation failed: " followed by the report.
// `cancel`, when given, is asked on the compiling thread at most 10 ms apart while the
// compilation runs, at every stage and while waves are made and encoded; true ends it with
// Exception "Compilation cancelled" (QV_ERROR_GENERAL) and no image. An exception it throws
// ends the compilation with that exception.
std::pair<std::string, std::string> compileMivo(const std::string& source, std::string deviceType,
                                                std::string options, std::uint64_t awgIndex,
                                                const std::string& settings,
                                                const std::function<bool()>& cancel = {});

}  // namespace vornak
