/*
 * Lays the used waves of a wavetable out in an ELF image through `ElfWriter`, in one of two
 * orders. Both functions sort a list of wave pointers, ask `cancel` before each wave and hand the
 * waves to `addWaveform` one at a time. The mapped layout goes by index and needs no addresses.
 * The absolute layout goes by address and carries the end of the last written wave along, from
 * which it works out the gap before the next.
 */
#include "qvAWG/qvAWGCompilerLib/waveform/ProgramWaves.hpp"

#include <algorithm>
#include <vector>

#include "foundation/Exception.hpp"
#include "qvAWG/qvAWGUtils/ErrorMessages.hpp"

namespace vornak {

void writeWavesToElfMapped(ElfWriter& writer, const Wavetable& wavetable, SampleFormat format,
                           const std::function<bool()>& cancel) {
  std::vector<Wavetable::WaveformPtr> waves = wavetable.usedWaveforms();
  std::stable_sort(waves.begin(), waves.end(),
                   [](const auto& a, const auto& b) { return a->index < b->index; });
  // Placeholders and empty waves are passed on too; a cancel leaves the waves added so far in the
  // writer.
  for (const auto& wave : waves) {
    if (cancel && cancel()) {
      return;
    }
    writer.addWaveform(wave, format, true, 0);
  }
}

void writeWavesToElfAbsolute(ElfWriter& writer, const Wavetable& wavetable, SampleFormat format,
                             std::uint32_t start, const std::function<bool()>& cancel) {
  std::vector<Wavetable::WaveformPtr> waves = wavetable.usedWaveforms();
  std::stable_sort(waves.begin(), waves.end(),
                   [](const auto& a, const auto& b) { return a->address < b->address; });
  // Held in 64 bits so that an address plus a size near the top of the 32-bit range does not wrap.
  std::uint64_t end = start;
  for (const auto& wave : waves) {
    if (cancel && cancel()) {
      return;
    }
    // A skipped wave leaves `end` alone, so the space it would take becomes part of the next gap.
    if (!wave->markedForLoad || wave->signal.length == 0) {
      continue;
    }
    // An overlap would turn the gap into a wrapped-around length of gigabytes.
    if (wave->address < end) {
      throw QVAWGCompilerException(ErrorMessages::format(static_cast<ErrorMessage_t>(49)));
    }
    const std::uint64_t distance = wave->address - end;
    const std::uint64_t step = wave->alignment == 0 ? 1 : wave->alignment;
    // Rounded down to whole alignment steps: a distance of 100 with alignment 32 gives a gap of
    // 96. An alignment of 0 counts as 1, which keeps the remainder defined.
    const auto gap = static_cast<std::uint32_t>(distance - distance % step);
    end = std::uint64_t{wave->address} + writer.addWaveform(wave, format, false, gap);
  }
}

}  // namespace vornak
