/*
 * Finds PID coefficients for a target bandwidth, refines them against the instrument, and judges
 * the loop they make. advise() settles the demodulator filter and the PID rate first, then
 * searches the modelled cost and stores the gains it finds. response() closes the modelled loop
 * with those gains, derives bandwidth, margins and curves, and records in modelFailure or
 * unsoundLoop why a result cannot stand. The steps hand their results on through member fields
 * such as params, bw, pm and gainsBeforeAdvice, so their order matters. The refusal checks return
 * the reason as text, or an empty optional when they find none.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>
#include <tuple>

#include <boost/algorithm/string/predicate.hpp>

#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "modules/common/demodulator_filter.hpp"
#include "modules/pid-advisor/kt5_rounding.hpp"
#include "modules/pid-advisor/optimizer.hpp"
#include "modules/pid-advisor/pid_advisor.hpp"
#include "modules/pid-advisor/pid_model.hpp"
#include "modules/pid-advisor/simplex.hpp"
#include "modules/pid-advisor/tuner.hpp"
#include "qvControlSystems/state_space.hpp"
#include "qvControlSystems/transfer_fn.hpp"

namespace vornak {

namespace {

constexpr double kTolerance = 2.220446049250313e-8;
// Caps both the modelled search in advise() and the measured one in tuneRound(). Only the modelled
// search is also given the stall limit below.
constexpr unsigned long kIterations = 100000;
// A sound model's search lowers its best cost or its centroid's movement at least every ten
// iterations or so, a broken-down one within a hundred; the modelled cost is the same at every
// call, so that 500 iterations without either can only go round in circles.
constexpr unsigned long kStallIterations = 500;
constexpr double kRateTargetFactor = 10000.0;
constexpr double kDemodBandwidthFactor = 5.0;
// The grid sizes set how many points each published curve has. In the automatic range the
// frequency grid spans five decades, so 500 points give about 100 per decade.
constexpr std::uint64_t kFrequencyPoints = 500;
constexpr std::uint64_t kTimePoints = 250;

// Formats with the stream's default six significant digits, so 1234567.0 reads as 1.23457e+06.
// Good enough for messages, but not for a value that is parsed again.
std::string numberText(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

}  // namespace

// Returns false in every case, so that a caller can log, report and leave with a single return
// statement. The exception is handed on instead of thrown, because the code runs in a pass of the
// module's thread and not in the call that asked for advice.
bool PidAdvisor::noAdvice(const std::string& why) {
  const std::string message = "The PID advisor has no advice: " + why;
  logging::warning() << message;
  reportToNextCall(std::make_exception_ptr(QVAPIException(message)));
  return false;
}

// Keeps the reason in calculationFailure, which publish() goes on showing for later automatic
// responses until a calculation succeeds. It takes moduleMutex_ itself, so advise() calls it only
// outside its own locked blocks.
bool PidAdvisor::failCalculation(const std::string& why) {
  calculationFailure = why;
  {
    std::lock_guard lock(moduleMutex_);
    publishFailedResults();
  }
  return noAdvice(why);
}

// Returns true once new gains stand in params, which makes run() compute their response next. On
// false run() aborts the request. Exceptions end here, so none of them reaches run().
bool PidAdvisor::advise() {
  try {
    logging::status() << "PID Advisor advise ...";
    if (const auto refusal = targetRefusal()) {
      return failCalculation("the target bandwidth of " + numberText(params.targetBw) +
                             " Hz cannot be reached: " + *refusal);
    }
    const double R = getDeviceParams().pidRate;
    // The filter gets five times the target bandwidth, so that it adds little phase lag to the
    // loop, but no more than the shortest time constant allows. A target of 1 kHz asks for 5 kHz;
    // if minTimeConstant gives only 3 kHz, bMax wins.
    if (params.autoBw != 0 && params.pidInput <= 3) {
      const DemodulatorFilter filter(static_cast<std::uint64_t>(params.demodOrder));
      const double bMax = filter.tc2bw3dB(params.minTimeConstant);
      const double b = std::min(kDemodBandwidthFactor * params.targetBw, bMax);
      params.demodTimeConstant = filter.bw3dB2tc(b);
      demodTimeConstant_->set(params.demodTimeConstant);
    }
    {
      std::lock_guard lock(moduleMutex_);
      // This looks at the device type, whereas isPll() looks at the PID type that the user set.
      // For this device the base rate is used undivided.
      if (boost::algorithm::iequals(deviceParams.deviceType, "KT5PLL")) {
        rate_->set(R);
      } else {
        // The PID runs at its base rate divided by a power of two, preferably about
        // ten thousand times the target bandwidth.
        const double exponent = std::floor(std::log2(R / (params.targetBw * kRateTargetFactor)));
        // std::clamp hands a NaN through unchanged, and the rate would then be NaN too, so it is
        // caught first.
        const double n = std::isnan(exponent) ? 0.0 : std::clamp(exponent, 0.0, 7.0);
        rate_->set(R / std::pow(2.0, n));
      }
      // Read back from the node, so that the model counts with the rate the node holds after its
      // range of 0 to 1e9 was applied.
      params.rate = rate_->getDouble();
    }

    // Built only now, because it takes the filter time constant and the rate that were settled
    // above.
    detail::Optimizer optimizer(deviceParams, params, interrupt_, true);
    // The negated form also catches a NaN, which fails every comparison.
    if (const double m = optimizer.unitLoopGain(); !(m > 0.0 && std::isfinite(m))) {
      return failCalculation("the loop has no gain at the target bandwidth of " + numberText(params.targetBw) +
                             " Hz to advise for: a unit P gives " + numberText(m) + ".");
    }
    // The mode bits are 1 for P, 2 for I, 4 for D and 8 for the D limit time constant. A selected
    // gain of 0 gives the search no useful starting point, so it forces a new guess even when the
    // user changed nothing else. Otherwise the present gains are the start.
    const bool anyZero = ((params.mode & 1) && params.p == 0.0) || ((params.mode & 2) && params.i == 0.0) ||
                         ((params.mode & 4) && params.d == 0.0);
    if (params.guessRestart || anyZero) {
      optimizer.guessInitVector();
      params.guessRestart = false;
    }
    detail::Optimizer copy(optimizer);
    const std::vector<double> start = optimizer.getInitVector();
    // The search fills the bar from 0.05 to 0.95. The last step to 1.0 belongs to publish() or
    // publishFailure(), once the outcome is visible.
    const std::function<void(double)> progress = [this](double f) { progress_->set(0.05 + 0.9 * f); };
    const SimplexEnd<double> search =
        SimplexSearch(copy, start, kTolerance, {}, kIterations, progress, kStallIterations);
    std::vector<double> x = search.best;
    // The best vector of a search that did not converge is thrown away. The gains in params stay
    // as they were, since nothing has been stored yet.
    if (search.reason != SimplexEnd<double>::Reason::converged) {
      return failCalculation("the search for coefficients that reach " + numberText(params.targetBw) +
                             " Hz did not settle: " +
                             (search.reason == SimplexEnd<double>::Reason::stalled
                                  ? "its last " + std::to_string(kStallIterations) +
                                        " iterations lowered neither its best cost nor its simplex's movement, after " +
                                        std::to_string(search.iterations) + " iterations in all."
                                  : "it ran all its " + std::to_string(kIterations) + " iterations."));
    }
    if (!std::all_of(x.begin(), x.end(), isUsableNumber)) {
      return failCalculation("the search for coefficients that reach " + numberText(params.targetBw) +
                             " Hz ended on values that are not finite numbers.");
    }
    // Checked before the first gain is stored, so that a refusal leaves no half-written set
    // behind.
    if (const auto beyond = pllRangeRefusal(x)) {
      return failCalculation(*beyond);
    }

    {
      std::lock_guard lock(moduleMutex_);
      // Until the response of the advice shows that its model holds.
      gainsBeforeAdvice = std::array<double, 4>{params.p, params.i, params.d, params.dLimitTimeConstant};
      const bool pll = isPll();
      // x holds only the selected coefficients, packed in the order P, I, D, time constant. With
      // mode 5, x[0] is P and x[1] is D, so k moves on only when a bit is set.
      std::size_t k = 0;
      if (params.mode & 1) {
        if (pll) {
          detail::kt5P(x.at(k));
        }
        p_->set(x.at(k));
        params.p = x.at(k++);
      }
      if (params.mode & 2) {
        if (pll) {
          detail::kt5I(x.at(k));
        }
        i_->set(x.at(k));
        params.i = x.at(k++);
      }
      if (params.mode & 4) {
        if (pll) {
          detail::kt5D(x.at(k));
        }
        d_->set(x.at(k));
        params.d = x.at(k++);
      }
      if (params.mode & 8) {
        double t = x.at(k);
        // A time constant of 0 is kept as it is. Any other one is limited to a number of cycles of
        // the base rate R, not of the divided rate chosen above, as onChangeT() does for a typed
        // value.
        if (t != 0.0) {
          t = std::min(std::max(t, kMinFilterCycles / R), kMaxFilterCycles / R);
        }
        dLimitTimeConstant_->set(t);
        params.dLimitTimeConstant = t;
      }
    }
    return true;
  } catch (const QVInterruptException&) {
    logging::debug() << "PID Advisor: calculation interrupted";
  } catch (const std::exception& e) {
    logging::warning() << "PID Advisor: calculation was incomplete - no result produced. " << e.what();
  } catch (...) {
    logging::warning() << "PID Advisor: calculation was incomplete - no result produced";
  }
  return false;
}

// Turns every exception of a tuning round into false, which makes run() abort and clear the
// request.
bool PidAdvisor::tune() {
  try {
    return tuneRound();
  } catch (const QVInterruptException&) {
    logging::debug() << "PID Advisor: tuning interrupted";
  } catch (...) {
    logging::warning() << "PID Advisor: calculation was incomplete - tuning aborted";
  }
  return false;
}

bool PidAdvisor::tuneRound() {
  logging::status() << "PID tuning ...";
  // A refusal is a finished request and not a failure: it clears the tune node itself and returns
  // true, so run() goes to idle without abort(), which would also drop a waiting calculate or
  // response request.
  const auto refuse = [this](const char* why) {
    logging::warning() << "PID Advisor: nothing to tune, " << why << ".";
    tune_->set(0LL);
    return true;
  };
  if (params.tunerMode == 0) {
    return refuse("no coefficient is selected in tuner/mode");
  }
  detail::Tuner tuner(session(), device_->getString(), static_cast<unsigned long>(index_->getInt()),
                      getDeviceParams(), params, interrupt_);
  if (tuner.sampleCount() == 0) {
    return refuse("the averaging time holds no sample of the error stream");
  }
  detail::Tuner copy(tuner);
  const std::vector<double> start = tuner.getInitVector();
  std::vector<double> result;
  try {
    result = Simplex(copy, start, kTolerance, {}, kIterations, std::function<void(double)>());
  } catch (...) {
    // No trial gains stay behind: the best measured vector goes back, or the start one.
    const std::vector<double> best = tuner.bestVector();
    // A failure to write the gains back is only logged, so that the exception which ended the
    // search is the one thrown on below.
    try {
      tuner.apply(best.empty() ? start : best);
    } catch (const std::exception& e) {
      logging::warning() << "PID Advisor: could not restore the tuned coefficients. " << e.what();
    }
    throw;
  }
  tuner.apply(result);
  return true;
}

// Returns true even for a broken model, because run() must still reach publish() to show the
// failure. False means that no result was produced at all.
bool PidAdvisor::response() {
  try {
    const detail::PidModel model(getDeviceParams(), params);
    const control::TransferFn L = model.openPathTf(true);
    const control::TransferFn H = model.feedbackPathTf(true);
    // A pure delay is no rational transfer function, so the loop is closed over its Pade
    // approximation. Only the bandwidth is taken from this form.
    const control::TransferFn Lp = control::pade(L);
    const control::TransferFn Hp = control::pade(H);
    const control::TransferFn C = control::feedback(Lp, Hp);
    bw = control::bandwidth(C, true);

    // Margins and stability take the loop's delay exactly: its Pade factor follows the delay's
    // phase only up to about its order over the delay, and a loop crossing over far beyond
    // that reads stable through it while the delay turns it round many times.
    const control::TransferFn loop = control::mult(L, H);
    const control::MarginInfo m = control::delayMargins(loop);
    // The phase margin in degrees that a loop needs to count as stable; source 4 gets by with
    // less. A margin of 50 degrees passes there and fails with the other sources.
    pmLimit = params.dutSource == 4 ? 45.0 : 60.0;
    // Infinity stands for a loop without a gain crossover, and the NaN frequency marks that no
    // margin has been taken yet. Margins of 70, -20 and 95 degrees leave pm at -20, and of two
    // equally near 0 the first stays.
    pm = std::numeric_limits<double>::infinity();
    pmFreq = std::numeric_limits<double>::quiet_NaN();
    // The margin nearest to 0 decides, as the most critical one.
    for (std::size_t k = 0; k < m.phaseMargins.size(); ++k) {
      if (!std::isnan(m.phaseMargins[k]) && (std::isnan(pmFreq) || std::abs(m.phaseMargins[k]) < std::abs(pm))) {
        pm = m.phaseMargins[k];
        pmFreq = m.phaseMarginFrequencies[k];
      }
    }
    // Without a crossover there is no margin to hold against the limit, and m.stable decides
    // alone.
    stable = m.stable && (pm == std::numeric_limits<double>::infinity() || pm >= pmLimit);
    modelFailure = brokenModel(!m.phaseMargins.empty());
    // The grids and curves keep their earlier contents here. publish() does not show them, as it
    // tests modelFailure first.
    if (modelFailure) {
      logging::warning() << "PID Advisor: " << *modelFailure;
      stable = false;
      return true;
    }
    // Judged only when the model holds. It blocks calculated advice, while a response to gains the
    // user typed is still published with its curves.
    unsoundLoop = unsound(m, loop.properties.delay);

    const control::TransferFn Lo = model.openPathTf(false);
    const control::TransferFn Ho = model.feedbackPathTf(false);
    const control::TransferFn Lop = control::pade(Lo);
    // From here on the paths built with false serve the plots; those built with true served
    // bandwidth and stability.
    const double delay = Lo.properties.delay + Ho.properties.delay;
    // With a delay of 1 us A is 0.0001 s and 1 / A is 10 kHz, so for a target of 1 kHz the loop is
    // closed without Pade. With 1 ms the bound falls to 10 Hz, and Pade is used unless the model's
    // time constants add up to more than 0.1 s.
    const double A = 100.0 * delay;
    // A delay far below the loop's time scale only costs the Pade approximation its accuracy.
    const control::TransferFn Co = (A == 0.0 || model.sumTimeConstants > A || 1.0 / A > params.targetBw)
                                       ? control::feedback(Lo, Ho)
                                       : control::feedback(Lop, control::pade(Ho));
    const control::TransferFn& plotted = params.tfClosedLoop != 0 ? Co : Lop;
    // bw is known to be a usable number here. A NaN would compare false and read as a target
    // reached.
    targetFail = params.targetBw > bw;
    // Must come before the two curves, which are computed on the grids it fills.
    updateGrids(delay, model.sumTimeConstants);
    freqResponse = control::freqresp(plotted, freqGrid, true);
    stepResponse = control::integrateStateSpace(control::StateSpace(plotted), timeGrid.front(), timeGrid.back(),
                                                timeGrid.size(), 0.0, interrupt_);
    return true;
  } catch (const QVInterruptException&) {
    logging::debug() << "PID Advisor: calculation interrupted";
  } catch (const std::exception& e) {
    logging::warning() << "PID Advisor: calculation was incomplete - no result produced. " << e.what();
  } catch (...) {
    logging::warning() << "PID Advisor: calculation was incomplete - no result produced";
  }
  return false;
}

// Tells numbers that no real loop can have from a loop that is merely bad. Such a model makes
// every result worthless, so publish() then shows none of them. The bandwidth is tested first, as
// the later rate check needs a number to compare.
std::optional<std::string> PidAdvisor::brokenModel(bool marginFound) {
  const auto broken = [](const std::string& what, double value) {
    return "the loop model broke down: " + what + " is " + numberText(value) + ", which no loop reaches.";
  };
  if (!isUsableNumber(bw)) {
    return broken("its closed-loop bandwidth", bw);
  }
  // A closed loop follows no faster than the PID samples: a model that claims more, as the
  // Pade approximation of a delay far beyond the loop's time scale does, holds no longer, and
  // neither do the gains it was found with.
  if (const double rate = getDeviceParams().pidRate; bw > rate / 2.0) {
    return "the loop model broke down: its closed-loop bandwidth of " + numberText(bw) + " Hz lies beyond the " +
           numberText(rate / 2.0) + " Hz that a PID running at " + numberText(rate) + " Hz reaches.";
  }
  // Without a crossover pm is still infinite by design, so it is tested only when a margin was
  // found.
  if (marginFound && !isUsableNumber(pm)) {
    return broken("its phase margin", pm);
  }
  for (const auto& [name, value] : {std::pair{"pid/p", params.p}, {"pid/i", params.i}, {"pid/d", params.d}}) {
    if (!isUsableNumber(value)) {
      return std::string("the loop model broke down: ") + name + " is " + numberText(value) + ".";
    }
  }
  return std::nullopt;
}

// Gains out of range are reported before stability, whether or not the loop is stable. For an
// unstable loop the rest only looks for the most telling explanation: a negative margin, then
// turns of the delay, then the encirclement.
std::optional<std::string> PidAdvisor::unsound(const control::MarginInfo& margins, double delay) const {
  if (auto beyond = gainBeyondRange()) {
    return beyond;
  }
  if (margins.stable) {
    return std::nullopt;
  }
  const std::string why = "the loop is unstable with its delay of " + numberText(delay) + " s taken exactly: ";
  const auto& margin = margins.phaseMargins;
  const auto hertz = [&margins](std::size_t k) {
    return numberText(margins.phaseMarginFrequencies[k] / (2.0 * std::numbers::pi));
  };
  // The most negative margin is named here, not the one nearest to 0 that response() shows as pm.
  if (const auto worst = std::min_element(margin.begin(), margin.end()); worst != margin.end() && *worst < 0.0) {
    return why + "its phase margin is " + numberText(*worst) + " degrees at " +
           hertz(static_cast<std::size_t>(worst - margin.begin())) + " Hz.";
  }
  if (!margin.empty()) {
    // The frequencies are in radians per second. A last crossover at 10 kHz with a delay of 0.5 ms
    // gives 5 turns, which explains an unstable loop whose margins all look positive.
    const double turns = margins.phaseMarginFrequencies.back() * delay / (2.0 * std::numbers::pi);
    if (turns >= 1.0) {
      return why + "below its gain crossover at " + hertz(margin.size() - 1) + " Hz the delay turns its phase by " +
             numberText(turns) + " turns.";
    }
  }
  return why + "its response encircles -1.";
}

// Reaches the same verdict as response() from the present parameters, but leaves bw, pm, stable
// and the curves untouched.
std::optional<std::string> PidAdvisor::judgeLoop() {
  const detail::PidModel model(getDeviceParams(), params);
  const control::TransferFn loop = control::mult(model.openPathTf(true), model.feedbackPathTf(true));
  return unsound(control::delayMargins(loop), loop.properties.delay);
}

// Every comparison is negated, so that a NaN gain counts as beyond the range.
std::optional<std::string> PidAdvisor::gainBeyondRange() const {
  const std::string bound = numberText(kLargestGainPerSample);
  if (!(std::fabs(params.p) <= kLargestGainPerSample)) {
    return "pid/p of " + numberText(params.p) + " lies beyond the " + bound + " per sample that the PID takes.";
  }
  // The integral and derivative gains act per sample through the PID's rate.
  const double rate = params.rate;
  for (const auto& [name, value, perSample] :
       {std::tuple{"pid/i", params.i, params.i / rate}, {"pid/d", params.d, params.d * rate}}) {
    // A gain of 0 is in range at any rate, even where dividing by a rate of 0 makes its value per
    // sample NaN.
    if (!(std::fabs(perSample) <= kLargestGainPerSample) && value != 0.0) {
      return std::string(name) + " of " + numberText(value) + " is " + numberText(perSample) +
             " per sample at the PID's rate of " + numberText(rate) + " Hz, beyond the " + bound +
             " that it takes.";
    }
  }
  return std::nullopt;
}

std::optional<std::string> PidAdvisor::pllRangeRefusal(const std::vector<double>& advised) const {
  if (!isPll()) {
    return std::nullopt;
  }
  // The advised vector is packed as in advise(). With mode 6 the P bit is skipped and advised[0]
  // is compared with the largest I.
  std::size_t k = 0;
  const std::array<std::pair<const char*, double>, 3> largest{
      {{"pid/p", detail::kt5LargestP}, {"pid/i", detail::kt5LargestI}, {"pid/d", detail::kt5LargestD}}};
  for (int bit = 0; bit < 3; ++bit) {
    if ((params.mode & (1LL << bit)) == 0) {
      continue;
    }
    const double value = advised.at(k++);
    if (value > largest[static_cast<std::size_t>(bit)].second) {
      return "the advised " + std::string(largest[static_cast<std::size_t>(bit)].first) + " of " + numberText(value) +
             " exceeds what the PLL takes: at most " + numberText(largest[static_cast<std::size_t>(bit)].second) + ".";
    }
  }
  return std::nullopt;
}

// Either takes the range the user set in advanced mode, or derives one from the closed-loop
// bandwidth and the model's time scales. Needs bw from the same response().
void PidAdvisor::updateGrids(double delay, double timeConstant) {
  double fMin;
  double fMax;
  double tMin;
  double tMax;
  if (params.advancedMode) {
    // Start and stop may be given in either order. Equal ends are widened by a tenth, as a grid
    // needs some width.
    fMin = std::min(params.freqStart, params.freqStop);
    fMax = std::max(params.freqStart, params.freqStop);
    if (fMin == fMax) {
      fMax = 1.1 * fMin;
    }
    tMin = std::min(params.timeStart, params.timeStop);
    tMax = std::max(params.timeStart, params.timeStop);
    if (tMin == tMax) {
      // Both at 0 would leave no time span at all.
      tMax = tMin == 0.0 ? 3e-5 : 1.1 * tMin;
    }
  } else {
    const double maxFrequency = getDeviceParams().maxFrequency;
    double tc;
    // Without a usable bandwidth there is no time scale to derive, and 1 / bw would be infinite
    // for 0, so fixed ranges are used.
    if (!std::isfinite(bw) || bw == 0.0) {
      fMax = maxFrequency;
      fMin = 0.01;
      tc = 10.0;
    } else {
      // The upper end is a hundred times the bandwidth, but at most maxFrequency. A bandwidth of 1
      // kHz gives 1 Hz to 100 kHz on a device that reaches that far.
      fMax = 100.0 * std::min(bw, maxFrequency / 100.0);
      fMin = fMax / 100000.0;
      tc = 1.0 / (2.0 * std::numbers::pi * bw);
    }
    // Shows twenty time constants, with the delay counted 22 times in all. At 1 kHz tc is 159 us,
    // so a loop without delay or slower parts is shown for 3.2 ms. The cap of 60 s bounds a very
    // slow loop, and the floor of 30 us a very fast one.
    tMax = std::max((std::min(std::max(timeConstant / 100.0, tc), 60.0) + delay) * 20.0 + 2.0 * delay, 3e-5);
    tMin = 0.0;
  }
  // logspace takes exponents, so both ends must be above 0; the display nodes ensure that with
  // their lower limit of 1e-15.
  freqGrid = control::logspace(std::log10(fMin), std::log10(fMax), kFrequencyPoints);
  timeGrid = control::linspace(tMin, tMax, kTimePoints);
}

}  // namespace vornak
