#pragma once

#include <cstdint>

namespace vornak {

// The configuration of one waveform play, as the play builders make it and the prefetch
// planner propagates it; packed into a 32-bit word by playConfigWord.
struct PlayConfig {
  // Output channels played, bit c for channel c; -1 until a play sets it.
  std::int32_t channelMask = -1;
  // Sample-rate divider; negative means the rate in force.
  std::int32_t rate = 0;
  // The 14-bit selection field of the word.
  std::int32_t selectMask = 0;
  // Auxiliary play (four-channel mode): the word repeats the low channel bits.
  bool aux = false;
  // Marker-bit masks of the wave, two bits per channel.
  std::int32_t markerBits = 0;
  // Digital trigger index of a trigger-started play (1 or 2), else 0.
  std::int32_t triggerIndex = 0;
  // Precompensation flags in force for the play; bits 30 and 31 of the word.
  std::int32_t precompFlags = 0;
  // Set only by the play-now built-ins; not part of the word.
  bool now = false;
  bool hold = false;
  // The play has no waveform.
  bool zero = false;

  bool operator==(const PlayConfig&) const = default;
};

// The play configuration word. The effective rate is the record's own, or `fallbackRate` when
// the record's rate is negative.
std::uint32_t playConfigWord(const PlayConfig& config, std::int32_t fallbackRate = -1);

}  // namespace vornak
