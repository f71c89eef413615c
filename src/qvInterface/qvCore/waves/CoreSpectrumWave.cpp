/*
 * Builds the signals of a demodulator spectrum from two name lists, and the constructor and resize
 * keep samplecount in step with the vector lengths. The integer list is empty, so the integer map
 * stays empty and the loops over it do nothing.
 */
#include "qvInterface/qvCore/waves/CoreSpectrumWave.hpp"

#include "foundation/Exception.hpp"
#include "foundation/never_destroyed.hpp"
#include "qvInterface/qvCore/nodes/CoreTypes.hpp"

namespace vornak {

const std::vector<std::string>& spectrumDemodDoubleSignalStrings() {
  static const auto& names =
      neverDestroyed<std::vector<std::string>>({"grid", "filter", "x", "y", "r"});
  return names;
}

const std::vector<std::string>& spectrumDemodUint64SignalStrings() {
  static const std::vector<std::string> names;
  return names;
}

CoreSpectrumWave::CoreSpectrumWave(SpectrumResultType_enum type, std::size_t length)
    : samplecount(length), sampleformat(type) {
  // The parameter can hold a value other than the one enumerator through a cast; throwing here
  // means that no wave with an unknown type comes into being.
  if (type != SPECTRUM_DEMOD) {
    QV_THROW(QVAPIException("Unknown type for spectrum wave."));
  }
  detail::addSignals(doubleSignals_, spectrumDemodDoubleSignalStrings(), length, kNaN);
  detail::addSignals(uint64Signals_, spectrumDemodUint64SignalStrings(), length, std::uint64_t{0});
}

void CoreSpectrumWave::resize(std::size_t n) {
  samplecount = n;
  // New bins read as NaN until written, which tells them apart from a measured 0.
  detail::resizeSignals(doubleSignals_, n, kNaN);
  detail::resizeSignals(uint64Signals_, n, std::uint64_t{0});
}

const std::vector<double>& CoreSpectrumWave::doubleSignal(const std::string& name) const {
  return signalOrNull(doubleSignals_, name, samplecount);
}

std::vector<double>& CoreSpectrumWave::doubleSignal(const std::string& name) {
  return signalOrNull(doubleSignals_, name, samplecount);
}

double selectSignal(const CoreSpectrumWave&, std::size_t) { return kNaN; }

}  // namespace vornak
