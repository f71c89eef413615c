#pragma once

#include <cstdint>

#include "qvAWG/qvAWGCompilerLib/elf/ElfWriter.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/Wavetable.hpp"

namespace vornak {

// Every used wave in wave-index order, mapped into the wave cache; placeholders take memory
// but no file space.
void writeWavesToElfMapped(ElfWriter& writer, const Wavetable& wavetable, SampleFormat format);

// The waves marked for load, in address order from `start` on, with zero sections filling the
// space between them down to one alignment step. A wave that starts below the end of the
// previous one cannot be laid out and throws QVAWGCompilerException.
void writeWavesToElfAbsolute(ElfWriter& writer, const Wavetable& wavetable, SampleFormat format,
                             std::uint32_t start);

}  // namespace vornak
