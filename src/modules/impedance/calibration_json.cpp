#include "modules/impedance/calibration_data.hpp"

namespace vornak {

void CalibTraces::calibTracesToJson(std::vector<std::uint8_t>& out) const { out.clear(); }

void CalibTraces::parseCalibTraceJSON(const std::vector<std::uint8_t>& in, const std::string& device) {}

}  // namespace vornak
