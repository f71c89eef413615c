#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qvAWG/qvAWGCompilerLib/base/Signal.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/Wavetable.hpp"
#include "utils/long_operation_callbacks.hpp"

namespace vornak {

// Registers the wave files found at `locations` (files or directories) under their names
// without extension: text files for reading on first use, binary sample words at once.
// Missing locations are reported on standard error and skipped; a binary file that cannot be
// opened throws WavetableException. Entries directly inside the wave-file cache directory are
// never taken from a directory walk.
void addWaveforms(Wavetable& wavetable, const std::vector<std::string>& locations,
                  const std::weak_ptr<CancelCallback>& cancelCallback = {});

// The samples of a binary wave file: 16-bit little-endian words, markers in bits 1 and 0.
Signal readBinaryWaveFile(const std::string& path);

}  // namespace vornak
