#include "qvAWG/qvAWGCompilerLib/base/PlayConfig.hpp"

namespace vornak {

std::uint32_t playConfigWord(const PlayConfig& config, std::int32_t fallbackRate) {
  const std::int32_t rate = config.rate < 0 ? fallbackRate : config.rate;
  const auto channels = static_cast<std::uint32_t>(config.channelMask) & 3u;
  const bool silent = config.hold || config.zero;
  std::uint32_t word = silent ? 1u : channels;
  if (rate > 0) {
    word |= (static_cast<std::uint32_t>(rate) & 0xFu) << 2;
  }
  // A hold play keeps the output level; its selection field is a fixed pattern that
  // occupies bits 8 to 12 and 15 as it stands.
  word |= config.hold ? 0x9F00u : (static_cast<std::uint32_t>(config.selectMask) & 0x3FFFu) << 6;
  if (config.aux) {
    word |= channels << 20;
  }
  if (rate < 0) {
    word |= 1u << 22;
  }
  if (silent) {
    word |= 1u << 23;
  }
  word |= (static_cast<std::uint32_t>(config.markerBits) & 0xFu) << 24;
  word |= (static_cast<std::uint32_t>(config.triggerIndex) & 3u) << 28;
  word |= (static_cast<std::uint32_t>(config.precompFlags) & 3u) << 30;
  return word;
}

}  // namespace vornak
