#pragma once

#include <cstdint>
#include <functional>

#include "qvAWG/qvAWGCompilerLib/elf/ElfWriter.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/Wavetable.hpp"

namespace vornak {

// Every used wave in wave-index order, mapped into the wave cache; placeholders take memory
// but no file space. `cancel` is asked before each wave; true ends the walk early.
void writeWavesToElfMapped(ElfWriter& writer, const Wavetable& wavetable, SampleFormat format,
                           const std::function<bool()>& cancel = {});

// The waves marked for load, in address order from `start` on, with zero sections filling the
// space between them down to one alignment step. A wave that starts below the end of the
// previous one cannot be laid out and throws QVAWGCompilerException.
void writeWavesToElfAbsolute(ElfWriter& writer, const Wavetable& wavetable, SampleFormat format,
                             std::uint32_t start, const std::function<bool()>& cancel = {});

}  // namespace vornak
