#pragma once

#include <cstdint>
#include <string>

#include "qvInterface/qvCore/grids/PathSignalPair.hpp"

namespace vornak {

// The settings of one software trigger of a module, bound to the module's trigger parameters
// (named in the comments). The triggers read them on every call, so changes take effect at once.
struct TriggerSetting {
  std::string triggernode;  // "triggernode": node path and signal name
  std::string path;         // "path": the older form, with `source` and `hwtrigsource`
  std::string signal;       // the signal name of `triggernode`
  std::uint64_t type = 1;   // "type": 0 continuous, 1 edge, 2 digital, 3 pulse, 4 tracking edge,
                            // 5 change, 6 hardware, 7 tracking pulse
  std::uint64_t edge = 1;   // "edge": bit 0 rising, bit 1 falling
  std::int64_t source = 2;  // "source": the signal index (254: hardware trigger bits)
  std::uint64_t eventcountMode = 1;  // "eventcount/mode": 0 every sample, 1 incrementing counter
  std::uint64_t count = 1;           // "count": trigger events of a single shot
  double level = 0.0;                // "level"
  double hysteresis = 0.0;           // "hysteresis"
  double hysteresisLow = 0.0;        // derived by updateHysteresis
  double hysteresisHigh = 0.0;       // derived by updateHysteresis
  bool findlevel = false;            // "findlevel": run the level finder
  std::uint64_t holdoffCount = 0;    // "holdoff/count": crossings to skip after a trigger
  double holdoffTime = 0.2;          // "holdoff/time", seconds
  // "delay": the frame's position relative to the trigger in seconds; a negative delay
  // (pre-trigger time) also gates the start-up of the trigger for as long.
  double delay = -0.001;
  double duration = 0.01;            // "duration", seconds
  double bandwidth = 0.0;            // "bandwidth": low-pass of the trigger signal in Hz, 0 off
  std::uint64_t bits = 1;            // "bits": DIO value of the digital trigger
  std::uint32_t bitmask = 1;         // "bitmask"
  std::int64_t hwtrigsource = 4;     // "hwtrigsource": hardware trigger bit mask
  bool retrigger = false;            // "retrigger"
  double pulseMin = 0.0;             // "pulse/min", seconds
  double pulseMax = 0.001;           // "pulse/max", seconds
  bool awgcontrol = false;           // the module's "awgcontrol": searches are not limited
  std::int32_t gridMode = 0;         // "grid/mode"
  std::int32_t gridOperation = 1;    // "grid/operation"
  std::uint32_t gridCols = 512;      // "grid/cols"
  std::uint32_t gridRows = 1;        // "grid/rows"
  std::uint32_t gridRepetitions = 1; // "grid/repetitions"
  bool reservedFlag = false;
  std::int32_t gridDirection = 0;    // "grid/direction"
  std::uint64_t index;               // of this trigger within its module

  explicit TriggerSetting(std::uint64_t triggerIndex) : index(triggerIndex) {}

  std::uint64_t getIndex() const noexcept { return index; }
  // Sets the hysteresis and its offsets below and above the level for the enabled edges.
  void updateHysteresis(double h);
  // Takes over the trigger source of a "triggernode": its signal name, its signal index and,
  // where the trigger watches hardware trigger bits, their mask (0 otherwise). QVAPIException
  // for a source no trigger can watch; the setting then stays as it was.
  void takeOverTriggerNode(const PathSignalPair& pair);
};

}  // namespace vornak
