#pragma once

#include <cstdint>

namespace vornak {

enum class CoreModuleType : std::uint32_t {
  sweeper = 0,
  zoomFft = 1,
  recorder = 2,
  pllAdvisor = 3,
  pidAdvisor = 4,
  deviceSettings = 5,
  precompensationAdvisor = 6,
  saveEngine = 7,
  awg = 8,
  impedance = 9,
  multiDeviceSync = 10,
  scope = 11,
  dataAcquisition = 12,
  quantumAnalyzerResults = 13,
};

}  // namespace vornak
