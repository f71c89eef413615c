#pragma once

#include <cstdint>

namespace vornak {

// The scope module's live settings. The module owns them and binds them to its parameters;
// processors and data sources keep a reference and read it at every block or segment, so a
// parameter change takes effect with the next one.
struct ScopeSettings {
  std::uint64_t historyLength = 100;
  bool clearHistory = false;
  std::uint64_t records = 0;
  bool recordsChanged = false;
  std::uint64_t error = 0;  // flags byte of the latest segment
  bool errorChanged = false;
  double externalScaling = 1.0;  // full scale of raw samples that arrive without a scaling
  std::int32_t mode = 1;         // 0 pass-through, 1 moving average, 3 FFT
  bool lastReplace = false;
  std::int64_t averagerWeight = 10;
  bool averagerRestart = false;
  std::int32_t resamplingMode = 0;  // ResamplingMode
  std::int32_t fftWindow = 0;       // FftWindowType
  bool fftPower = false;
  bool fftSpectralDensity = false;
};

enum class ResamplingMode : std::int32_t { linear = 0, pchip = 1 };

}  // namespace vornak
