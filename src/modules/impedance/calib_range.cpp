#include "modules/impedance/calib_range.hpp"

namespace vornak::detail {

CalibRange::CalibRange(float voltageRange, float currentRange)
    : voltageRange(voltageRange), currentRange(currentRange), currentInputRange(currentRange) {}

CalibRange::CalibRange(float voltageRange, float currentRange, std::int64_t taCurrentGain, std::int64_t taVoltageGain)
    : voltageRange(voltageRange),
      currentRange(currentRange),
      // The gains' product is taken to float first and multiplied in float, as the instrument does.
      currentInputRange(static_cast<float>(taCurrentGain * taVoltageGain) * currentRange),
      taCurrentGain(taCurrentGain),
      taVoltageGain(taVoltageGain) {}

}  // namespace vornak::detail
