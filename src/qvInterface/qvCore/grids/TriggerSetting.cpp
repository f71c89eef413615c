/*
 * Derives the hysteresis offsets and the trigger source fields from the values given.
 */
#include "qvInterface/qvCore/grids/TriggerSetting.hpp"

#include "qvInterface/qvCore/grids/CoreTrigger.hpp"

namespace vornak {

void TriggerSetting::updateHysteresis(double h) {
  hysteresis = h;
  // With h = 0.2, a rising edge alone gives -0.2 and 0.0.
  hysteresisLow = (edge & 0x1) != 0 ? -h : 0.0;
  hysteresisHigh = (edge & 0x2) != 0 ? h : 0.0;
}

void TriggerSetting::takeOverTriggerNode(const PathSignalPair& pair) {
  // Both lookups may throw, so they precede the first assignment.
  const std::uint32_t signalIndex = signalIndexFromNode(pair);
  const std::uint32_t mask = signalIndex == kHwTriggerSignalIndex ? hwTriggerIndexFromNode(pair) : 0;
  signal = pair.signal;
  source = signalIndex;
  hwtrigsource = mask;
}

}  // namespace vornak
