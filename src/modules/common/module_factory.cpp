#include "modules/common/module_factory.hpp"

#include <array>
#include <string_view>

#include "qvInterface/qvCore/Exception.hpp"

namespace vornak {

namespace {

using NameMap = std::array<std::string_view, 14>;

// Indexed by module type. The two front ends differ only in the recorder's name.
constexpr NameMap defaultNames = {"sweep",          "zoomFFT",       "trigger",
                                  "pllAdvisor",     "pidAdvisor",    "deviceSettings",
                                  "precompensationAdvisor",          "saveEngine",
                                  "awgModule",      "impedanceModule", "multiDeviceSyncModule",
                                  "scopeModule",    "dataAcquisitionModule", "quantumAnalyzerModule"};
constexpr NameMap pythonNames = {"sweep",          "zoomFFT",       "record",
                                 "pllAdvisor",     "pidAdvisor",    "deviceSettings",
                                 "precompensationAdvisor",          "saveEngine",
                                 "awgModule",      "impedanceModule", "multiDeviceSyncModule",
                                 "scopeModule",    "dataAcquisitionModule", "quantumAnalyzerModule"};

const NameMap& namesOf(ApiType api) { return api == ApiType::python ? pythonNames : defaultNames; }

[[noreturn]] void unknownType(const std::string& what) {
  QV_THROW(Exception("Unknown module type requested (" + what + ")."));
}

}  // namespace

std::shared_ptr<CoreModule> makeModule(CoreModuleType type, threading::ExceptionCarrier&, ClientSession&,
                                       const std::string&, const std::string&) {
  // No module kind is built into this library yet.
  unknownType(std::to_string(static_cast<std::uint32_t>(type)));
}

std::shared_ptr<CoreModule> makeDeprecatedRecorderModule(threading::ExceptionCarrier&, ClientSession&, double,
                                                         PollFlags, const std::string&, const std::string&) {
  unknownType(std::to_string(static_cast<std::uint32_t>(CoreModuleType::recorder)));
}

CoreModuleType getModuleType(const std::string& name, ApiType api) {
  const NameMap& names = namesOf(api);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      return static_cast<CoreModuleType>(i);
    }
  }
  unknownType(name);
}

}  // namespace vornak
