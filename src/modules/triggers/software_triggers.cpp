#include "modules/triggers/software_triggers.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include <boost/math/constants/constants.hpp>

#include "logging/log_record.hpp"
#include "modules/triggers/hw_trigger.hpp"
#include "qvInterface/qvCore/nodes/CoreEvent.hpp"
#include "qvInterface/qvCore/nodes/Ticks.hpp"
#include "qvInterface/qvCore/nodes/value_type_table.hpp"

namespace vornak {

namespace {

constexpr double pi = boost::math::constants::pi<double>();

// How each sample kind delivers its time stamp, its analog value, its bit word and its trigger
// word. `each` calls f(timestamp, record) for every record, stopping when f returns false.
template <class T>
struct Samples;

template <class Record>
struct RecordSamples {
  template <class F>
  static void each(const QVEvent& event, std::uint64_t, F&& f) {
    if (event.count == 0 || !eventHolds(event, std::size_t{event.count} * sizeof(Record))) {
      return;
    }
    const auto* records = static_cast<const Record*>(event.records.untyped);
    for (std::uint32_t i = 0; i < event.count; ++i) {
      if (!f(records[i].timestamp, records[i])) {
        return;
      }
    }
  }
};

template <>
struct Samples<CoreDemodSample> : RecordSamples<QVDemodSample> {
  static double analog(const qvTrigger& t, const QVDemodSample& r) { return t.getDemodSampleValue(r); }
  static std::uint32_t bits(const QVDemodSample& r) { return r.dio; }
  static std::uint32_t word(const QVDemodSample& r) { return r.trigger; }
};

template <>
struct Samples<CoreAuxInSample> : RecordSamples<QVAuxInSample> {
  static double analog(const qvTrigger& t, const QVAuxInSample& r) { return t.getAuxInSampleValue(r); }
  static std::uint32_t word(const QVAuxInSample&) { return 0; }
};

template <>
struct Samples<CoreImpedanceSample> : RecordSamples<QVImpedanceSample> {
  static double analog(const qvTrigger& t, const QVImpedanceSample& r) { return t.getImpedanceSampleValue(r); }
  static std::uint32_t bits(const QVImpedanceSample& r) { return r.flags; }
  static std::uint32_t word(const QVImpedanceSample& r) { return r.trigger; }
};

template <>
struct Samples<CoreDioSample> : RecordSamples<QVDIOSample> {
  static std::uint32_t bits(const QVDIOSample& r) { return r.dio; }
  static std::uint32_t word(const QVDIOSample&) { return 0; }
};

template <>
struct Samples<CoreCounterSample> : RecordSamples<QVCntSample> {
  static std::uint32_t word(const QVCntSample& r) { return r.trigger; }
};

// Plain numbers: bare values take the caller's time stamp, the time-stamped forms their own.
template <class Value, class Stamped>
struct NumberSamples {
  struct Record {
    double value;
  };
  template <class F>
  static void each(const QVEvent& event, std::uint64_t now, F&& f) {
    if (event.count == 0) {
      return;
    }
    const bool stamped = event.valueType == QV_VALUE_TYPE_DOUBLE_DATA_TS || event.valueType == QV_VALUE_TYPE_INTEGER_DATA_TS;
    if (stamped) {
      if (!eventHolds(event, std::size_t{event.count} * sizeof(Stamped))) {
        return;
      }
      const auto* records = static_cast<const Stamped*>(event.records.untyped);
      for (std::uint32_t i = 0; i < event.count; ++i) {
        if (!f(records[i].timestamp, Record{static_cast<double>(records[i].value)})) {
          return;
        }
      }
      return;
    }
    if (!eventHolds(event, std::size_t{event.count} * sizeof(Value))) {
      return;
    }
    const auto* values = static_cast<const Value*>(event.records.untyped);
    for (std::uint32_t i = 0; i < event.count; ++i) {
      if (!f(now, Record{static_cast<double>(values[i])})) {
        return;
      }
    }
  }
  template <class R>
  static double analog(const qvTrigger&, const R& r) { return r.value; }
  template <class R>
  static std::uint32_t word(const R&) { return 0; }
};

template <>
struct Samples<double> : NumberSamples<double, QVDoubleDataTS> {};
template <>
struct Samples<long long> : NumberSamples<std::int64_t, QVIntegerDataTS> {};

bool limitReached(const TriggerSetting& setting, const std::deque<TriggerTime>& found, std::size_t maxTriggers) {
  return !setting.awgcontrol && found.size() >= maxTriggers;
}

// The scan of the filtered kinds: filter, keep low-pass points, feed the level finder or run
// the detection. The scan always covers the whole event.
template <class T, class Trigger, class Filter, class Lowpass>
std::size_t filteredScan(Trigger& trigger, Filter& filter, const TriggerSetting& setting, Lowpass& lowpass,
                         bool tracking, const QVEvent& event, std::deque<TriggerTime>& found,
                         std::size_t maxTriggers, std::uint64_t now) {
  std::size_t count = 0;
  Samples<T>::each(event, now, [&](std::uint64_t t, const auto& record) {
    const double x = Samples<T>::analog(trigger, record);
    if (!filter.apply(x, t)) {
      return true;
    }
    const double y = filter.y1();
    if (filter.decimationPhase() == 0) {
      lowpass.emplace_back(t, y);
    }
    if (setting.findlevel) {
      trigger.levelFinder(t, tracking ? x - y : y);
      return true;
    }
    if (trigger.search(t, tracking ? x : y) && !limitReached(setting, found, maxTriggers)) {
      found.push_back(TriggerTime{trigger.lastTriggerTime(), Samples<T>::word(record)});
      ++count;
    }
    return true;
  });
  return count;
}

}  // namespace

// ---- Filter ---------------------------------------------------------------------------------

void Filter2ndOrderButterworthLpIIR::design(double cutoff) {
  const double k = std::tan(pi * cutoff / 2.0);
  const double c = 2.0 / ((k / pi) * 2.0 * pi);
  const double c2 = c * c;
  const double g = c2 + std::sqrt(2.0) * c + 1.0;
  b0 = 1.0 / g;
  b1 = 2.0 / g;
  b2 = 1.0 / g;
  a0 = 1.0;
  a1 = 2.0 * (1.0 - c2) / g;
  a2 = (c2 - std::sqrt(2.0) * c + 1.0) / g;
}

template <class Filter>
bool FilterWrapper<Filter>::apply(double x, std::uint64_t t) {
  ++phase;
  if (phase >= decimation) {
    phase = 0;
  }
  if (bandwidth <= 0.0) {
    filter.bypass(x);
    sampleCount = 0;
    return true;
  }
  if (bandwidth != lastBandwidth) {
    sampleCount = 0;
    lastBandwidth = bandwidth;
  }
  const std::uint64_t step = t - lastTimestamp;
  lastTimestamp = t;
  const auto deviation = static_cast<std::int64_t>(spacing - step);
  if (deviation >= spacingTolerance || -deviation >= spacingTolerance) {
    spacing = step;
    sampleCount = 0;
    return false;
  }
  if (sampleCount == primeCount) {
    update();
    ++sampleCount;
    filter.prime(x);
    return false;
  }
  const bool valid = sampleCount > settleCount;
  if (!valid) {
    ++sampleCount;
  }
  filter.step(x);
  return valid;
}

template <class Filter>
void FilterWrapper<Filter>::update() {
  if (bandwidth <= 0.0) {
    decimation = 1;
    return;
  }
  double cutoff = bandwidth * (2.0 * static_cast<double>(spacing)) * timeBase;
  if (!(cutoff > 0.0) || !std::isfinite(cutoff)) {
    // Equal time stamps or a missing time base leave no usable cutoff: the filter keeps its
    // design and every output counts as a low-pass point.
    decimation = 1;
    if (!unusableCutoffLogged) {
      unusableCutoffLogged = true;
      logging::warning() << "Trigger low-pass: no usable cutoff for the sample spacing, keeping the previous filter.";
    }
    return;
  }
  if (cutoff >= 0.8) {
    logging::warning() << "Bandwidth should be smaller than the 0.8 * Nyquist frequency to avoid instabilities."
                          "Will clamp the value.";
    cutoff = 0.8;
  }
  // A vanishing cutoff would overflow the integer counts; they saturate instead.
  inverseCutoff = detail::ticksFromDouble(1.0 / cutoff);
  filter.design(cutoff);
  settleCount = std::max({primeCount, inverseCutoff, std::uint64_t{5}});
  decimation = detail::ticksFromDouble(0.25 / cutoff);
  if (decimation == 0) {
    decimation = 1;
  }
}

template class FilterWrapper<Filter2ndOrderButterworthLpIIR>;

// ---- Edge -----------------------------------------------------------------------------------

std::uint64_t CrossingState::crossingTime(std::uint64_t t, double d, bool interpolate) const {
  const double span = d - previousDelta;
  if (!interpolate || span == 0.0) {
    return t;
  }
  const double steps = static_cast<double>(t - previousTimestamp);
  const std::int64_t back = detail::signedTicksFromDouble(steps * previousDelta / span);
  return previousTimestamp - static_cast<std::uint64_t>(back);
}

std::optional<std::uint64_t> CrossingState::step(std::uint64_t t, double d, double value,
                                                 const TriggerSetting& setting, bool interpolate) {
  std::optional<std::uint64_t> crossing;
  if (d > 0.0 && !above) {
    if (hasPrevious && previousDelta <= 0.0 && armed && (setting.edge & 0x1) != 0) {
      crossing = crossingTime(t, d, interpolate);
    }
    if (d >= setting.hysteresisHigh) {
      armed = true;
      above = true;
    }
  } else if (d < 0.0 && above) {
    if (hasPrevious && previousDelta >= 0.0 && armed && (setting.edge & 0x2) != 0) {
      crossing = crossingTime(t, d, interpolate);
    }
    if (d <= setting.hysteresisLow) {
      armed = true;
      above = false;
    }
  } else if (!armed) {
    arm(d, setting);
  }
  store(t, d, value);
  return crossing;
}

template <class T, bool Tracking>
qvAnalogEdgeTriggerImpl<T, Tracking>::qvAnalogEdgeTriggerImpl(double timeBase, const TriggerSetting& setting)
    : qvTrigger(timeBase, setting), interpolate(setting.gridMode != 4), filter(timeBase, setting.bandwidth) {}

template <class T, bool Tracking>
std::size_t qvAnalogEdgeTriggerImpl<T, Tracking>::search(const QVEvent& event, std::deque<TriggerTime>& found,
                                                         std::size_t maxTriggers, std::uint64_t now) {
  return filteredScan<T>(*this, filter, *setting, lowpass, Tracking, event, found, maxTriggers, now);
}

template <class T, bool Tracking>
bool qvAnalogEdgeTriggerImpl<T, Tracking>::search(std::uint64_t t, double value) {
  if (isInitialGating(t)) {
    return false;
  }
  const double d = value - setting->level - (Tracking ? filter.y1() : 0.0);
  const auto crossing = state.step(t, d, value, *setting, interpolate);
  return crossing && takeCrossing(*crossing);
}

// ---- Pulse ----------------------------------------------------------------------------------

template <class T, bool Tracking>
qvPulseTriggerImpl<T, Tracking>::qvPulseTriggerImpl(double timeBase, const TriggerSetting& setting)
    : qvTrigger(timeBase, setting), interpolate(setting.gridMode != 4), filter(timeBase, setting.bandwidth) {}

template <class T, bool Tracking>
std::size_t qvPulseTriggerImpl<T, Tracking>::search(const QVEvent& event, std::deque<TriggerTime>& found,
                                                    std::size_t maxTriggers, std::uint64_t now) {
  return filteredScan<T>(*this, filter, *setting, lowpass, Tracking, event, found, maxTriggers, now);
}

template <class T, bool Tracking>
bool qvPulseTriggerImpl<T, Tracking>::search(std::uint64_t t, double value) {
  if (isInitialGating(t)) {
    return false;
  }
  const double d = value - setting->level - (Tracking ? filter.y1() : 0.0);
  const double width = static_cast<double>(t - pulseStart) * timeBase;
  const bool widthFits = setting->pulseMin < width && width <= setting->pulseMax;
  bool result = false;
  // An unarmed trigger has not seen where the pulse it starts in began: it takes its side
  // without a start, so that such a pulse counts as far too wide rather than as wide as the
  // part of it that was seen.
  if (!state.armed) {
    state.arm(d, *setting);
  } else if (d > 0.0 && !state.above) {
    if (state.hasPrevious && state.previousDelta <= 0.0 && (setting->edge & 0x2) != 0 && widthFits) {
      result = takeCrossing(state.crossingTime(t, d, interpolate));
    }
    if (d >= setting->hysteresisHigh) {
      pulseStart = t;
      state.above = true;
    }
  } else if (d < 0.0 && state.above) {
    if (state.hasPrevious && state.previousDelta >= 0.0 && (setting->edge & 0x1) != 0 && widthFits) {
      result = takeCrossing(state.crossingTime(t, d, interpolate));
    }
    if (d <= setting->hysteresisLow) {
      pulseStart = t;
      state.above = false;
    }
  }
  state.store(t, d, value);
  return result;
}

// ---- Discrete kinds -------------------------------------------------------------------------

namespace {

// The scan of the discrete kinds: no sample is looked at while the level finder is asked for
// (these kinds have no level), and a full list ends the scan.
template <class T, class Trigger, class Detect>
std::size_t discreteScan(Trigger& trigger, bool& levelsFound, const TriggerSetting& setting, const QVEvent& event,
                         std::deque<TriggerTime>& found, std::size_t maxTriggers, std::uint64_t now, Detect detect) {
  if (event.count == 0) {
    return 0;
  }
  if (setting.findlevel) {
    levelsFound = true;
    return 0;
  }
  std::size_t count = 0;
  Samples<T>::each(event, now, [&](std::uint64_t t, const auto& record) {
    if (detect(t, record)) {
      found.push_back(TriggerTime{t, Samples<T>::word(record)});
      ++count;
      if (limitReached(setting, found, maxTriggers)) {
        return false;
      }
    }
    return true;
  });
  return count;
}

}  // namespace

template <class T>
std::size_t qvChangeTrigger<T>::search(const QVEvent& event, std::deque<TriggerTime>& found, std::size_t maxTriggers,
                                       std::uint64_t now) {
  return discreteScan<T>(*this, levelsFound, *setting, event, found, maxTriggers, now,
                         [this](std::uint64_t t, const auto& record) {
                           return search(t, Samples<T>::analog(*this, record));
                         });
}

template <class T>
bool qvChangeTrigger<T>::search(std::uint64_t t, double value) {
  if (isInitialGating(t)) {
    return false;
  }
  bool result = false;
  if (hasPrevious) {
    const bool rise = value > previousValue && (setting->edge & 0x1) != 0;
    const bool fall = value < previousValue && (setting->edge & 0x2) != 0;
    if (rise || fall) {
      result = takeCrossing(t);
    }
  }
  hasPrevious = true;
  previousValue = value;
  previousTimestamp = t;
  return result;
}

template <class T>
std::size_t qvDigitalTrigger<T>::search(const QVEvent& event, std::deque<TriggerTime>& found, std::size_t maxTriggers,
                                        std::uint64_t now) {
  return discreteScan<T>(*this, levelsFound, *setting, event, found, maxTriggers, now,
                         [this](std::uint64_t t, const auto& record) { return this->search(t, Samples<T>::bits(record)); });
}

template <class T>
bool qvDigitalTrigger<T>::search(std::uint64_t t, std::uint32_t word) {
  if (isInitialGating(t)) {
    return false;
  }
  bool result = false;
  if (hasPrevious) {
    const std::uint32_t mask = setting->bitmask;
    const auto pattern = static_cast<std::uint32_t>(setting->bits) & mask;
    const std::uint32_t now = word & mask;
    const std::uint32_t before = previousWord & mask;
    if ((setting->edge & 0x1) != 0 && now == pattern && now != before) {
      result = takeCrossing(t);
    } else if ((setting->edge & 0x2) != 0 && now != pattern && before == pattern) {
      result = takeCrossing(t);
    }
  }
  hasPrevious = true;
  previousWord = word;
  previousTimestamp = t;
  return result;
}

template <class T>
std::size_t qvEventCountTrigger<T>::search(const QVEvent& event, std::deque<TriggerTime>& found,
                                           std::size_t maxTriggers, std::uint64_t now) {
  return discreteScan<T>(*this, levelsFound, *setting, event, found, maxTriggers, now,
                         [this](std::uint64_t t, const QVCntSample& record) { return search(t, record.counter); });
}

template <class T>
bool qvEventCountTrigger<T>::search(std::uint64_t t, std::int32_t counter) {
  if (isInitialGating(t)) {
    return false;
  }
  bool fires = false;
  switch (setting->eventcountMode) {
    case 0: fires = true; break;
    case 1: fires = hasPrevious && previousCounter < counter; break;
    default: break;
  }
  const bool result = fires && takeCrossing(t);
  hasPrevious = true;
  previousCounter = counter;
  previousTimestamp = t;
  return result;
}

// ---- Scope waves ----------------------------------------------------------------------------

qvAnalogEdgeTriggerImpl<CoreScopeWave, false>::qvAnalogEdgeTriggerImpl(double timeBase, const TriggerSetting& setting)
    : qvTrigger(timeBase, setting), interpolate(setting.gridMode != 4) {}

namespace {

// The first channel's samples of the scope record at the start of the event's records, read
// in their sample format and never beyond the event's data.
struct ScopeSamples {
  const std::uint8_t* data = nullptr;
  std::size_t count = 0;
  std::size_t stride = 1;  // elements from one sample of the channel to the next
  int format = 0;          // 0 int16, 1 int32, 2 float
  double dt = 0.0;

