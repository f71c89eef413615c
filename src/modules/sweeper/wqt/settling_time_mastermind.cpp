/*
 * Keeps two values of a running sweep up to date by subscribing to the shared sweep parameters. A
 * change of the demodulator properties, the minimum or the inaccuracy recomputes the settling time
 * and writes it back to those parameters. The centre frequency is picked out of the grid step
 * whose index was just published.
 */
#include "modules/sweeper/wqt/settling_time_mastermind.hpp"

#include <algorithm>
#include <limits>
#include <variant>

#include "modules/common/demodulator_filter.hpp"
#include "modules/sweeper/sweeper_nodes.hpp"

namespace vornak::detail {

SettlingTimeMastermind::SettlingTimeMastermind(WqtSweeperParameters& mutables)
    : mutables_(mutables),
      minSettlingTime_(SweeperNodes::settlingTime.defaultValue),
      maxSettlingInaccuracy_(SweeperNodes::settlingInaccuracy.defaultValue),
      subscription_(mutables_.subscribeToDemodulatorsProperties(
          [this](const DemodulatorsPropertiesMap&) { updateSettlingTime(); })) {
  mutables_.setSettlingTime(0.0);
}

void SettlingTimeMastermind::setMinSettlingTime(double seconds) {
  minSettlingTime_ = seconds;
  updateSettlingTime();
}

void SettlingTimeMastermind::setMaxSettlingInaccuracy(double inaccuracy) {
  maxSettlingInaccuracy_ = inaccuracy;
  updateSettlingTime();
}

double SettlingTimeMastermind::maxSettlingTimeFromInaccuracy() const {
  // Without demodulators the result stays 0 and the minimum alone decides.
  double longest = 0.0;
  for (const auto& [key, properties] : mutables_.demodulatorsProperties()) {
    // The filter's result counts time constants: a factor of 8 at 0.01 s demands 0.08 s.
    const double time =
        DemodulatorFilter(properties.order).inaccuracy2tc(maxSettlingInaccuracy_) * properties.timeConstant;
    longest = std::max(longest, time);
  }
  return longest;
}

void SettlingTimeMastermind::updateSettlingTime() {
  mutables_.setSettlingTime(std::max(maxSettlingTimeFromInaccuracy(), minSettlingTime_));
}

CenterFrequencyTracker::CenterFrequencyTracker(const ConstWqtSweeperParameters& immutables,
                                               WqtSweeperParameters& mutables)
    : immutables_(immutables),
      centerFrequency_(std::numeric_limits<double>::quiet_NaN()),
      subscription_(mutables.subscribeToGridPointIndex([this](std::uint64_t index) { onChangeGridNode(index); },
                                                       EvalGroup::ordinary)) {}

void CenterFrequencyTracker::onChangeGridNode(std::uint64_t index) {
  const auto& sequence = immutables_.gridSequence;
  // Past the last step the index equals the size; the last centre is then kept.
  if (index >= sequence.size()) {
    return;
  }
  const GridStep& step = sequence[index];
  for (const auto& [path, value] : step) {
    if (CenterFrequencyPath::match(path)) {
      centerFrequency_ = std::get<double>(value);
      return;
    }
  }
  // Baseband steps carry no centre, only switches set to 0. A step with neither leaves the value
  // alone, since the builder writes both only on a change.
  for (const auto& [path, value] : step) {
    if (RfModePath::match(path) && std::get<std::int64_t>(value) == 0) {
      centerFrequency_ = 0.0;
      return;
    }
  }
}

}  // namespace vornak::detail
