#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <utility>
#include <vector>

#include "modules/impedance/calibration_data.hpp"
#include "modules/impedance/impedance_messages.hpp"

// Checks of the reference loads and of measured compensation traces, and the search for the
// bandwidth of the minimum current ranges. The module passes its state in explicitly.
namespace vornak {

// Zero-phase moving average of window N = 2R + 1 whose window shrinks symmetrically at both ends,
// so a straight line passes unchanged.
class FilterZeroPhaseMovingAverage {
public:
  FilterZeroPhaseMovingAverage(std::uint64_t length, std::uint64_t after) : length_(length), after_(after) {}

  template <typename T>
  void applyInternal(const std::vector<T>& x, std::vector<T>& y) const;

private:
  std::uint64_t length_;
  std::uint64_t after_;
};

extern template void FilterZeroPhaseMovingAverage::applyInternal<double>(const std::vector<double>&,
                                                                         std::vector<double>&) const;
extern template void FilterZeroPhaseMovingAverage::applyInternal<std::complex<double>>(
    const std::vector<std::complex<double>>&, std::vector<std::complex<double>>&) const;

namespace detail {
struct ComputeBandwidth {
  // (crosses once, index): where avgVals drops below compareValue for the last time.
  static std::pair<bool, std::int32_t> computeIndex(const std::vector<double>& avgVals,
                                                    const std::vector<double>& origVals, double compareValue,
                                                    bool multiple);
  static std::pair<bool, std::int32_t> computeIndex(const std::vector<double>& avgVals,
                                                    const std::vector<double>& origVals, double compareValue);
  static std::pair<bool, std::int32_t> computeIndex(const std::vector<double>& vals, double compareValue);
};
}  // namespace detail

// What validateLoadValues reads of the module.
struct LoadValues {
  ImpedanceCalibMode mode = ImpedanceCalibMode::none;
  bool highImpedanceLoad = false;
  bool currentInputAux = false;
  std::array<double, 4> r{};
  std::array<double, 4> c{};
};

// False (with messages) when the loads cannot be told apart from each other, the short or the open.
bool validateLoadValues(const LoadValues& loads, detail::Messages& messages);

// What validateTrace reads and writes of the module.
struct TraceValidationContext {
  ImpedanceCalibMode mode = ImpedanceCalibMode::none;
  std::uint64_t step = 0;
  // Of the calibration range being measured; shown for internal compensations.
  double currentRange = 0.0;
  double voltageRange = 0.0;
  detail::Messages* messages = nullptr;
  // The module's compensation data, whose header mode drops the open when it is negligible.
  CalibTraces* calib = nullptr;
};

// Summarises the trace as Rp/Cp or Rs/Ls, reports it, and with `validate` throws Exception when
// it does not match its reference load.
void validateTrace(const TraceValidationContext& context, const std::vector<double>& frequency,
                   const std::vector<double>& realZ, const std::vector<double>& imagZ,
                   const std::pair<double, double>& target, const std::vector<std::uint64_t>& sampleFlags,
                   bool twoTerminal, bool validate);

// Moves the limits of the minimum current ranges (freqLimit2T or freqLimit4T) to the bandwidth
// the load traces show; true when the header's table changed.
bool findFreqLimitsMinRange(CalibTraces& traces, bool twoTerminal, double stopFrequency);

// The frequency where the smoothed load magnitude leaves its plateau, or `limit`.
double computeFreqLimitsMinRange(const std::vector<std::complex<double>>& loadData,
                                 const std::vector<double>& frequency, double limit);

}  // namespace vornak
