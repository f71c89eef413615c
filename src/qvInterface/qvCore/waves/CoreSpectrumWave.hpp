#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "qvInterface/qvCore/waves/CoreMultiSignal.hpp"

namespace vornak {

// "grid", "filter", "x", "y", "r".
const std::vector<std::string>& spectrumDemodDoubleSignalStrings();
// No names: a demodulator spectrum has no integer signal.
const std::vector<std::string>& spectrumDemodUint64SignalStrings();

// One spectrum of demodulator data from the zoom FFT, with named signals per frequency bin.
class CoreSpectrumWave : public CoreMultiSignal {
public:
  enum SpectrumResultType_enum : std::uint8_t { SPECTRUM_DEMOD = 1 };

  std::uint64_t timestamp = 0;
  std::uint64_t samplecount = 0;
  std::uint8_t flags = 0;
  std::uint8_t sampleformat = 0;
  std::uint8_t spectrummode = 0;
  std::uint8_t window = 0;
  double bandwidth = 0.0;
  double rate = 0.0;
  double center = 0.0;
  double resolution = 0.0;
  double aliasingreject = 0.0;
  double nenbw = 0.0;
  double overlap = 0.0;

  // No signal, every header field 0.
  CoreSpectrumWave() = default;
  // The signals of the type with `length` NaN each; QVAPIException for a type other than 1.
  CoreSpectrumWave(SpectrumResultType_enum type, std::size_t length);

  void resize(std::size_t n);
  const std::map<std::string, std::vector<double>>& doubleSignals() const noexcept { return doubleSignals_; }
  const std::map<std::string, std::vector<std::uint64_t>>& uint64Signals() const noexcept {
    return uint64Signals_;
  }
  bool hasDoubleSignal(const std::string& name) const { return doubleSignals_.contains(name); }
  // The fallback of the wave's length (logged) when the name is missing.
  const std::vector<double>& doubleSignal(const std::string& name) const;
  std::vector<double>& doubleSignal(const std::string& name);
  std::size_t size() const noexcept { return samplecount; }

private:
  std::map<std::string, std::vector<double>> doubleSignals_;
  std::map<std::string, std::vector<std::uint64_t>> uint64Signals_;
};

// NaN for every index: a spectrum has no scalar signal.
double selectSignal(const CoreSpectrumWave& value, std::size_t index);

}  // namespace vornak
