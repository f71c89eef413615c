#include "modules/impedance/calibration_data.hpp"

namespace vornak {

void CalibTraces::calibTracesToBlob(std::vector<std::uint8_t>& out) const {}

void CalibTraces::parseCalibTraceBlob(const std::vector<std::uint8_t>& blob) {}

}  // namespace vornak
