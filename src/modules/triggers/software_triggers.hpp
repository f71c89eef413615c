#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <deque>
#include <memory>

#include "qvInterface/qvCore/grids/CoreTrigger.hpp"
#include "qvInterface/qvCore/nodes/CoreTypes.hpp"
#include "qvInterface/qvCore/waves/CoreScopeWave.hpp"

namespace vornak {

// Second-order Butterworth low-pass in direct form I, designed by the bilinear transform with
// a pre-warped cutoff.
struct Filter2ndOrderButterworthLpIIR {
  double b0 = 0.0, b1 = 0.0, b2 = 0.0, a0 = 0.0, a1 = 0.0, a2 = 0.0;
  double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

  // `cutoff`: the cutoff as a fraction of the Nyquist frequency, in (0, 1).
  void design(double cutoff);
  double step(double x) {
    const double y = (b1 * x1 + b0 * x) + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
  // Starts the history as if the input had always been `x`: the filter's steady state. (Keeping
  // an older output as y2 would give it a slope it never had, and a low cutoff would ring for
  // thousands of samples.)
  void prime(double x) { x2 = x1 = y2 = y1 = x; }
  void bypass(double x) {
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = x;
  }
};

// Runs the trigger input of a software trigger through a low-pass whose cutoff is a bandwidth
// in Hz read at every sample. The filter is designed for the time-stamp step of the stream it
// sees: a change of the step or of the bandwidth restarts it, and its outputs are valid once it
// has settled again. A bandwidth of 0 or below passes the input through.
template <class Filter>
class FilterWrapper {
public:
  FilterWrapper(double timeBase, const double& bandwidth) : timeBase(timeBase), bandwidth(bandwidth) {}

  // Filters one sample; whether the output (y1()) is valid.
  bool apply(double x, std::uint64_t t);
  // Designs the filter for the current bandwidth and step.
  void update();

  double y1() const noexcept { return filter.y1; }
  const Filter& coefficients() const noexcept { return filter; }
  std::uint64_t decimationPhase() const noexcept { return phase; }
  std::uint64_t getDecimation() const noexcept { return decimation; }

private:
  Filter filter;
  double timeBase;
  std::uint64_t primeCount = 3;
  std::uint64_t settleCount = 3;
  std::uint64_t sampleCount = 0;
  std::uint64_t lastTimestamp = 0;
  std::uint64_t spacing = 1;
  std::int64_t spacingTolerance = 16;
  double lastBandwidth = 0.0;
  std::uint64_t decimation = 1;
  std::uint64_t phase = 0;
  std::uint64_t inverseCutoff = 0;
  bool unusableCutoffLogged = false;
  const double& bandwidth;
};

extern template class FilterWrapper<Filter2ndOrderButterworthLpIIR>;

// The level crossing shared by the edge, pulse and tracking kinds: a three-state variable
// (unarmed, below, above) and the previous sample.
struct CrossingState {
  bool hasPrevious = false;
  double previousDelta = 0.0;
  double previousValue = 0.0;
  std::uint64_t previousTimestamp = 0;
  bool armed = false;
  bool above = false;

