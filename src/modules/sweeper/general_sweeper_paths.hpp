#pragma once

// Node paths, checked record lookups and the point states shared by the general sweeper's
// sources.

#include <cstdint>
#include <string>

#include "foundation/Exception.hpp"
#include "modules/sweeper/device_prop.hpp"

namespace vornak::detail::sweeper {

// A demodulator the sweep measures with: subscribed itself or read by an impedance unit.
inline bool used(const DemodInfo& demod) { return demod.subscribed || demod.usedByImpedance; }

inline std::string devicePath(const DeviceProp& device, const std::string& relative) {
  return "/" + device.name + "/" + relative;
}

inline std::string demodPath(const DeviceProp& device, std::size_t demod, const char* leaf) {
  return devicePath(device, "demods/" + std::to_string(demod) + "/" + leaf);
}

inline std::string impPath(const DeviceProp& device, std::size_t imp, const char* leaf) {
  return devicePath(device, "imps/" + std::to_string(imp) + "/" + leaf);
}

// Indices from paths and server data are checked before use; `context` names where they came from.
inline DemodInfo& demodAt(DeviceProp& device, std::uint64_t index, const std::string& context) {
  if (index >= device.demods.size()) {
    QV_THROW(QVAPIException("Demodulator " + std::to_string(index) + " of " + context + " is not a demodulator of " +
                            device.name + "."));
  }
  return device.demods[index];
}

inline ImpedanceInfo& impAt(DeviceProp& device, std::uint64_t index, const std::string& context) {
  if (index >= device.imps.size()) {
    QV_THROW(QVAPIException("Impedance unit " + std::to_string(index) + " of " + context +
                            " is not an impedance unit of " + device.name + "."));
  }
  return device.imps[index];
}

// The states of the loop's current point.
namespace states {
enum PointState : std::uint32_t {
  nextPointState = 0,
  preparePointState = 1,
  awaitFrequencyChange = 2,
  awaitSynchronousSettleState = 3,
  awaitAwgStep = 4,
  averaging = 5,
  loopDone = 6,
};

}  // namespace states

}  // namespace vornak::detail::sweeper
