/*
 * Builds and starts the worker modules, and translates between module types and the names each
 * front end uses for them. One switch maps a type to its class, constructs it with the caller's
 * carrier, session and directories, and starts it before the shared pointer is handed out. The
 * naming half keeps a pair of opposite maps per naming style, made from a common default table
 * plus a few replacements, built on first use and then shared read-only. Both halves report an
 * unknown type or name with the same exception text.
 */
#include "modules/factory/core_module_factory.hpp"

#include <unordered_map>

#include "foundation/Exception.hpp"
#include "foundation/never_destroyed.hpp"
#include "modules/awg/awg_module.hpp"
#include "modules/awg/mds/multi_device_sync_module.hpp"
#include "modules/daq/data_acquisition_module.hpp"
#include "modules/device-settings-save/device_settings_save.hpp"
#include "modules/impedance/impedance_module.hpp"
#include "modules/pid-advisor/pid_advisor.hpp"
#include "modules/pll-advisor/pll_advisor.hpp"
#include "modules/precompensation-advisor/precomp_advisor.hpp"
#include "modules/quantum-analyzer/quantum_analyzer_module.hpp"
#include "modules/recorder/recorder_module.hpp"
#include "modules/save-engine/save_engine.hpp"
#include "modules/scope/scope_module.hpp"
#include "modules/sweeper/sweeper.hpp"
#include "modules/zoom-fft/zoom_fft_module.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"

