// The general sweeper's writes to all devices, the detection of a grid value's switch in the
// data, the AWG's step marks and the one-shot auto-ranging of impedance inputs.

#include <algorithm>
#include <cmath>

#include <boost/algorithm/string/predicate.hpp>

#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "modules/sweeper/general_sweeper.hpp"
#include "modules/sweeper/general_sweeper_paths.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"

namespace vornak::detail {

using sweeper::DeviceProp;
using sweeper::demodAt;
using sweeper::impAt;
using namespace sweeper::states;

namespace {

// Compared with event.valueType; it selects records.cntSample as the member to read.
constexpr std::uint32_t counterSamples = 46;
// Selects records.doubleDataTS, the values of a subscribed node with their timestamps.
constexpr std::uint32_t stampedDoubles = 32;

}  // namespace

// The path is relative to the device and has no leading slash; this and the helpers below put
// "/device/" in front of it.
void GeneralSweeper::setDoubleAllDevices(const std::string& path, double value) {
  for (const auto& device : devices_) {
    session().setDouble(NodePath("/" + device.name + "/" + path), value);
  }
}

void GeneralSweeper::syncSetDoubleAllDevices(const std::string& path, double value) {
  for (const auto& device : devices_) {
    const NodePath node("/" + device.name + "/" + path);
    // A KT5 does not go through syncSetDouble. The set is followed by an echo and a read of the
    // node, in that order, before the next device is written.
    if (device.isKt5) {
      session().setDouble(node, value);
      session().echoDevice(device.name);
      session().getAsEvent(node);
    } else {
      session().syncSetDouble(node, value);
    }
  }
}

void GeneralSweeper::asyncSetDoubleAllDevices(const std::string& path, double value) {
  for (const auto& device : devices_) {
    session().asyncSetDouble(NodePath("/" + device.name + "/" + path), value);
  }
}

void GeneralSweeper::setIntAllDevices(const std::string& path, long long value) {
  for (const auto& device : devices_) {
    session().setInt(NodePath("/" + device.name + "/" + path), value);
  }
}

void GeneralSweeper::asyncSetIntAllDevices(const std::string& path, long long value) {
  for (const auto& device : devices_) {
    session().asyncSetInt(NodePath("/" + device.name + "/" + path), value);
  }
}

// Looks in the current poll event for the moment the device took over the target value. When it is
// found on all devices concerned, the switch and settled times of the current point are stored and
// averaging begins. It returns true only in that case.
bool GeneralSweeper::checkFrequencyChange(double target, std::uint64_t channel, DeviceProp& device) {
  const QVEvent& event = pollEvent_.buffer();
  const std::size_t n = event.count;
  // An empty event has no last sample, and n - 1 would wrap round.
  if (n == 0) {
    return false;
  }
  // The first value within tolerance of the expected one, when the last value is.
  auto find = [&](auto frequencyOf, auto timestampOf, double expected, double tolerance) {
    // Testing the last value first rejects a block that merely touches the target and leaves it
    // again. With target 1000, the values 900, 1000, 1000 give the timestamp of the second, while
    // 1000, 1000, 900 give none. The negation also rejects NaN.
    if (!(std::fabs(expected - frequencyOf(n - 1)) < tolerance)) {
      return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (std::fabs(expected - frequencyOf(i)) < tolerance) {
        device.frequencyChangeTimestamp = timestampOf(i);
        return true;
      }
    }
    return false;
  };
  bool seen = false;
  const std::string context = event.path;
  if (event.valueType == demodSamples || event.valueType == impedanceSamples) {
    // An impedance sample does not name its demodulator, so the unit's current demodulator stands
    // in for it.
    const std::uint64_t demodIndex =
        event.valueType == demodSamples ? channel : impAt(device, channel, context).currentDemod;
    const auto& demod = demodAt(device, demodIndex, context);
    // A demodulator on another oscillator does not follow the sweep, so its frequency says nothing
    // about the switch.
    if (!demod.active) {
      return false;
    }
    // Samples report the demodulation frequency, which is the oscillator's times the harmonic. For
    // 1000 Hz at harmonic 3 the match is against 3000 Hz, with the tolerance widened by the same
    // factor.
    const double h = static_cast<double>(demod.harmonic);
    if (event.valueType == demodSamples) {
      seen = find([&](std::size_t i) { return event.records.demodSample[i].frequency; },
                  [&](std::size_t i) { return event.records.demodSample[i].timestamp; }, target * h,
                  h * device.frequencyResolution);
    } else {
      seen = find([&](std::size_t i) { return event.records.impedanceSample[i].frequency; },
                  [&](std::size_t i) { return event.records.impedanceSample[i].timestamp; }, target * h,
                  h * device.frequencyResolution);
    }
  } else if (event.valueType == stampedDoubles) {
    // Other subscribed double nodes arrive with the same type, so the path must be that of the
    // swept node; letter case may differ.
    if (!boost::algorithm::iequals(context, device.gridPath)) {
      return false;
    }
    logging::debug() << "Frequency value " << context << ": " << event.records.doubleDataTS[n - 1].value;
    seen = find([&](std::size_t i) { return event.records.doubleDataTS[i].value; },
                [&](std::size_t i) { return event.records.doubleDataTS[i].timestamp; }, target,
                device.frequencyResolution);
    if (seen) {
      logging::debug() << "Found frequency change on oscillator " << context << " " << target;
    }
  }
  if (!seen) {
    return false;
  }
  // With several devices the point has switched when each one that can show the change has done
  // so. Every call marks its own device and returns false while another is outstanding.
  if (devices_.size() >= 2) {
    device.frequencyChangeSeen = true;
    for (const auto& other : devices_) {
      if (!other.frequencyChangeSeen && (other.hasControlledDemod || other.family == DeviceFamily::PBAWG)) {
        return false;
      }
    }
  }
  const std::uint64_t p = currentPoint_;
  std::uint64_t latest = 0;
  for (const auto& other : devices_) {
    // The latest change counts, so that settling does not begin while a device is still at the old
    // value.
    latest = std::max(latest, other.frequencyChangeTimestamp);
  }
  switchTimestamps_[p] = latest;
  ++pointsSwitched_;
  settledTimestamps_[p] = settledAfter(latest, pointSettlingTimes_[p], device.timebase);
  pointState_ = averaging;
  return true;
}

// Finds the AWG's step marks in the trigger words of the samples and records for each the switch
// and settled time of the point it belongs to. Returns true if at least one point was switched; a
// single event may switch several.
bool GeneralSweeper::findAwgIndex(double timebase) {
  const QVEvent& event = pollEvent_.buffer();
  const std::uint32_t type = event.valueType;
  if ((type != demodSamples && type != counterSamples && type != impedanceSamples) || event.count == 0) {
    return false;
  }
  auto timestampOf = [&](std::size_t i) -> std::uint64_t {
    switch (type) {
      case demodSamples: return event.records.demodSample[i].timestamp;
      case impedanceSamples: return event.records.impedanceSample[i].timestamp;
      default: return event.records.cntSample[i].timestamp;
    }
  };
  auto triggerOf = [&](std::size_t i) -> std::uint32_t {
    switch (type) {
      case demodSamples: return event.records.demodSample[i].trigger;
      case impedanceSamples: return event.records.impedanceSample[i].trigger;
      default: return event.records.cntSample[i].trigger;
    }
  };
  const std::uint64_t t = timestampOf(event.count - 1);
  // Several streams can carry the same trigger marks. An event that ends no later than the last
  // one handled is ignored, so that its marks are not counted twice.
  if (t <= lastAwgTimestamp_) {
    return false;
  }
  const std::uint64_t points = gridValues_.size();
  if (pointsSwitched_ >= points) {
    logging::status() << "Large trigger index " << pointsSwitched_;
  }
  bool result = false;
  // In grid mode the trigger word carries a step index, and g is the index expected next.
  std::uint32_t g = awgTriggerGrid_ ? static_cast<std::uint32_t>(pointsSwitched_) : 0;
  for (std::size_t i = 0; i < event.count; ++i) {
    const std::uint32_t w = triggerOf(i);
    if ((w & awgTriggerMask_) != 0) {
      if (awgTriggerGrid_) {
        const std::uint32_t s = w >> 18;
        // An index ahead of the expected one means that steps were missed. With g = 4 and s = 6,
        // the points at positions 4 and 5 of the sequence are marked as skipped and counting goes
        // on at 6.
        if (s > g) {
          const std::uint64_t d = s - g;
          if (pointsSwitched_ + d >= points) {
            break;
          }
          for (std::uint64_t j = pointsSwitched_; j < pointsSwitched_ + d; ++j) {
            skippedPoints_[sequence_[j]] = 1;
          }
          pointsSwitched_ += d;
        }
      }
      // Only the change from unmarked to marked counts, so 0, 1, 1, 0, 1 gives two steps. The
      // previous word is a member, so a mark that spans two events is still counted once.
      if ((previousTriggerWord_ & awgTriggerMask_) == 0 && pointsSwitched_ < points) {
        // Marks arrive in scan order, while the plan is stored by grid index; the sequence
        // translates between them.
        const std::uint64_t q = sequence_[pointsSwitched_];
        switchTimestamps_[q] = timestampOf(i);
        settledTimestamps_[q] = settledAfter(timestampOf(i), pointSettlingTimes_[q], timebase);
        ++pointsSwitched_;
        result = true;
        // Further samples of the same mark carry the index just handled, which is now below g and
        // so is not taken for a missed step.
        g = awgTriggerGrid_ ? static_cast<std::uint32_t>(pointsSwitched_) : 0;
      }
    }
    previousTriggerWord_ = w;
  }
  lastAwgTimestamp_ = t;
  return result;
}

// The sweep unit is disabled while it is set up and enabled as the last step, so it does not run
// on half-changed settings. An exception is logged and the sweep carries on.
void GeneralSweeper::restartAwg() {
  try {
    setIntAllDevices("raw/awgs/0/sweeps/0/enable", 0);
    setDoubleAllDevices("raw/awgs/0/sweeps/0/duration", 100.0);
    setIntAllDevices("raw/awgs/0/sweeps/0/mode", awgTriggerGrid_ ? 0 : 1);
    if (awgTriggerGrid_) {
      setIntAllDevices("raw/awgs/0/sweeps/0/count", static_cast<long long>(sampleCount_));
    } else {
      setIntAllDevices("raw/awgs/0/sweeps/0/count", 1);
      // The node path contains the device's own name, so the value differs per device and the
      // common helpers cannot write it.
      for (const auto& device : devices_) {
        session().setString(NodePath("/" + device.name + "/raw/awgs/0/sweeps/0/node"),
                            "/" + device.name + "/" + gridNode_);
      }
    }
    setIntAllDevices("raw/awgs/0/sweeps/0/enable", 1);
  } catch (const Exception&) {
    logging::warning() << "Could not restart AWG. Is the AWG available on the specified device?";
  }
}

// Triggers the one-shot ranging of the inputs that have it enabled. Each device has its own try
// block, so a refusal skips the rest of that device's writes but not the other devices.
void GeneralSweeper::executeFullAutoRange() {
  for (const auto& device : devices_) {
    if (device.family == DeviceFamily::KT5) {
      continue;
    }
    const std::string base = "/" + device.name + "/";
    try {
      // Until the first point is complete the ranging starts from a known state: JN gets a fixed
      // current range, and the min/max record is cleared before new ranging is triggered.
      if (completedPoints_ == 0) {
        if (device.family == DeviceFamily::JN) {
          session().setDouble(NodePath(base + "currins/0/range"), 1e-6);
        }
        session().setInt(NodePath(base + "raw/impedance/minmaxreset"), 1);
      }
      if (currentInputAutoRange_) {
        session().setInt(NodePath(base + "currins/0/autorange"), 1);
      }
      if (voltageInputAutoRange_) {
        session().setInt(NodePath(base + "sigins/0/autorange"), 1);
      }
    } catch (const Exception&) {
      // Auto-ranging is an aid; a device that refuses it is swept as it is.
    }
  }
}

}  // namespace vornak::detail