  double at(std::size_t i) const {
    const std::size_t index = i * stride;
    switch (format) {
      case 1: {
        std::int32_t v;
        std::memcpy(&v, data + index * sizeof v, sizeof v);
        return static_cast<double>(v);
      }
      case 2: {
        float v;
        std::memcpy(&v, data + index * sizeof v, sizeof v);
        return static_cast<double>(v);
      }
      default: {
        std::int16_t v;
        std::memcpy(&v, data + index * sizeof v, sizeof v);
        return static_cast<double>(v);
      }
    }
  }
};

bool readScope(const QVEvent& event, ScopeSamples& out) {
  const std::size_t available = bytesFromRecords(event);
  const auto* base = static_cast<const std::uint8_t*>(event.records.untyped);
  if (event.valueType == QV_VALUE_TYPE_SCOPE_WAVE_OLD) {
    constexpr std::size_t head = offsetof(ScopeWave, data);
    if (available < head) {
      return false;
    }
    const auto& wave = *event.records.scopeWaveOld;
    out.data = base + head;
    out.dt = wave.dt;
    out.format = 0;
    out.stride = 1;
    out.count = std::min<std::size_t>(wave.samplecount, (available - head) / sizeof(std::int16_t));
    return true;
  }
  const std::size_t head =
      event.valueType == QV_VALUE_TYPE_SCOPE_WAVE_EX ? offsetof(QVScopeWaveEx, data) : offsetof(QVScopeWave, data);
  if (available < head) {
    return false;
  }
  const auto& wave = *event.records.scopeWave;  // the first 88 bytes are shared by both forms
  const int format = wave.sampleformat & 0x3;
  if (format > 2) {
    logging::warning() << "Scope trigger: sample format " << unsigned{wave.sampleformat} << " is not supported.";
    return false;
  }
  std::size_t channels = 0;
  for (auto enabled : wave.channelenable) {
    channels += enabled != 0 ? 1 : 0;
  }
  const bool interleaved = (wave.sampleformat & 0x4) != 0;
  out.format = format;
  out.stride = interleaved && channels > 1 ? channels : 1;
  out.dt = wave.dt;
  out.data = base + head;
  const std::size_t element = format == 0 ? 2 : 4;
  const std::size_t room = (available - head) / element;
  const std::size_t wanted = wave.samplecount == 0 ? 0 : (std::size_t{wave.samplecount} - 1) * out.stride + 1;
  out.count = wanted <= room ? wave.samplecount : (room + out.stride - 1) / out.stride;
  return true;
}

}  // namespace

std::size_t qvAnalogEdgeTriggerImpl<CoreScopeWave, false>::search(const QVEvent& event, std::deque<TriggerTime>& found,
                                                                  std::size_t maxTriggers, std::uint64_t) {
  // An event carries one wave record, as the scope nodes read it.
  ScopeSamples samples;
  if (event.count == 0 || !readScope(event, samples) || samples.count == 0) {
    return 0;
  }
  const std::uint64_t step = timeBase > 0.0 ? detail::ticksFromDouble(samples.dt / timeBase) : 0;
  std::size_t count = 0;
  for (std::size_t j = 0; j < samples.count; ++j) {
    const std::uint64_t t = j * step;
    const double value = samples.at(j);
    if (setting->findlevel) {
      levelFinder(t, value);
      continue;
    }
    if (search(t, value)) {
      found.push_back(TriggerTime{lastTriggerTimestamp, 0});
      ++count;
      if (limitReached(*setting, found, maxTriggers)) {
        break;
      }
    }
  }
  return count;
}

bool qvAnalogEdgeTriggerImpl<CoreScopeWave, false>::search(std::uint64_t t, double value) {
  if (isInitialGating(t)) {
    return false;
  }
  const double d = value - setting->level;
  const auto crossing = state.step(t, d, value, *setting, interpolate);
  return crossing && takeCrossing(*crossing);
}

// ---- Instances and the table ----------------------------------------------------------------

template class qvAnalogEdgeTriggerImpl<double, false>;
template class qvAnalogEdgeTriggerImpl<long long, false>;
template class qvAnalogEdgeTriggerImpl<CoreDemodSample, false>;
template class qvAnalogEdgeTriggerImpl<CoreAuxInSample, false>;
template class qvAnalogEdgeTriggerImpl<CoreImpedanceSample, false>;
template class qvAnalogEdgeTriggerImpl<CoreDemodSample, true>;
template class qvAnalogEdgeTriggerImpl<CoreAuxInSample, true>;
template class qvAnalogEdgeTriggerImpl<CoreImpedanceSample, true>;
template class qvPulseTriggerImpl<CoreDemodSample, false>;
template class qvPulseTriggerImpl<CoreAuxInSample, false>;
template class qvPulseTriggerImpl<CoreImpedanceSample, false>;
template class qvPulseTriggerImpl<CoreDemodSample, true>;
template class qvPulseTriggerImpl<CoreAuxInSample, true>;
template class qvPulseTriggerImpl<CoreImpedanceSample, true>;
template class qvChangeTrigger<double>;
template class qvChangeTrigger<long long>;
template class qvDigitalTrigger<CoreDemodSample>;
template class qvDigitalTrigger<CoreDioSample>;
template class qvDigitalTrigger<CoreImpedanceSample>;
template class qvEventCountTrigger<CoreCounterSample>;

namespace {

template <class Trigger>
std::shared_ptr<qvTrigger> makeTrigger(double timeBase, const TriggerSetting& setting) {
  return std::make_shared<Trigger>(timeBase, setting);
}

// The kinds every sample type with an analog value, a bit word and a trigger word offers.
template <class T>
std::shared_ptr<qvTrigger> makeForSamples(std::uint64_t type, double timeBase, const TriggerSetting& setting) {
  switch (type) {
    case 1: return makeTrigger<qvAnalogTrigger<T>>(timeBase, setting);
    case 2: return makeTrigger<qvDigitalTrigger<T>>(timeBase, setting);
    case 3: return makeTrigger<qvPulseTrigger<T>>(timeBase, setting);
    case 4: return makeTrigger<qvTrackingEdgeTrigger<T>>(timeBase, setting);
    case 6: return makeTrigger<qvHWTrigger<T>>(timeBase, setting);
    case 7: return makeTrigger<qvTrackingPulseTrigger<T>>(timeBase, setting);
    default: return nullptr;
  }
}

}  // namespace

namespace {

// The trigger of kind `type` that reads values of the node type T; null where the pair has none.
template <class T>
std::shared_ptr<qvTrigger> makeForNodeType(std::uint64_t type, double timeBase, const TriggerSetting& setting) {
  if constexpr (std::is_same_v<T, CoreDouble> || std::is_same_v<T, CoreInteger>) {
    using Value = std::conditional_t<std::is_same_v<T, CoreDouble>, double, long long>;
    if (type == 1) return makeTrigger<qvAnalogTrigger<Value>>(timeBase, setting);
    if (type == 5) return makeTrigger<qvChangeTrigger<Value>>(timeBase, setting);
    return nullptr;
  } else if constexpr (std::is_same_v<T, CoreDemodSample> || std::is_same_v<T, CoreImpedanceSample>) {
    return makeForSamples<T>(type, timeBase, setting);
  } else if constexpr (std::is_same_v<T, CoreScopeWave> || std::is_same_v<T, CorePwaWave>) {
    return type == 1 ? makeTrigger<qvAnalogTrigger<T>>(timeBase, setting) : nullptr;
  } else if constexpr (std::is_same_v<T, CoreAuxInSample>) {
    switch (type) {
      case 1: return makeTrigger<qvAnalogTrigger<T>>(timeBase, setting);
      case 3: return makeTrigger<qvPulseTrigger<T>>(timeBase, setting);
      case 4: return makeTrigger<qvTrackingEdgeTrigger<T>>(timeBase, setting);
      case 7: return makeTrigger<qvTrackingPulseTrigger<T>>(timeBase, setting);
      default: return nullptr;
    }
  } else if constexpr (std::is_same_v<T, CoreDioSample>) {
    return type == 2 ? makeTrigger<qvDigitalTrigger<T>>(timeBase, setting) : nullptr;
  } else if constexpr (std::is_same_v<T, CoreCounterSample>) {
    if (type == 6) return makeTrigger<qvHWTrigger<T>>(timeBase, setting);
    if (type == 8) return makeTrigger<qvEventCountTrigger<T>>(timeBase, setting);
    return nullptr;
  } else {
    return nullptr;
  }
}

}  // namespace

std::shared_ptr<qvTrigger> makeSoftwareTrigger(std::uint32_t valueType, std::uint64_t type, double timeBase,
                                               const TriggerSetting& setting) {
  return visitValueType(valueType,
                        [&]<class Row>() { return makeForNodeType<typename Row::node>(type, timeBase, setting); })
      .value_or(nullptr);
}

}  // namespace vornak