  // The time at which the input crossed the level between the previous sample and the one at
  // `t` with distance `d` from the level; `t` itself without interpolation.
  std::uint64_t crossingTime(std::uint64_t t, double d, bool interpolate) const;
  // Takes the sample `value` at `t`, at distance `d` from the level: gives the crossing time
  // when it crossed the level on an edge the setting enables (bit 0 rising, bit 1 falling) and
  // the state was armed, and re-arms at the setting's hysteresis.
  std::optional<std::uint64_t> step(std::uint64_t t, double d, double value, const TriggerSetting& setting,
                                    bool interpolate);
  // An unarmed state arms on the side of the level that `d` lies beyond the hysteresis on.
  void arm(double d, const TriggerSetting& setting) {
    if (d <= setting.hysteresisLow) {
      armed = true;
      above = false;
    } else if (d >= setting.hysteresisHigh) {
      armed = true;
      above = true;
    }
  }
  void store(std::uint64_t t, double d, double value) {
    hasPrevious = true;
    previousDelta = d;
    previousValue = value;
    previousTimestamp = t;
  }
};

// Triggers when the (low-pass filtered) input crosses the level in an enabled direction; the
// hysteresis re-arms the trigger. `Tracking` measures the input against its own low-pass
// instead, so that slow drifts do not trigger.
template <class T, bool Tracking = false>
class qvAnalogEdgeTriggerImpl : public qvTrigger {
public:
  qvAnalogEdgeTriggerImpl(double timeBase, const TriggerSetting& setting);
  std::size_t search(const QVEvent& event, std::deque<TriggerTime>& found, std::size_t maxTriggers,
                     std::uint64_t now) override;
  // One sample of the detection; true when it completes an accepted trigger (lastTriggerTime()).
  bool search(std::uint64_t timestamp, double value);
  std::uint64_t lastTriggerTime() const noexcept { return lastTriggerTimestamp; }
  const FilterWrapper<Filter2ndOrderButterworthLpIIR>& lowpassFilter() const noexcept { return filter; }

private:
  CrossingState state;
  bool interpolate;
  FilterWrapper<Filter2ndOrderButterworthLpIIR> filter;
};

template <class T>
using qvAnalogTrigger = qvAnalogEdgeTriggerImpl<T, false>;
template <class T>
using qvTrackingEdgeTrigger = qvAnalogEdgeTriggerImpl<T, true>;

// Triggers at the end of a pulse (above the level for edge bit 0, below it for bit 1) whose
// width lies in (pulse/min, pulse/max].
template <class T, bool Tracking = false>
class qvPulseTriggerImpl : public qvTrigger {
public:
  qvPulseTriggerImpl(double timeBase, const TriggerSetting& setting);
  std::size_t search(const QVEvent& event, std::deque<TriggerTime>& found, std::size_t maxTriggers,
                     std::uint64_t now) override;
  bool search(std::uint64_t timestamp, double value);
  std::uint64_t lastTriggerTime() const noexcept { return lastTriggerTimestamp; }

private:
  CrossingState state;
  std::uint64_t pulseStart = 0;
  bool interpolate;
  FilterWrapper<Filter2ndOrderButterworthLpIIR> filter;
};

template <class T>
using qvPulseTrigger = qvPulseTriggerImpl<T, false>;
template <class T>
using qvTrackingPulseTrigger = qvPulseTriggerImpl<T, true>;

// Triggers on every rise (edge bit 0) or fall (bit 1) of the value from one sample to the next.
template <class T>
class qvChangeTrigger : public qvTrigger {
public:
  using qvTrigger::qvTrigger;
  std::size_t search(const QVEvent& event, std::deque<TriggerTime>& found, std::size_t maxTriggers,
                     std::uint64_t now) override;
  bool search(std::uint64_t timestamp, double value);

private:
  bool hasPrevious = false;
  double previousValue = 0.0;
  std::uint64_t previousTimestamp = 0;
};

// Triggers when the masked bit word enters (edge bit 0) or leaves (bit 1) the pattern `bits`.
template <class T>
class qvDigitalTrigger : public qvTrigger {
public:
  using qvTrigger::qvTrigger;
  std::size_t search(const QVEvent& event, std::deque<TriggerTime>& found, std::size_t maxTriggers,
                     std::uint64_t now) override;
  bool search(std::uint64_t timestamp, std::uint32_t word);

private:
  bool hasPrevious = false;
  std::uint32_t previousWord = 0;
  std::uint64_t previousTimestamp = 0;
};

// Triggers on counter samples: every sample (eventcount/mode 0) or every sample whose counter
// grew (mode 1); other modes never trigger.
template <class T>
class qvEventCountTrigger : public qvTrigger {
public:
  using qvTrigger::qvTrigger;
  std::size_t search(const QVEvent& event, std::deque<TriggerTime>& found, std::size_t maxTriggers,
                     std::uint64_t now) override;
  bool search(std::uint64_t timestamp, std::int32_t counter);

private:
  bool hasPrevious = false;
  std::int32_t previousCounter = 0;
  std::uint64_t previousTimestamp = 0;
};

// The edge trigger of scope waves: each wave is scanned from its own start, unfiltered.
template <>
class qvAnalogEdgeTriggerImpl<CoreScopeWave, false> : public qvTrigger {
public:
  qvAnalogEdgeTriggerImpl(double timeBase, const TriggerSetting& setting);
  std::size_t search(const QVEvent& event, std::deque<TriggerTime>& found, std::size_t maxTriggers,
                     std::uint64_t now) override;
  bool search(std::uint64_t timestamp, double value);

private:
  CrossingState state;
  bool interpolate;
};

// Pulse-width waves carry nothing an edge trigger could watch.
template <>
class qvAnalogEdgeTriggerImpl<CorePwaWave, false> : public qvTrigger {
public:
  using qvTrigger::qvTrigger;
  std::size_t search(const QVEvent&, std::deque<TriggerTime>&, std::size_t, std::uint64_t) override { return 0; }
};

// The trigger class of the software trigger table for events of `valueType` and the trigger
// `type` of the setting; null for a pair the table does not list (such sources never trigger).
std::shared_ptr<qvTrigger> makeSoftwareTrigger(std::uint32_t valueType, std::uint64_t type, double timeBase,
                                               const TriggerSetting& setting);

}  // namespace vornak
