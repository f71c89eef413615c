/*
 * Scores PID coefficients by simulating the closed loop they give and comparing its step response
 * with a target. The constructor derives the loop delay, the time window and the target once;
 * operator() then writes trial coefficients into params, rebuilds the model and returns the mean
 * deviation. guessInitVector has to run before getInitVector if its estimates are wanted, as the
 * latter reads its values out of params. The stop flag is held by pointer and must outlive the
 * object and its copies.
 */
#include "modules/pid-advisor/optimizer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "logging/log_record.hpp"
#include "modules/common/demodulator_filter.hpp"
#include "modules/pid-advisor/pid_model.hpp"
#include "qvControlSystems/state_space.hpp"
#include "qvControlSystems/transfer_fn.hpp"

namespace vornak::detail {

Optimizer::Optimizer(const DeviceParams& device, const PidAdvisorParams& settings, const std::atomic<bool>& stop,
                     bool full)
    : deviceParams(device), params(settings), stopFlag(&stop), fullLoop(full) {
  const PidModel model(deviceParams, params);
  loopDelay = model.openPathTf(fullLoop).properties.delay + model.feedbackPathTf(fullLoop).properties.delay;
  const double S = model.sumTimeConstants;
  const double dominant = model.dominantTimeConstant;
  const long long od = model.dominantOrder;
  const long long ni = model.integratorCount;

  double tau = S;
  long long n = 1;
  const double targetBw = params.targetBw;
  // With a target of 0 or infinity, tau stays the model's sum of time constants with order 1, and
  // targetBwUsed keeps the value it came with.
  if (!(targetBw == std::numeric_limits<double>::infinity() || targetBw == 0.0)) {
    const double bd = DemodulatorFilter(static_cast<std::uint64_t>(od)).tc2bw3dB(dominant);
    logging::status() << "Target BW: " << targetBw << ", dominant: " << bd << ", order: " << od;
    params.targetBwUsed = targetBw;
    if (targetBw > 100.0 * bd) {
      logging::warning() << "Reducing target BW to " << 100.0 * bd
                         << " Hz because it is too far above dominant BW in the system.";
      params.targetBwUsed = 100.0 * bd;
    }
    // With one integrator, dominant order 4 and bd = 1000 Hz, a 2000 Hz target gives n = 2 and a
    // 3000 Hz target gives n = 5.
    n = ni + (targetBw < 2.1 * bd ? 1 : od);
    logging::status() << "Using PID fit with dominant order " << n << ".";
    const long long fitOrder = std::clamp<long long>(n, 0, 8);
    tau = DemodulatorFilter(static_cast<std::uint64_t>(fitOrder)).bw3dB2tc(1.05 * params.targetBwUsed);
  }

  double settling = std::max(S, tau);
  // For these sources S counts for only a hundredth, so a large S does not stretch the window: S =
  // 1e-2 and tau = 1e-5 give 1e-4.
  if (params.dutSource == 1 || params.dutSource == 3 || params.dutSource == 6) {
    settling = std::max(S / 100.0, tau);
  }
  responseStart = 2.0 * loopDelay;
  responseStop = std::max(20.0 * (settling + loopDelay) + 2.0 * loopDelay, 3e-5);

  if (tau > 0.0 && loopDelay >= 0.0) {
    control::TransferFn lowPass({1.0}, {tau, 1.0}, control::TFProperties{});
    lowPass.pow(static_cast<std::uint64_t>(std::max<long long>(n, 0)));
    // The window is shifted back by the loop delay, so that sample k of the target lines up by
    // index with sample k of the delayed closed loop in operator().
    targetResponse = control::integrateStateSpace(control::StateSpace(lowPass), responseStart - loopDelay,
                                                  responseStop - loopDelay, responsePoints, 0.0, *stopFlag);
    if (ni == 1 && !targetResponse.empty()) {
      // A loop with one integrator is allowed a slight overshoot at first.
      const double K = static_cast<double>(targetResponse.size());
      // The factor falls linearly from 1.01 at the first sample; with 250 samples it is 1.005 at k
      // = 125 and almost 1 at the end.
      for (std::size_t k = 0; k < targetResponse.size(); ++k) {
        targetResponse[k].second *= 1.0 + 0.01 * (K - static_cast<double>(k)) / K;
      }
    }
  } else {
    const double step = (responseStop - responseStart) / static_cast<double>(responsePoints + 1);
    for (std::uint64_t k = 0; k < responsePoints; ++k) {
      targetResponse.emplace_back(responseStart + static_cast<double>(k) * step, 1.0);
    }
  }
}

namespace {

// Works on a copy, so measuring the bare loop leaves the caller's coefficients alone.
control::TransferFn unitLoop(const DeviceParams& deviceParams, const PidAdvisorParams& params, bool fullLoop) {
  PidAdvisorParams unit = params;
  unit.p = 1.0;
  unit.i = 0.0;
  unit.d = 0.0;
  unit.dLimitTimeConstant = 0.0;
  return PidModel(deviceParams, unit).openPathTf(fullLoop);
}

}  // namespace

double Optimizer::unitLoopGain() const {
  return control::bode(unitLoop(deviceParams, params, fullLoop), {params.targetBwUsed}, true).magnitude.at(0);
}

// P takes the sign of the loop's gain and 0.6 of the inverse magnitude. For a magnitude of 3 at
// 1000 Hz this gives P = 0.2, I = 400 and D = 6.25e-6. With a zero magnitude or bandwidth the
// coefficients stay as they were.
void Optimizer::guessInitVector() {
  const control::TransferFn loop = unitLoop(deviceParams, params, fullLoop);
  const double m = control::bode(loop, {params.targetBwUsed}, true).magnitude.at(0);
  const double k = control::zpk(loop).gain;
  if (m != 0.0 && params.targetBwUsed != 0.0) {
    params.p = (k < 0.0 ? -0.6 : 0.6) / m;
    if (params.mode & 2) {
      params.i = 2.0 * params.p * params.targetBwUsed;
    }
    if (params.mode & 4) {
      params.d = params.p * 0.03125 / params.targetBwUsed;
    }
  }
}

std::vector<double> Optimizer::getInitVector() {
  if ((params.mode & 8) && params.dLimitTimeConstant == 0.0) {
    params.dLimitTimeConstant = 1e-4;
  }
  std::vector<double> x;
  for (int bit = 0; bit < kCoefficientCount; ++bit) {
    if (params.mode & (1LL << bit)) {
      x.push_back(*coefficientOf(params, bit));
    }
  }
  return x;
}

double Optimizer::operator()(const std::vector<double>& x) {
  std::size_t k = 0;
  // Takes the values in the same bit order in which getInitVector packs them; a vector that is too
  // short throws from at(). The values stay in params, so parameters() shows the last trial, not
  // the best one.
  for (int bit = 0; bit < kCoefficientCount; ++bit) {
    if (params.mode & (1LL << bit)) {
      *coefficientOf(params, bit) = x.at(k++);
    }
  }
  const PidModel model(deviceParams, params);
  const control::TransferFn open = model.openPathTf(fullLoop);
  const control::TransferFn back = model.feedbackPathTf(fullLoop);
  // With a loop delay of 1e-6 s, g is 1e-4: the delay goes without a Padé approximation only if
  // the time constants sum to more than 1e-4 s and the bandwidth is below 10 kHz.
  const double g = std::max(1e-8, 100.0 * loopDelay);
  const control::TransferFn closed = (model.sumTimeConstants > g && params.targetBwUsed < 1.0 / g)
                                         ? control::feedback(open, back)
                                         : control::feedback(control::pade(open), control::pade(back));
  const auto simulated = control::integrateStateSpace(control::StateSpace(closed), responseStart, responseStop,
                                                      responsePoints, 0.0, *stopFlag);
  const std::size_t K = std::min(simulated.size(), targetResponse.size());
  double sum = 0.0;
  for (std::size_t j = 0; j < K; ++j) {
    sum += std::abs(targetResponse[j].second - simulated[j].second);
  }
  return sum / static_cast<double>(K);
}

}  // namespace vornak::detail
