// The general sweeper's impedance units: their range settings, one-period points and the
// frequency bands of the minimum current range, and the auto-range suppression the loop renews.

#include <algorithm>
#include <limits>

#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "modules/common/demodulator_filter.hpp"
#include "modules/sweeper/general_sweeper.hpp"
#include "modules/sweeper/general_sweeper_paths.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"

namespace vornak::detail {

using sweeper::DeviceProp;
using sweeper::devicePath;
using sweeper::impPath;

namespace {

// Range-step timing written for impedance units that step their range automatically.
constexpr double rangeStepTime = 0.08;
// Sampling rate above every one-period unit's.
constexpr double oneperiodRateStart = 860000.0;
// How long one assertion of the auto-range suppression holds, in device time.
constexpr double autoRangeSuppressionSeconds = 10.0;

}  // namespace

// Sends the suppression to each enabled unit without waiting for replies, then notes one deadline
// for the whole device. The deadline counts from the given stream time stamp, not from the host's
// clock, because renewAutoRangeSuppression compares it with stream time stamps.
void GeneralSweeper::suppressAutoRange(DeviceProp& device, std::uint64_t timestamp) {
  for (std::size_t i = 0; i < device.imps.size(); ++i) {
    if (device.imps[i].enabled) {
      session().asyncSetInt(NodePath(impPath(device, i, "auto/suppress")), 1);
    }
  }
  device.autoRangeSuppressedUntil = autoRangeSuppressionEnd(timestamp, device.timebase);
}

std::uint64_t autoRangeSuppressionEnd(std::uint64_t timestamp, double timebase) {
  const std::uint64_t ticks = saturatingTicks(autoRangeSuppressionSeconds / timebase);
  // Compares by subtraction because the sum itself could wrap to a small number, which would make
  // the suppression look expired at each event. With 60e6 ticks per second the end lies 600e6
  // ticks after the time stamp; closer than that to the top of the range it is the largest value.
  return ticks > std::numeric_limits<std::uint64_t>::max() - timestamp ? std::numeric_limits<std::uint64_t>::max()
                                                                       : timestamp + ticks;
}

double GeneralSweeper::getExactRateForImp(const DeviceProp& device, std::size_t imp) const {
  const auto demod = device.imps.at(imp).currentDemod;
  // A unit can name a demodulator outside the device's list. The exception has the type
  // handleImpedanceRanges catches, so there it ends in a warning instead of stopping the
  // preparation.
  if (demod >= device.demods.size()) {
    QV_THROW(QVAPIException("Impedance unit " + std::to_string(imp) + " of device " + device.name +
                            " selects current demodulator " + std::to_string(demod) +
                            ", which the device does not have."));
  }
  return device.demods[demod].sampleRate;
}

// Derives the range flags anew from the units that are enabled and subscribed. The first and
// fourth flag turn true when one unit asks for them, while the two input flags stay true just as
// long as each unit agrees.
void GeneralSweeper::handleImpedanceRanges() {
  rangeStepTrigger_ = false;
  currentInputAutoRange_ = true;
  voltageInputAutoRange_ = true;
  currentMinRangePerBand_ = false;
  onePeriodEnabled_ = false;
  double onePeriodRate = oneperiodRateStart;
  // A failed read ends the whole scan. Flags gathered up to then stay, the remaining units are not
  // read, and the one-period step is skipped.
  try {
    for (auto& device : devices_) {
      for (std::size_t i = 0; i < device.imps.size(); ++i) {
        const auto& imp = device.imps[i];
        if (!imp.enabled || !imp.subscribed) {
          continue;
        }
        const auto a = session().getInt(NodePath(impPath(device, i, "auto/inputrange")));
        const auto c = session().getInt(NodePath(impPath(device, i, "current/inputselect")));
        const auto v = session().getInt(NodePath(impPath(device, i, "voltage/inputselect")));
        // A setting of 1 turns on both the range step trigger and the minimum range per band;
        // another nonzero setting turns on just the latter.
        rangeStepTrigger_ = rangeStepTrigger_ || a == 1;
        currentMinRangePerBand_ = currentMinRangePerBand_ || a != 0;
        currentInputAutoRange_ = currentInputAutoRange_ && c < 8;
        voltageInputAutoRange_ = voltageInputAutoRange_ && v < 8;
        const auto p = session().getInt(NodePath(impPath(device, i, "oneperiod/enable")));
        if (p == 1) {
          // The slowest unit decides: rates of 50000 and 13000 give 13000, so one rate is used to
          // judge the grid points for all units.
          onePeriodRate = std::min(getExactRateForImp(device, i), onePeriodRate);
          onePeriodEnabled_ = true;
        }
      }
      if (fastMode_ && rangeStepTrigger_) {
        logging::status() << "Found impedance in auto range mode. Will set invalidation time to " << rangeStepTime
                          << "s.";
        for (const char* node : {"raw/sigins/0/rangestep/invalidatetime", "raw/currins/0/rangestep/invalidatetime",
                                 "raw/sigins/0/rangestep/minacquisitiontime",
                                 "raw/currins/0/rangestep/minacquisitiontime"}) {
          session().setDouble(NodePath(devicePath(device, node)), rangeStepTime);
        }
      }
    }
    // Waits for the end of the device loop, since the lowest rate is not known earlier.
    if (onePeriodEnabled_) {
      handleOnePeriod(onePeriodRate);
    }
  } catch (const QVAPIException&) {
    logging::warning() << "Cannot access impedance registers.";
  }
  // Stands outside the try block, so the bands are read even if the scan broke off after setting
  // the flag. readFrequencyLimits takes the first device and needs a list that is not empty.
  if (currentMinRangePerBand_ && !devices_.empty()) {
    readFrequencyLimits();
  }
}

// Replaces the share of each suitable point in sweepTime_, so the points must be planned and the
// total summed up beforehand. If a 10 Hz point was planned with 0.05 s settling and 0.01 s
// averaging and filterMode_ is 0, it now counts 0.2 s settling, no averaging and 0.1 s for its
// period.
void GeneralSweeper::handleOnePeriod(double rate) {
  if (!onePeriodEnabled_) {
    return;
  }
  for (std::size_t i = 0; i < gridValues_.size(); ++i) {
    if (!allowsOnePeriod(gridValues_[i], rate)) {
      continue;
    }
    // The old share has to come off before the point is adapted, because both terms are computed
    // from the vectors that the adaptation overwrites.
    sweepTime_ -= pointAveragingTime(i);
    sweepTime_ -= pointSettlingTimes_[i];
    adaptSweeperParamsForOnePeriod(i);
    sweepTime_ += pointAveragingTime(i);
    sweepTime_ += pointSettlingTimes_[i];
    // Keeps zero, negative and tiny values out of the division. averagePoints takes the period off
    // the remaining time under the same bound, and the two must stay equal or the estimate drifts.
    if (gridValues_[i] > 2e-7) {
      sweepTime_ += 1.0 / gridValues_[i];
    }
  }
}

void GeneralSweeper::adaptSweeperParamsForOnePeriod(std::size_t i) {
  const DemodulatorFilter filter(effectiveOrder_);
  pointSinc_[i] = 0;
  pointOnePeriod_[i] = 1;
  if (bandwidthControl_ == automaticBandwidth) {
    // Caps the bandwidth at 100 Hz: a maximum of 1250000 gives 100, a maximum of 10 stays 10. The
    // time constant is set here because the settling time below is computed from it.
    const double b = std::min(maxBandwidth_, 100.0);
    pointBandwidths_[i] = filter.bw3dB2nebw(b);
    pointTimeConstants_[i] = filter.bw3dB2tc(b);
  }
  // With the filter in use, settling takes the longest of the filter's own time, 0.2 s and the
  // user's settling time. A factor of 10 and a time constant of 0.01 s give 0.1 s, which is raised
  // to 0.2 s.
  if (filterMode_ != 0) {
    pointSettlingTimes_[i] = std::max(filter.inaccuracy2tc(settlingInaccuracy_) * pointTimeConstants_[i],
                                      std::max(0.2, settlingTime_));
    pointEffectiveTc_[i] = pointTimeConstants_[i];
  } else {
    pointSettlingTimes_[i] = 0.2;
    // Zero makes the averaging time of the point zero as well, in line with the single sample
    // preparePoint then asks of the impedance demodulators.
    pointEffectiveTc_[i] = 0.0;
  }
}

void GeneralSweeper::readFrequencyLimits() {
  frequencyLimits_.clear();
  const auto& device = devices_.front();
  const std::string terminals = twoTerminal_ ? "freqlimit2T" : "freqlimit4T";
  try {
    // The order of reading matters: preparePoint takes the first entry whose frequency lies below
    // the grid value.
    for (int index = 0; index < 8; ++index) {
      const std::string base = devicePath(device, "system/impedance/" + terminals + "/" + std::to_string(index) + "/");
      const double range = session().getDouble(NodePath(base + "range"));
      const double frequency = session().getDouble(NodePath(base + "freq"));
      frequencyLimits_.emplace_back(range, frequency);
    }
  } catch (const QVAPIException&) {
    logging::warning() << "Cannot access frequency limit registers. Use Fallback values.";
    // Assigning the whole list discards pairs read before the failure, so device values and
    // fallback values do not mix.
    if (twoTerminal_) {
      frequencyLimits_ = {{0.01, 1e7}, {0.001, 1e6}, {1e-4, 5e4}, {1e-5, 1000}};
    } else {
      frequencyLimits_ = {{0.01, 1e7}, {0.001, 1e6}, {1e-5, 1000}};
    }
    // Fills up to eight entries, as after a complete read. A zero entry catches positive grid
    // values below the listed frequencies: with four terminals, 500 Hz passes the first three and
    // lands on the fourth, for which preparePoint writes 1e-7.
    frequencyLimits_.resize(8, {0.0, 0.0});
    logging::status() << "Sweeper: wrote standard frequency limits.";
  }
}

}  // namespace vornak::detail
