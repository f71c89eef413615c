// The general sweeper's parameter handlers: frequency limits, the order of start and stop,
// linear spacing for grids that touch zero or negative values, and the bandwidth mode. A
// handler that corrects a parameter stores the member first and then sets the parameter, so
// that a bound parameter sees no change and its handler does not run again.

#include <cmath>

#include <boost/regex.hpp>

#include "foundation/never_destroyed.hpp"
#include "nodes/paths_and_props/path_signal_components.hpp"
#include "foundation/api_error.hpp"
#include "logging/log_record.hpp"
#include "modules/common/demodulator_filter.hpp"
#include "modules/sweeper/general_sweeper.hpp"
#include "modules/sweeper/settling.hpp"
#include "modules/sweeper/sweeper_nodes.hpp"
#include "nodes/paths_and_props/node_path_strings.hpp"

namespace vornak::detail {

namespace {

// `regex_match` succeeds only on a whole string, so the patterns without `^` and `$` are as strict
// as those with them.
const auto& isValidRelative = neverDestroyed<boost::regex>(R"(^[a-z0-9\/]+$)", boost::regex::icase);
// Oscillators 0 to 9 only.
const auto& isOscs = neverDestroyed<boost::regex>(R"(oscs/[0-9]/freq)", boost::regex::icase);
// The captured digit is the trigger number, from which `onChangeGridNode` builds the trigger mask.
const auto& isAwgIndex = neverDestroyed<boost::regex>(R"(^awgs/[0-9]/sweep/awgtrigs/([0-3])$)", boost::regex::icase);

// The smallest start or stop that a device without negative frequencies is set to.
constexpr double smallestPositiveGrid = 10.0;
// The distance kept between start and stop.
constexpr double gridGap = 0.01;


}  // namespace

// The device list is emptied before it is rebuilt, so nothing from the former device stays in it.
// An empty device name leaves the list as it was but still restarts.
void GeneralSweeper::onChangeDevice() {
  if (!device_.empty()) {
    devices_.clear();
    onChangeDeviceList();
  }
  restart();
}

// Splits the entered path: a device found in it goes to the device parameter and the relative rest
// becomes the grid node. The flags derived here decide how the start and stop handlers treat their
// values.
void GeneralSweeper::onChangeGridNode() {
  const std::string value = gridNode_;
  if (const auto device = extractDeviceFromPath(value); !device.empty()) {
    deviceParam_->set(device);
  }
  gridNode_ = getRelativePath(value);
  // The exception carries the path as entered, since `gridNode_` has by now been replaced by its
  // relative form.
  if (!boost::regex_match(gridNode_, isValidRelative)) {
    QV_THROW(ApiNotFoundException(value));
  }
  // Frequency limits and the switch to fixed bandwidth apply only while this flag is set; other
  // nodes may take values that are not frequencies.
  gridNodeIsOscillator_ = boost::regex_match(gridNode_, isOscs);
  boost::smatch awg;
  awgTriggerGrid_ = boost::regex_match(gridNode_, awg, isAwgIndex);
  if (awgTriggerGrid_) {
    // AWG triggers can be stepped only under AWG control, so choosing such a node turns it on when
    // it is off.
    if (!awgControl_) {
      awgControl_ = true;
      awgControlParam_->set(1LL);
    }
    // Triggers 0 to 3 map to bits 10 to 13: trigger 2 gives 1 << 12 = 4096. The pattern admits
    // just one digit here, so `stoul` cannot fail.
    awgTriggerMask_ = 1u << (10 + std::stoul(awg[1].str()));
    fastMode_ = false;
  } else {
    // 1024 is bit 10, the same mask that trigger 0 gives.
    awgTriggerMask_ = 1024;
  }
  restart();
}

// Limits come first, then the order of start and stop, then the checks for zero or negative
// values. The later steps have to judge the final range, because each earlier one can move an end
// of it.
void GeneralSweeper::onChangeStart() {
  if (gridNodeIsOscillator_) {
    const char* adjusted = nullptr;
    // With negative frequencies the limits bound the magnitude and `copysign` keeps the side of
    // zero: with a minimum of 1, a start of -0.2 becomes -1.
    if (negativeFrequencyAllowed_) {
      if (minFrequency_ > std::fabs(start_)) {
        start_ = std::copysign(minFrequency_, start_);
        adjusted = "Sweep start value smaller than minimal possible frequency. Will adjust start value.";
      } else if (maxFrequency_ < std::fabs(start_)) {
        start_ = std::copysign(maxFrequency_, start_);
        adjusted = "Sweep start value larger than maximal possible frequency. Will adjust start value.";
      }
    } else if (start_ < minFrequency_) {
      // A minimum of 0 would otherwise put the start on zero, which rules out logarithmic spacing.
      // With minimum 0, a start of -5 becomes 10; with minimum 20 it becomes 20.
      start_ = std::max(smallestPositiveGrid, minFrequency_);
      adjusted = "Sweep start value smaller than minimal possible frequency. Will adjust start value.";
    } else if (start_ > maxFrequency_) {
      start_ = maxFrequency_;
      adjusted = "Sweep start value larger than maximal possible frequency. Will adjust start value.";
    }
    if (adjusted != nullptr) {
      logging::warning() << adjusted;
      startParam_->set(start_);
    }
  }
  // True marks the start as the value just entered, so the stop gives way to it where the limits
  // allow.
  checkStopLessThanStart(true);
  forceLinearSweepForZeroOrNegativeSweepParam();
  if (gridNodeIsOscillator_ && zeroOrNegativeSweepParam()) {
    forceFixedBandwidthControl();
  }
  forceBandwidthIfZeroOrNegativeSweepParam();
  restart();
}

// Mirrors `onChangeStart`, with the same order of steps; here the start gives way to the stop.
void GeneralSweeper::onChangeStop() {
  if (gridNodeIsOscillator_) {
    const char* adjusted = nullptr;
    if (negativeFrequencyAllowed_) {
      if (minFrequency_ > std::fabs(stop_)) {
        stop_ = std::copysign(minFrequency_, stop_);
        adjusted = "Sweep stop value smaller than minimal possible frequency. Will adjust stop value.";
      } else if (std::fabs(stop_) > maxFrequency_) {
        stop_ = std::copysign(maxFrequency_, stop_);
        adjusted = "Sweep stop value larger than maximal possible frequency. Will adjust stop value.";
      }
    } else if (minFrequency_ > std::fabs(stop_)) {
      stop_ = std::max(smallestPositiveGrid, minFrequency_);
      adjusted = "Sweep stop value smaller than minimal possible frequency. Will adjust stop value.";
    } else if (stop_ > maxFrequency_) {
      stop_ = maxFrequency_;
      adjusted = "Sweep stop value larger than maximal possible frequency. Will adjust stop value.";
    }
    if (adjusted != nullptr) {
      logging::warning() << adjusted;
      stopParam_->set(stop_);
    }
  }
  checkStopLessThanStart(false);
  forceLinearSweepForZeroOrNegativeSweepParam();
  if (gridNodeIsOscillator_ && zeroOrNegativeSweepParam()) {
    forceFixedBandwidthControl();
  }
  forceBandwidthIfZeroOrNegativeSweepParam();
  restart();
}

void GeneralSweeper::checkStopLessThanStart(bool startChanged) {
  // Comparisons with NaN are false, so without the explicit tests a NaN end would fall through and
  // be used to compute the other one.
  if (std::isnan(start_) || std::isnan(stop_) || start_ < stop_) {
    return;
  }
  if (startChanged) {
    // Start 5 with stop 3 gives stop 5.01.
    stop_ = start_ + gridGap;
    // If the gap does not fit below the maximum, both ends move: with maximum 100, a start of 100
    // ends as 99.99 to 100.
    if (gridNodeIsOscillator_ && stop_ > maxFrequency_) {
      stop_ = maxFrequency_;
      start_ = maxFrequency_ - gridGap;
      startParam_->set(start_);
    }
    stopParam_->set(stop_);
    logging::warning() << "Sweep start value greater than or equal to stop value. Will adjust stop value.";
  } else {
    start_ = stop_ - gridGap;
    // The same at the lower limit: with minimum 1, a stop of 1 would put the start at 0.99, so the
    // range becomes 1 to 1.01.
    if (gridNodeIsOscillator_ && start_ < minFrequency_) {
      start_ = minFrequency_;
      stop_ = minFrequency_ + gridGap;
      stopParam_->set(stop_);
    }
    startParam_->set(start_);
    logging::warning() << "Sweep stop value less than or equal to start value. Will adjust start value.";
  }
}

void GeneralSweeper::forceLinearSweep() {
  // Mapping 1 is logarithmic and 0 is linear. A sweep that is already linear passes without a
  // warning, so callers may repeat the call.
  if (xMapping_ == 1) {
    logging::warning() << "For negative grid values only linear sweeps are supported. Will switch to linear mode.";
    xMapping_ = 0;
    xMappingParam_->set(0LL);
  }
}

void GeneralSweeper::forceLinearSweepForZeroOrNegativeSweepParam() {
  if (zeroOrNegativeSweepParam()) {
    forceLinearSweep();
  }
}

// Only automatic mode is replaced; other modes stay. Restarting is left to the caller.
void GeneralSweeper::forceFixedBandwidthControl() {
  if (bandwidthControl_ == automaticBandwidth) {
    logging::warning() << "For negative or zero frequencies auto bandwidth mode is not supported. "
                       << "Will switch to fixed bandwidth mode.";
    bandwidthControl_ = fixedBandwidth;
    bandwidthControlParam_->set(fixedBandwidth);
  }
}

void GeneralSweeper::forceFixedBandwidthControlIfZeroOrNegativeSweepParam() {
  if (gridNodeIsOscillator_ && zeroOrNegativeSweepParam()) {
    forceFixedBandwidthControl();
  }
}

void GeneralSweeper::forceBandwidth() {
  if (bandwidth_ <= 0.0) {
    logging::warning() << "When using negative frequencies a bandwidth setting smaller "
                       << "or equal to zero is not supported. Will force a minimal bandwidth of 10Hz. "
                       << "Set the bandwidth to a positive value to avoid this message.";
    bandwidth_ = forcedBandwidth;
    bandwidthParam_->set(forcedBandwidth);
  }
}

void GeneralSweeper::forceBandwidthIfZeroOrNegativeSweepParam() {
  if (zeroOrNegativeSweepParam()) {
    forceBandwidth();
  }
}

// Settling time and inaccuracy describe one setting, so a change to either recomputes the other.
void GeneralSweeper::onChangeSettlingTc() {
  settlingInaccuracy_ = settlingTcToInaccuracy(settlingTc_);
  settlingInaccuracyParam_->set(settlingInaccuracy_);
  restart();
}

void GeneralSweeper::onChangeSettlingInaccuracy() {
  // Order 0 gives no filter to convert with, so the settling time then keeps its value.
  if (order_ != 0) {
    settlingTc_ = DemodulatorFilter(static_cast<std::uint64_t>(order_)).inaccuracy2tc(settlingInaccuracy_);
    settlingTcParam_->set(settlingTc_);
  }
}

void GeneralSweeper::onChangeXLog() {
  // The member still holds the old mapping here, because this handler itself copies the parameter
  // into it.
  const long long previous = xMapping_;
  const long long value = xMappingParam_->getInt();
  xMapping_ = value;
  if (zeroOrNegativeSweepParam() && xMapping_ == 1) {
    forceLinearSweep();
  }
  // Compares the requested mapping, not the one left after a forced switch to linear.
  if (value != previous) {
    restart();
  }
}

void GeneralSweeper::onChangeFilterOrder() {
  const long long previous = order_;
  order_ = orderParam_->getInt();
  // In fixed mode the filter's time constant is held across the change: the bandwidth is converted
  // to it with the old order and back with the new one. Either order being 0 skips this.
  if (bandwidthControl_ == fixedBandwidth && previous != 0 && order_ != 0 && previous != order_) {
    const double tc = DemodulatorFilter(static_cast<std::uint64_t>(previous)).nebw2tc(bandwidth_);
    bandwidth_ = DemodulatorFilter(static_cast<std::uint64_t>(order_)).tc2nebw(tc);
    bandwidthParam_->set(bandwidth_);
  }
  if (previous == order_) {
    return;
  }
  if (order_ != 0) {
    // The inaccuracy is the value kept; the number of time constants needed to reach it depends on
    // the order.
    settlingTc_ = DemodulatorFilter(static_cast<std::uint64_t>(order_)).inaccuracy2tc(settlingInaccuracy_);
    settlingTcParam_->set(settlingTc_);
  }
  restart();
}

// Serves two parameters, so it reads both and compares them with the old members to find what
// changed.
void GeneralSweeper::onChangeBandwidthOrBandwidthControl() {
  const long long previousMode = bandwidthControl_;
  const double previousBandwidth = bandwidth_;
  bandwidthControl_ = bandwidthControlParam_->getInt();
  bandwidth_ = bandwidthParam_->getDouble();
  const bool modeChanged = previousMode != bandwidthControl_;
  // A new bandwidth value counts only in fixed mode; in other modes it is stored without causing a
  // restart by itself.
  const bool fixedBandwidthChanged =
      bandwidthControl_ == fixedBandwidth && significantDifference(previousBandwidth, bandwidth_);
  if (zeroOrNegativeSweepParam()) {
    if (gridNodeIsOscillator_) {
      forceFixedBandwidthControl();
    }
    forceBandwidth();
    if (xMapping_ == 1) {
      forceLinearSweep();
    }
  } else {
    // Leaving automatic mode with no usable bandwidth supplies one. Otherwise the next test would
    // undo the user's choice: automatic with bandwidth 0, switched to fixed, stays fixed at
    // `forcedBandwidth`.
    if (previousMode == automaticBandwidth && bandwidthControl_ != automaticBandwidth && bandwidth_ <= 0.0) {
      bandwidth_ = forcedBandwidth;
      bandwidthParam_->set(forcedBandwidth);
    }
    // Reached when the mode was already not automatic: fixed mode with its bandwidth changed from
    // 100 to 0 falls back to automatic.
    if (bandwidth_ <= 0.0 && bandwidthControl_ != automaticBandwidth) {
      logging::warning() << nonPositiveBandwidthWarning;
      bandwidthControl_ = automaticBandwidth;
      bandwidthControlParam_->set(automaticBandwidth);
    }
  }
  if (modeChanged || fixedBandwidthChanged) {
    restart();
  }
}

}  // namespace vornak::detail
