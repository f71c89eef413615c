#pragma once

#include "modules/sweeper/wqt/observable_parameter.hpp"
#include "modules/sweeper/wqt/wqt_sweeper_parameters.hpp"

namespace vornak::detail {

// Keeps the sweep's settling time equal to the longest time any demodulator filter needs to
// settle to the requested inaccuracy, but never below the minimum settling time. The parameters
// must outlive it.
class SettlingTimeMastermind {
public:
  // Publishes a settling time of 0.
  explicit SettlingTimeMastermind(WqtSweeperParameters& mutables);

  void setMinSettlingTime(double seconds);
  void setMaxSettlingInaccuracy(double inaccuracy);
  // What the inaccuracy alone demands over the current demodulator properties, in seconds.
  double maxSettlingTimeFromInaccuracy() const;

private:
  void updateSettlingTime();

  WqtSweeperParameters& mutables_;
  double minSettlingTime_;
  double maxSettlingInaccuracy_;
  ScopedSubscription subscription_;
};

// The synthesizer centre frequency that the grid sequence has set at the current grid point:
// NaN until a point sets one, 0 once a point switches to baseband. The parameters must outlive it.
class CenterFrequencyTracker {
public:
  CenterFrequencyTracker(const ConstWqtSweeperParameters& immutables, WqtSweeperParameters& mutables);

  double centerFrequency() const { return centerFrequency_; }

private:
  void onChangeGridNode(std::uint64_t index);

  const ConstWqtSweeperParameters& immutables_;
  double centerFrequency_;
  ScopedSubscription subscription_;
};

}  // namespace vornak::detail
