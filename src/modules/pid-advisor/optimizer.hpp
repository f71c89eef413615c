#pragma once

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "modules/pid-advisor/device_params.hpp"
#include "modules/pid-advisor/pid_advisor_params.hpp"

namespace vornak::detail {

// The cost of PID coefficients on the model: the mean absolute deviation of the closed loop's
// simulated step response from an n-fold low-pass at the target bandwidth, delayed by the
// loop's delay. Copies share the stop flag; a raised flag ends a simulation with
// QVInterruptException.
class Optimizer {
public:
  Optimizer(const DeviceParams& deviceParams, const PidAdvisorParams& params, const std::atomic<bool>& stopFlag,
            bool fullLoop);

  // Start values from the open-loop gain of a unit P at the target bandwidth.
  void guessInitVector();
  // That gain. A loop without any (0, or not a number) leaves the cost the same for every
  // coefficient, so that no search over them ends.
  double unitLoopGain() const;
  std::vector<double> getInitVector();
  double operator()(const std::vector<double>& x);

  const std::vector<std::pair<double, double>>& target() const { return targetResponse; }
  const PidAdvisorParams& parameters() const { return params; }
  double start() const { return responseStart; }
  double stop() const { return responseStop; }

private:
  DeviceParams deviceParams;
  PidAdvisorParams params;
  const std::atomic<bool>* stopFlag;
  double responseStart = 0.0;
  double responseStop = 0.0;
  std::uint64_t responsePoints = 250;
  std::vector<std::pair<double, double>> targetResponse;
  double loopDelay = 0.0;
  bool fullLoop;
};

}  // namespace vornak::detail
