/*
 * Turns a node path and signal name into the numbers a software trigger works with, and keeps the
 * state that the trigger kinds share. signalIndexFromNode yields either a sample field index, in
 * the numbering by which the sample value getters read the setting's source, or the hardware
 * marker, for which hwTriggerIndexFromNode supplies the bit mask. The gating, the hold-off and the
 * level finder carry state from one sample to the next, so samples are expected in time order.
 */
#include "qvInterface/qvCore/grids/CoreTrigger.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include <boost/regex.hpp>

#include "foundation/Exception.hpp"
#include "foundation/never_destroyed.hpp"
#include "qvInterface/qvCore/nodes/CoreEvent.hpp"
#include "qvInterface/qvCore/nodes/Ticks.hpp"

namespace vornak {
namespace detail {
// Each pattern is compiled once, on first use.
#define VORNAK_PATH_CLASS(name, pattern)                                   \
  bool name(const std::string& path) {                                     \
    static const auto& expression = neverDestroyed<boost::regex>(pattern, boost::regex::icase); \
    return boost::regex_match(path, expression);                           \
  }
VORNAK_PATH_CLASS(isDemodSignal, "/dev[0-9]+/demods/[0-9]+/sample")
VORNAK_PATH_CLASS(isAuxInSignal, "/dev[0-9]+/auxins/[0-9]+/sample")
VORNAK_PATH_CLASS(isImpSignal, "/dev[0-9]+/imps/[0-9]+/sample")
VORNAK_PATH_CLASS(isCntSignal, "/dev[0-9]+/cnts/[0-9]+/sample")
VORNAK_PATH_CLASS(isTriggerStreamsSignal, "/dev[0-9]+/triggers/streams/[0-9]+/sample")
VORNAK_PATH_CLASS(isPid, "/dev[0-9]+/pids/[0-9]+/stream/(error|shift|value)")
VORNAK_PATH_CLASS(isBoxcar, "/dev[0-9]+/boxcars/[0-9]+/sample")
#undef VORNAK_PATH_CLASS

}  // namespace detail

namespace {

using Table = std::initializer_list<std::pair<std::string_view, std::uint32_t>>;

// Compares exactly, so callers pass the name in lower case. The table's backing array lives only
// for the call, which is why the value is returned by copy.
std::optional<std::uint32_t> lookupTrigger(Table table, const std::string& name) {
  for (const auto& [key, value] : table) {
    if (key == name) {
      return value;
    }
  }
  return std::nullopt;
}

bool startsWith(const std::string& name, std::string_view prefix) { return name.starts_with(prefix); }

// "<prefix>1" ... "<prefix>n" give bits `first`, `first` << 1, ...
std::optional<std::uint32_t> numbered(const std::string& name, std::string_view prefix, int n,
                                      std::uint32_t first) {
  // Exactly one character may follow the prefix, so "trigin12" is refused and n can be at most 9.
  if (!name.starts_with(prefix) || name.size() != prefix.size() + 1) {
    return std::nullopt;
  }
  // A character that is no digit falls outside 1 to n and is refused below.
  const int number = name.back() - '0';
  if (number < 1 || number > n) {
    return std::nullopt;
  }
  // For example "trigawgtrig3" with first 0x400 gives 0x400 << 2 = 0x1000.
  return first << (number - 1);
}

}  // namespace

std::uint32_t signalIndexFromNode(const PathSignalPair& pair) {
  const std::string path = detail::asciiToLower(pair.path);
  const std::string name = detail::asciiToLower(pair.signal);
  std::optional<std::uint32_t> index;
  if (detail::isDemodSignal(path) || detail::isImpSignal(path)) {
    index = lookupTrigger({{"x", 0}, {"realz", 0}, {"y", 1}, {"imagz", 1}, {"r", 2}, {"absz", 2},
                    {"theta", 3}, {"angle", 3}, {"phasez", 3}, {"phase", 5}, {"auxin0", 6},
                    {"param0", 6}, {"auxin1", 7}, {"param1", 7}, {"dio", 8}},
                   name);
    // A prefix suffices here, so "freq" and "frequency" both give 4. For "trig" names the rest is
    // judged by hwTriggerIndexFromNode.
    if (!index && startsWith(name, "freq")) {
      index = 4;
    } else if (!index && startsWith(name, "trig")) {
      index = kHwTriggerSignalIndex;
    }
  } else if (detail::isAuxInSignal(path)) {
    index = lookupTrigger({{"auxin0", 6}, {"auxin1", 7}}, name);
  } else if (detail::isCntSignal(path)) {
    index = lookupTrigger({{"value", 9}}, name);
    if (!index && startsWith(name, "trig")) {
      index = kHwTriggerSignalIndex;
    }
  } else if (detail::isTriggerStreamsSignal(path)) {
    // The signal name is not looked at here; hwTriggerIndexFromNode refuses unknown ones.
    index = kHwTriggerSignalIndex;
  }
  // Tests for presence, not value: index 0 is a valid result ("x").
  if (!index) {
    QV_THROW(QVAPIException("Illegal source path/signal for trigger: " + pair.getPathSignal() + "."));
  }
  return *index;
}

std::uint32_t hwTriggerIndexFromNode(const PathSignalPair& pair) {
  const std::string path = detail::asciiToLower(pair.path);
  const std::string name = detail::asciiToLower(pair.signal);
  std::optional<std::uint32_t> mask;
  if (detail::isDemodSignal(path) || detail::isImpSignal(path)) {
    // Several names share a bit, and the bits do not follow the input numbers: input 3 is 0x1
    // while input 1 is 0x4.
    mask = lookupTrigger({{"trigin3", 0x1}, {"trigdio0", 0x1}, {"trigin4", 0x2}, {"trigdio1", 0x2},
                   {"trigin1", 0x4}, {"trigin2", 0x8}, {"trigout3", 0x10}, {"trigout4", 0x20},
                   {"trigout1", 0x40}, {"trigout2", 0x80}, {"trigdemod4phase", 0x100},
                   {"trigdemod1phase", 0x100}, {"trigdemod8phase", 0x200}, {"trigdemod2phase", 0x200}},
                  name);
    if (!mask) {
      // Gives 0x400 to 0x2000; the markers below continue with 0x4000 to 0x20000.
      mask = numbered(name, "trigawgtrig", 4, 0x400);
    }
    if (!mask) {
      mask = numbered(name, "trigawgmarker", 4, 0x4000);
    }
  } else if (detail::isCntSignal(path)) {
    mask = lookupTrigger({{"trigin3", 0x1}, {"trigin4", 0x2}, {"trigin1", 0x4}, {"trigin2", 0x8}}, name);
    if (!mask) {
      mask = numbered(name, "trigawgtrig", 4, 0x400);
    }
    if (!mask) {
      mask = numbered(name, "triginhd", 8, 0x1);
    }
  } else if (detail::isTriggerStreamsSignal(path)) {
    // Here the bits follow the numbers, so "trigin3" is 0x4, not 0x1 as on a demodulator path. All
    // three name families start at 0x1, so the mask has a meaning only together with its path and
    // name.
    mask = numbered(name, "trigin", 8, 0x1);
    if (!mask) {
      mask = numbered(name, "trigawgtrig", 4, 0x1);
    }
    if (!mask) {
      mask = numbered(name, "trigmiss", 8, 0x1);
    }
  }
  if (!mask) {
    QV_THROW(QVAPIException("Illegal source path/signal for HW trigger: " + pair.getPathSignal() + "."));
  }
  return *mask;
}

// ---- the software-trigger base ------------------------------------------------------------

std::size_t qvTrigger::search(const QVEvent&, std::deque<TriggerTime>&, std::size_t, std::uint64_t) { return 0; }

bool qvTrigger::isInitialGating(std::uint64_t ts) {
  if (!initialGating) {
    return false;
  }
  if (firstSample) {
    firstSample = false;
    if (setting->delay < 0.0) {
      // With a delay of -0.001 s and a tick of 1 microsecond the window ends about 1000 ticks
      // after the first sample.
      gatingEnd = ts + detail::ticksFromDouble(-setting->delay / timeBase);
      return true;
    }
    initialGating = false;
    return false;
  }
  // The signed difference keeps the comparison right when the time stamp wraps around. The sample
  // at gatingEnd itself is still gated.
  if (static_cast<std::int64_t>(ts - gatingEnd) <= 0) {
    return true;
  }
  initialGating = false;
  return false;
}

bool qvTrigger::isHoldOffFulfilled(std::uint64_t ts) const {
  if (!triggered) {
    return true;
  }
  // With a hold-off count of 2, the first two crossings after a trigger are refused and the third
  // may trigger if the time has passed too.
  if (crossingCount < setting->holdoffCount) {
    return false;
  }
  // Strictly greater: a crossing exactly at the end of the hold-off time is still refused.
  return ts - lastTriggerTimestamp > detail::ticksFromDouble(setting->holdoffTime / timeBase);
}

bool qvTrigger::takeCrossing(std::uint64_t ts) {
  if (!isHoldOffFulfilled(ts)) {
    // Crossings refused for the hold-off time count here as well.
    ++crossingCount;
    return false;
  }
  triggered = true;
  crossingCount = 0;
  lastTriggerTimestamp = ts;
  return true;
}

void qvTrigger::levelFinder(std::uint64_t ts, double value) {
  // The first value only seeds the range and the window start, so levels need at least one more
  // sample.
  if (finderCount == 0) {
    finderMin = finderMax = value;
    finderStart = ts;
    finderWindow = detail::ticksFromDouble(0.1 / timeBase);
    finderCount = 1;
    return;
  }
  finderMin = std::min(finderMin, value);
  finderMax = std::max(finderMax, value);
  if (ts - finderStart > finderWindow) {
    const bool oneEdge = setting->edge == 1 || setting->edge == 2;
    // For values from 2.0 to 4.0 the hysteresis is 0.2 on one edge or 0.4 otherwise, and the level
    // is 3.0.
    hysteresis = (finderMax - finderMin) * (oneEdge ? 0.1 : 0.2);
    // The tracking kinds trigger relative to their low-pass, so their level is 0.
    const bool tracking = setting->type == 4 || setting->type == 7;
    level = tracking ? 0.0 : (finderMin + finderMax) * 0.5;
    // The window stays open until foundLevels is called, so until then each further value
    // recomputes the levels.
    levelsFound = true;
  }
  ++finderCount;
}

bool qvTrigger::foundLevels() {
  if (!setting->findlevel || !levelsFound) {
    return false;
  }
  levelsFound = false;
  // A zero count makes the next levelFinder call seed a new range; level and hysteresis keep their
  // last values for the getters.
  finderCount = 0;
  return true;
}

void qvTrigger::appendLowpass(qvDataChunk<CoreDouble>& chunk) {
  for (const CoreDouble& value : lowpass) {
    chunk.push_back(value);
  }
  // Emptied so that the next call hands over only newer values.
  lowpass.clear();
}

double qvTrigger::getDemodSampleValue(const QVDemodSample& sample) const {
  // The DIO word is read directly, as it is not among the fields passed to the common selection
  // below.
  if (setting->source == 8) {
    return static_cast<double>(sample.dio);
  }
  const auto value = detail::demodStyleSignal(static_cast<std::size_t>(setting->source), sample.x, sample.y,
                                              sample.frequency, sample.phase, sample.auxin0, sample.auxin1);
  if (!value) {
    QV_THROW(QVAPIException("Illegal source for demodulator trigger."));
  }
  return *value;
}

double qvTrigger::getAuxInSampleValue(const QVAuxInSample& sample) const {
  // Keeps the indices that "auxin0" and "auxin1" have in signalIndexFromNode.
  switch (setting->source) {
    case 6: return sample.ch0;
    case 7: return sample.ch1;
    default: QV_THROW(QVAPIException("Illegal source for auxin trigger."));
  }
}

double qvTrigger::getImpedanceSampleValue(const QVImpedanceSample& sample) const {
  // param0 and param1 take the places of the auxiliary inputs, matching their shared indices 6 and
  // 7.
  const auto value = detail::demodStyleSignal(static_cast<std::size_t>(setting->source), sample.realz,
                                              sample.imagz, sample.frequency, sample.phase,
                                              sample.param0, sample.param1);
  if (!value) {
    QV_THROW(QVAPIException("Illegal source for impedance trigger."));
  }
  return *value;
}

}  // namespace vornak