namespace vornak {

namespace {

// Types count from zero, so 13 is the highest value getModuleApiName accepts, and the default name
// table has the same 14 entries. A new type needs this count, that table and the switch in
// makeModule changed together.
constexpr std::uint32_t moduleTypeCount = 14;

using TypeToName = std::unordered_map<CoreModuleType, std::string>;
using NameToType = std::unordered_map<std::string, CoreModuleType>;

// `types` is the inverse of `names` and is derived from it in makeNameSet; the accessors below
// hand out const references only, which keeps the two in step.
struct NameSet {
  TypeToName names;
  NameToType types;
};

// The text in brackets is a number when a type is unknown, such as (14), and the given name when a
// lookup by name fails.
[[noreturn]] void unknownType(const std::string& what) {
  QV_THROW(Exception("Unknown module type requested (" + what + ")."));
}

std::string typeText(CoreModuleType type) { return std::to_string(static_cast<std::uint32_t>(type)); }

TypeToName getDefaultTypeToNameMap() {
  return {{CoreModuleType::sweeper, "sweep"},
          {CoreModuleType::zoomFft, "zoomFFT"},
          {CoreModuleType::recorder, "trigger"},
          {CoreModuleType::pllAdvisor, "pllAdvisor"},
          {CoreModuleType::pidAdvisor, "pidAdvisor"},
          {CoreModuleType::deviceSettings, "deviceSettings"},
          {CoreModuleType::precompensationAdvisor, "precompensationAdvisor"},
          {CoreModuleType::saveEngine, "saveEngine"},
          {CoreModuleType::awg, "awgModule"},
          {CoreModuleType::impedance, "impedanceModule"},
          {CoreModuleType::multiDeviceSync, "multiDeviceSyncModule"},
          {CoreModuleType::scope, "scopeModule"},
          {CoreModuleType::dataAcquisition, "dataAcquisitionModule"},
          {CoreModuleType::quantumAnalyzerResults, "quantumAnalyzerModule"}};
}

// Names within one set must be distinct. If two types shared a name, the one found would depend on
// the iteration order of the unordered map.
NameToType makeNameToTypeMap(const TypeToName& names) {
  NameToType types(names.size());
  for (const auto& [type, name] : names) {
    types.emplace(name, type);  // never replaces an entry already present
  }
  return types;
}

NameSet makeNameSet(std::initializer_list<std::pair<CoreModuleType, const char*>> own) {
  NameSet set{getDefaultTypeToNameMap(), {}};
  for (const auto& [type, name] : own) {
    set.names[type] = name;
  }
  // Inverted only after the replacements, so a replaced default is no longer recognised: the
  // Python set finds "record" but not "trigger".
  set.types = makeNameToTypeMap(set.names);
  return set;
}

const NameSet& defaultNames() {
  // A function-local static is initialised once, on the first call, even when several threads
  // arrive together; later calls just return the reference. The other accessors work alike.
  static const auto& set = neverDestroyed<NameSet>(makeNameSet({}));
  return set;
}
const NameSet& pythonNames() {
  static const auto& set = neverDestroyed<NameSet>(makeNameSet({{CoreModuleType::recorder, "record"}}));
  return set;
}
const NameSet& matlabNames() {
  static const auto& set = neverDestroyed<NameSet>(makeNameSet({{CoreModuleType::recorder, "record"}}));
  return set;
}
const NameSet& dotnetNames() {
  static const auto& set = neverDestroyed<NameSet>(makeNameSet({{CoreModuleType::recorder, "swTrigger"},
                                                                {CoreModuleType::sweeper, "sweeper"},
                                                                {CoreModuleType::zoomFft, "spectrum"}}));
  return set;
}
const NameSet& toolkitNames() {
  static const auto& set = neverDestroyed<NameSet>(makeNameSet({{CoreModuleType::awg, "awg"},
                                                                {CoreModuleType::dataAcquisition, "daq"},
                                                                {CoreModuleType::deviceSettings, "device_settings"},
                                                                {CoreModuleType::impedance, "impedance"},
                                                                {CoreModuleType::multiDeviceSync, "mds"},
                                                                {CoreModuleType::pidAdvisor, "pid_advisor"},
                                                                {CoreModuleType::precompensationAdvisor, "precompensation_advisor"},
                                                                {CoreModuleType::quantumAnalyzerResults, "qa"},
                                                                {CoreModuleType::scope, "scope"},
                                                                {CoreModuleType::sweeper, "sweeper"}}));
  return set;
}

const NameSet& namesForName(ApiType api) {
  switch (api) {
    case ApiType::python: return pythonNames();
    case ApiType::matlab: return matlabNames();
    case ApiType::dotnet: return dotnetNames();
    // Only this direction has a toolkit case. getModuleApiName gives "awg" under the toolkit
    // style, whereas getModuleType knows that type there as "awgModule", so the two functions are
    // not inverses for this style.
    case ApiType::toolkit: return toolkitNames();
    default: return defaultNames();
  }
}

// Names given by callers are looked up among the default names under the toolkit style.
const NameSet& namesForType(ApiType api) {
  switch (api) {
    case ApiType::python: return pythonNames();
    case ApiType::matlab: return matlabNames();
    case ApiType::dotnet: return dotnetNames();
    default: return defaultNames();
  }
}

}  // namespace

std::shared_ptr<CoreModule> makeModule(CoreModuleType type, threading::ExceptionCarrier& carrier,
                                       ClientSession& session, const std::string& baseDirectory,
                                       const std::string& sessionDirectory) {
  // The module classes enter here as they are built into the library; the others are unknown.
  std::shared_ptr<CoreModule> module;
  switch (type) {
    case CoreModuleType::sweeper:
      module = Sweeper::makeShared(carrier, session, baseDirectory, sessionDirectory);
      break;
    case CoreModuleType::pllAdvisor:
      module = PllAdvisor::makeShared(carrier, session, baseDirectory, sessionDirectory);
      break;
    case CoreModuleType::pidAdvisor:
      module = PidAdvisor::makeShared(carrier, session, baseDirectory, sessionDirectory);
      break;
    case CoreModuleType::precompensationAdvisor:
      module = PrecompAdvisor::makeShared(carrier, session, baseDirectory, sessionDirectory);
      break;
    case CoreModuleType::dataAcquisition:
      module = DataAcquisitionModule::makeShared(carrier, session, baseDirectory, sessionDirectory);
      break;
    case CoreModuleType::deviceSettings:
      module = DeviceSettingsSave::makeShared(carrier, session, baseDirectory, sessionDirectory);
      break;
    case CoreModuleType::recorder:
      // The recorder also takes a duration and poll flags. They are fixed here at 0.0 and
      // toPollFlags(1); makeDeprecatedRecorderModule lets the caller choose them.
      module = RecorderModule::makeShared(carrier, session, 0.0, toPollFlags(1), baseDirectory, sessionDirectory);
      break;
    case CoreModuleType::saveEngine:
      module = SaveEngine::makeShared(carrier, session, baseDirectory, sessionDirectory);
      break;
    case CoreModuleType::quantumAnalyzerResults:
      module = QuantumAnalyzerModule::makeShared(carrier, session, baseDirectory, sessionDirectory);
      break;
    case CoreModuleType::scope:
      module = ScopeModule::makeShared(carrier, session, baseDirectory, sessionDirectory);
      break;
    case CoreModuleType::awg:
      module = AwgModule::makeShared(carrier, session, baseDirectory, sessionDirectory);
      break;
    case CoreModuleType::multiDeviceSync:
      module = MultiDeviceSyncModule::makeShared(carrier, session, baseDirectory, sessionDirectory);
      break;
    case CoreModuleType::zoomFft:
      module = ZoomFFTModule::makeShared(carrier, session, baseDirectory, sessionDirectory);
      break;
    case CoreModuleType::impedance:
      module = ImpedanceModule::makeShared(carrier, session, baseDirectory, sessionDirectory);
      break;
    default:
      // Does not return, so `module` has been assigned whenever control reaches start() below.
      unknownType(typeText(type));
  }
  // Started only once the module is fully constructed and held by a shared pointer. If start()
  // throws, the caller gets no module.
  module->start();
  return module;
}

std::shared_ptr<CoreModule> makeDeprecatedRecorderModule(threading::ExceptionCarrier& carrier, ClientSession& session,
                                                         double durationS, PollFlags flags,
                                                         const std::string& baseDirectory,
                                                         const std::string& sessionDirectory) {
  std::shared_ptr<CoreModule> module =
      RecorderModule::makeShared(carrier, session, durationS, flags, baseDirectory, sessionDirectory);
  module->start();
  return module;
}

std::string getModuleApiName(CoreModuleType type, ApiType api) {
  // The unsigned cast makes one comparison enough for both ends of the range. Checking before at()
  // gives an out-of-range type the module exception instead of std::out_of_range.
  if (static_cast<std::uint32_t>(type) >= moduleTypeCount) {
    unknownType(typeText(type));
  }
  return namesForName(api).names.at(type);
}

CoreModuleType getModuleType(const std::string& name, ApiType api) {
  const auto& types = namesForType(api).types;
  const auto found = types.find(name);
  if (found == types.end()) {
    unknownType(name);
  }
  return found->second;
}

// Prints the number, as the exception texts do; a name would need an ApiType to choose the style.
std::ostream& operator<<(std::ostream& os, CoreModuleType type) { return os << static_cast<std::uint32_t>(type); }

}  // namespace vornak
