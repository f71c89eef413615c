#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qvAWG/qvAWGCompilerLib/base/Signal.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/Wavetable.hpp"
#include "utils/long_operation_callbacks.hpp"

namespace vornak {

// Registers the wave files found at `locations` (files or directories) under their names
// without extension, none of them read: text files are read on first use, binary files sized
// here and read on first use too (`Wavetable::loadWaveform`), so that a file the program never
// uses costs nothing. Missing locations are reported on standard error and skipped; a binary
// file that cannot be opened throws WavetableException. Entries directly inside the wave-file
// cache directory are never taken from a directory walk.
void addWaveforms(Wavetable& wavetable, const std::vector<std::string>& locations,
                  const std::weak_ptr<CancelCallback>& cancelCallback = {});

// The size of a binary wave file as a signal of one channel that holds no samples yet.
Signal sizeBinaryWaveFile(const std::string& path);

// The first `count` samples of a binary wave file (16-bit little-endian words, markers in bits
// 1 and 0), read a block at a time with `poll` called between blocks (it may throw to stop);
// fewer where the file is shorter.
Signal readBinaryWaveFile(const std::string& path, std::uint64_t count,
                          const std::function<void()>& poll = {});

}  // namespace vornak
