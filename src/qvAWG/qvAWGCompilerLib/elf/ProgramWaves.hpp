#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "qvAWG/qvAWGCompilerLib/elf/ElfWriter.hpp"
#include "qvAWG/qvAWGCompilerLib/waveform/Wavetable.hpp"

namespace vornak {

// A wave whose device words this process could not hold: as much a wave that does not fit as
// one beyond wave memory (message 49), at the wave's source line.
class WaveImageException : public std::exception {
public:
  explicit WaveImageException(std::int32_t line);
  const char* what() const noexcept override { return message_.c_str(); }
  std::int32_t line() const noexcept { return line_; }

private:
  std::int32_t line_;
  std::string message_;
};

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
