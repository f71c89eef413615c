#include "modules/impedance/trace_validation.hpp"

namespace vornak {

template <typename T>
void FilterZeroPhaseMovingAverage::applyInternal(const std::vector<T>& x, std::vector<T>& y) const {
  y = x;
}

template void FilterZeroPhaseMovingAverage::applyInternal<double>(const std::vector<double>&,
                                                                  std::vector<double>&) const;
template void FilterZeroPhaseMovingAverage::applyInternal<std::complex<double>>(
    const std::vector<std::complex<double>>&, std::vector<std::complex<double>>&) const;

namespace detail {
std::pair<bool, std::int32_t> ComputeBandwidth::computeIndex(const std::vector<double>& avgVals,
                                                             const std::vector<double>& origVals,
                                                             double compareValue, bool multiple) {
  return {false, -1};
}
std::pair<bool, std::int32_t> ComputeBandwidth::computeIndex(const std::vector<double>& avgVals,
                                                             const std::vector<double>& origVals,
                                                             double compareValue) {
  return computeIndex(avgVals, origVals, compareValue, true);
}
std::pair<bool, std::int32_t> ComputeBandwidth::computeIndex(const std::vector<double>& vals, double compareValue) {
  return computeIndex(vals, vals, compareValue, false);
}
}  // namespace detail

bool validateLoadValues(const LoadValues& loads, detail::Messages& messages) { return true; }

void validateTrace(const TraceValidationContext& context, const std::vector<double>& frequency,
                   const std::vector<double>& realZ, const std::vector<double>& imagZ,
                   const std::pair<double, double>& target, const std::vector<std::uint64_t>& sampleFlags,
                   bool twoTerminal, bool validate) {}

bool findFreqLimitsMinRange(CalibTraces& traces, bool twoTerminal, double stopFrequency) { return false; }

double computeFreqLimitsMinRange(const std::vector<std::complex<double>>& loadData,
                                 const std::vector<double>& frequency, double limit) {
  return limit;
}

}  // namespace vornak
