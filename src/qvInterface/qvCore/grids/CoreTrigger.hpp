#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "qvInterface/qvCore/grids/PathSignalPair.hpp"
#include "qvInterface/qvCore/grids/TriggerSetting.hpp"
#include "qvInterface/qvCore/grids/TriggerTime.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/nodes/CoreTypes.hpp"
#include "qvTypes.h"

namespace vornak {

// Tells a software trigger to watch the hardware trigger bits of the samples.
inline constexpr std::uint32_t kHwTriggerSignalIndex = 254;

// The sample field a software trigger reads for the signal (0-9), or kHwTriggerSignalIndex.
// QVAPIException "Illegal source path/signal for trigger: ..." for a pair no trigger can watch.
std::uint32_t signalIndexFromNode(const PathSignalPair& pair);
// The mask of the named hardware trigger input within the sample's trigger word.
// QVAPIException "Illegal source path/signal for HW trigger: ..." otherwise.
std::uint32_t hwTriggerIndexFromNode(const PathSignalPair& pair);

// The base of the software triggers, which find trigger events in streamed samples. It holds
// what every trigger kind shares: the start-up gating, the hold-off, the level finder, the
// low-pass values waiting for the module, and the choice of the watched sample value.
//
// A trigger kind checks each sample in this order: no trigger while isInitialGating(ts); while
// the setting's findlevel is set, levelFinder(ts, value) instead of a search; otherwise a
// crossing of the setting's level (with its hysteresis offsets) in an enabled direction is
// passed to takeCrossing(ts), which tells whether it is a trigger.
class qvTrigger {
public:
  // `setting` is read on every call and must outlive the trigger.
  qvTrigger(double timeBase, const TriggerSetting& setting) : timeBase(timeBase), setting(&setting) {}
  virtual ~qvTrigger() = default;
  qvTrigger(const qvTrigger&) = delete;
  qvTrigger& operator=(const qvTrigger&) = delete;

  // Appends the triggers found in the event's samples to `found`, stopping once it holds
  // `limit` of them unless the setting's awgcontrol is set; `timestamp` stands in for samples
  // without one. Returns how many were found; the base finds none.
  virtual std::size_t search(const QVEvent& event, std::deque<TriggerTime>& found, std::size_t limit,
                             std::uint64_t timestamp);

  // The level and hysteresis of the level finder.
  double getLevel() const noexcept { return level; }
  double getHysteresis() const noexcept { return hysteresis; }
  std::uint64_t getIndex() const noexcept { return setting->getIndex(); }

  // Whether the sample at `ts` lies in the start-up window that a negative delay opens: the
  // pre-trigger time of the first frame must lie after the first sample. Decided once, at the
  // first sample; the window never reopens.
  bool isInitialGating(std::uint64_t ts);
  // Whether a crossing at `ts` may trigger: always before the first trigger, afterwards only
  // once the setting's hold-off count of crossings was refused and its hold-off time passed.
  bool isHoldOffFulfilled(std::uint64_t ts) const;
  // Watches the values for 0.1 s, then sets the level to the middle of their range and the
  // hysteresis to a tenth of it (a fifth on both edges); later values widen the range.
  void levelFinder(std::uint64_t ts, double value);
  // True once after the level finder produced levels while the setting's findlevel is set; the
  // finder then starts a new window.
  bool foundLevels();
  // Hands the low-pass values over to the module's chunk.
  void appendLowpass(qvDataChunk<CoreDouble>& chunk);

  // The sample value the setting's source selects; QVAPIException for a source that the
  // sample type does not have.
  double getDemodSampleValue(const QVDemodSample& sample) const;
  double getAuxInSampleValue(const QVAuxInSample& sample) const;
  double getImpedanceSampleValue(const QVImpedanceSample& sample) const;

protected:
  // Books a level crossing at `ts`: a trigger when the hold-off is fulfilled (true), otherwise
  // one more refused crossing.
  bool takeCrossing(std::uint64_t ts);

  bool triggered = false;
  std::uint64_t crossingCount = 0;  // crossings refused since the last trigger
  std::uint64_t lastTriggerTimestamp = 0;
  bool levelsFound = false;
  bool initialGating = true;
  bool firstSample = true;
  std::uint64_t gatingEnd = 0;  // the last gated time stamp
  double finderMin = 0.0;
  double finderMax = 0.0;
  double level = 0.0;
  double hysteresis = 0.0;
  std::uint64_t finderStart = 0;
  std::uint64_t finderWindow = 0;  // ticks
  std::uint64_t finderCount = 0;
  std::vector<CoreDouble> lowpass;  // (time stamp, filtered value) for the module
  double timeBase;                  // seconds per tick
  const TriggerSetting* setting;
};

namespace detail {
// Node-path classes, matched against whole paths regardless of letter case.
bool isDemodSignal(const std::string& path);
bool isAuxInSignal(const std::string& path);
bool isImpSignal(const std::string& path);
bool isCntSignal(const std::string& path);
bool isTriggerStreamsSignal(const std::string& path);
bool isPid(const std::string& path);
bool isBoxcar(const std::string& path);
}  // namespace detail

}  // namespace vornak
