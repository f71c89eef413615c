/*
 * Runs the advisor as a state machine on the module's thread: run() does one step per pass, picks
 * up the next request when idle, and publishes or aborts under moduleMutex_. The constructor binds
 * the nodes to fields of params, and the change callbacks check or adjust a typed value and decide
 * whether the next search starts from a new guess. A calculation goes from kAdvise through
 * kRequestedResponse to kPublish, where calculationFailure, modelFailure and unsoundLoop decide
 * between results and a failure. The calculate and response nodes return to 0 only with that
 * outcome or an abort, so a caller can wait on them.
 */
#include "modules/pid-advisor/pid_advisor.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <sstream>
#include <thread>

#include <boost/algorithm/string/predicate.hpp>

#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "modules/common/module_param_factory.hpp"
#include "modules/common/module_time.hpp"
#include "modules/pid-advisor/kt5_rounding.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "qvInterface/qvCore/waves/CoreAdvisorWave.hpp"

namespace vornak {

namespace {

using namespace std::chrono_literals;

// The values of state. kPublish and kAbort are set by a step and used up at the end of the same
// pass, which returns to kIdle. The other steps are done in the switch of run().
constexpr long long kIdle = 0;
constexpr long long kTune = 1;
constexpr long long kAdvise = 2;
constexpr long long kRequestedResponse = 3;
constexpr long long kAutomaticResponse = 4;
constexpr long long kPublish = 5;
constexpr long long kToDevice = 6;
constexpr long long kAbort = 7;


constexpr double kMaxDouble = std::numeric_limits<double>::max();

// The argument type picks the overload, so the limits must be written as 0.0 or 0LL; plain int
// arguments would be ambiguous between the two.
ParamLimits<double> range(double min, double max) { return ParamLimits<double>{min, max}; }
ParamLimits<long long> range(long long min, long long max) { return ParamLimits<long long>{min, max}; }

}  // namespace

// A node with a pointer into params writes its value to that field, and the member function given
// with it is called on a change. Nodes without such a pointer are read or written through their
// own handle, such as calculate_.
PidAdvisor::PidAdvisor(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& directory,
                       std::string sessionDirectoryName)
    : BasicCoreModule("pidAdvisor", carrier, session, directory, std::move(sessionDirectoryName)) {
  ModuleParamFactory f(params_, paramMutex_);
  const ParamLimits<double> anyDouble{};
  const ParamLimits<long long> anyInt{};
  const ParamLimits<std::string> text{};
  const ModuleParamTraits rw = paramOrdinary;
  const ModuleParamTraits ro = paramOrdinary | paramReadOnly;
  auto& self = *this;
  using P = PidAdvisor;

  f.makeParam(tfInput_, "tf/input", range(0LL, 4LL), &params.tfInput, self, &P::forceGuessRestart, rw);
  f.makeParam(tfOutput_, "tf/output", range(0LL, 4LL), &params.tfOutput, self, &P::forceGuessRestart, rw);
  f.makeParam(tfClosedLoop_, "tf/closedloop", range(0LL, 1LL), &params.tfClosedLoop, self, &P::forceGuessRestart,
              rw);
  f.makeParam(pidType_, "pid/type", text, &params.pidType, self, &P::onChangeType, rw);
  f.makeParam(p_, "pid/p", anyDouble, &params.p, self, &P::onChangeP, rw);
  f.makeParam(i_, "pid/i", anyDouble, &params.i, self, &P::onChangeI, rw);
  f.makeParam(d_, "pid/d", anyDouble, &params.d, self, &P::onChangeD, rw);
  f.makeParam(dLimitTimeConstant_, "pid/dlimittimeconstant", range(0.0, kMaxDouble), &params.dLimitTimeConstant,
              self, &P::onChangeT, rw);
  f.makeParam(rate_, "pid/rate", range(0.0, 1e9), &params.rate, self, &P::forceGuessRestart, rw);
  // At least one bit must be set, so that the search has a coefficient to vary. tuner/mode below
  // does allow 0, which tuneRound() refuses.
  f.makeParam(mode_, "pid/mode", range(1LL, 15LL), &params.mode, self, &P::forceGuessRestart, rw);
  f.makeParam(targetBw_, "pid/targetbw", refusedOutside(0.0, 1e9), &params.targetBw, self, &P::onChangeTargetBw, rw);
  f.makeParam(autoBw_, "pid/autobw", range(0LL, 1LL), &params.autoBw, self, &P::forceGuessRestart, rw);
  f.makeParam(autoLimit_, "pid/autolimit", range(0LL, 1LL), &params.autoLimit, self, &P::forceGuessRestart, rw);
  // Times of the model: one that no module counts with is refused, not held as its limit.
  const ParamLimits<double> time = refusedOutside(0.0, longestModuleTime);
  f.makeParam(demodTimeConstant_, "demod/timeconstant", time, &params.demodTimeConstant, self,
              &P::forceGuessRestart, rw);
  f.makeParam(demodOrder_, "demod/order", range(0LL, 8LL), &params.demodOrder, self, &P::forceGuessRestart, rw);
  f.makeParam(demodHarmonic_, "demod/harmonic", range(1LL, 1023LL), &params.demodHarmonic, self,
              &P::forceGuessRestart, rw);
  f.makeParam(dutSource_, "dut/source", range(0LL, 6LL), &params.dutSource, self, &P::forceGuessRestart, rw);
  f.makeParam(dutDelay_, "dut/delay", time, &params.dutDelay, self, &P::forceGuessRestart, rw);
  f.makeParam(dutGain_, "dut/gain", refusedOutside(-kMaxDouble, kMaxDouble), &params.dutGain, self,
              &P::onChangeDutGain, rw);
  f.makeParam(dutBw_, "dut/bw", anyDouble, &params.dutBw, self, &P::forceGuessRestart, rw);
  f.makeParam(dutFcenter_, "dut/fcenter", anyDouble, &params.dutFcenter, self, &P::forceGuessRestart, rw);
  f.makeParam(dutDamping_, "dut/damping", anyDouble, &params.dutDamping, self, &P::forceGuessRestart, rw);
  f.makeParam(dutQ_, "dut/q", anyDouble, &params.dutQ, self, &P::forceGuessRestart, rw);
  // The display ranges have no callback, as they change neither the model nor the guess. publish()
  // writes the ranges in use back into them.
  f.makeParam(freqStart_, "display/freqstart", range(1e-15, 1e15), &params.freqStart, rw);
  f.makeParam(freqStop_, "display/freqstop", range(1e-15, 1e15), &params.freqStop, rw);
  f.makeParam(timeStart_, "display/timestart", range(0.0, 1e15), &params.timeStart, rw);
  f.makeParam(timeStop_, "display/timestop", range(0.0, 1e15), &params.timeStop, rw);
  // The results are read-only for clients and are written in publish() and publishFailedResults().
  f.makeParam(bw_, "bw", anyDouble, 0.0, ro);
  f.makeParam(targetFail_, "targetfail", anyInt, 0LL, ro);
  f.makeParam(bode_, "bode", ro);
  f.makeParam(impulse_, "impulse", ro);
  f.makeParam(step_, "step", ro);
  f.makeParam(pm_, "pm", anyDouble, 0.0, ro);
  f.makeParam(pmFreq_, "pmfreq", anyDouble, 0.0, ro);
  f.makeParam(stable_, "stable", anyInt, 0LL, ro);
  // On from the start, so a parameter change brings a fresh response without a request.
  f.makeParam(auto_, "auto", range(0LL, 1LL), 1LL, rw);
  f.makeParam(calculate_, "calculate", range(0LL, 1LL), 0LL, rw);
  f.makeParam(tune_, "tune", range(0LL, 1LL), 0LL, rw);
  f.makeParam(device_, "device", text, std::string(), self, &P::onChangeDevice, rw);
  f.makeParam(index_, "index", range(0LL, 4LL), 0LL, self, &P::readDeviceNodes, rw);
  f.makeParam(progress_, "progress", anyDouble, 0.0, ro);
  f.makeParam(advancedMode_, "advancedmode", range(0LL, 1LL), &params.advancedMode, rw);
  f.makeParam(response_, "response", range(0LL, 1LL), 0LL, rw);
  f.makeParam(toDevice_, "todevice", range(0LL, 1LL), 0LL, rw);
  f.makeParam(tunerMode_, "tuner/mode", range(0LL, 15LL), &params.tunerMode, rw);
  f.makeParam(tunerAverageTime_, "tuner/averagetime", range(0.0, 3600.0), &params.tunerAverageTime, rw);
}

PidAdvisor::~PidAdvisor() {
  // The thread must end before the members its passes use.
  try {
    stop();
  } catch (const std::exception& e) {
    logging::debug() << "PID advisor stopped with: " << e.what();
  }
}

void PidAdvisor::pre() { setPriority(Priority::elevated); }

double PidAdvisor::doProgress() { return progress_->getDouble(); }

// Ignores case, so "PLL" and "pll" both switch on the KT5 handling of the gains and their range
// check.
bool PidAdvisor::isPll() const { return boost::algorithm::iequals(params.pidType, "pll"); }

// For changes that make the present gains a poor start: the next advise() guesses a new vector
// before it searches.
void PidAdvisor::forceGuessRestart() {
  params.guessRestart = true;
  restart();
}

// Checks the new target at once, so that the caller who sets it gets the error, and not only the
// later calculation.
void PidAdvisor::onChangeTargetBw() {
  if (const auto refusal = targetRefusal()) {
    std::ostringstream message;
    message << "Cannot set " << params.targetBw << " to the module parameter /pid/targetbw: " << *refusal;
    // The message is built first because it quotes the refused value. Then both the field and the
    // node go back to the last accepted target, without the callback, which would otherwise run
    // this check again from within itself.
    params.targetBw = acceptedTargetBw;
    targetBw_->setWithoutCallback(acceptedTargetBw);
    QV_THROW(QVOutOfRangeException(message.str()));
  }
  acceptedTargetBw = params.targetBw;
  forceGuessRestart();
}

void PidAdvisor::onChangeDutGain() {
  // The limit is on the magnitude, so negative gains are fine and only a band around 0 is refused.
  // The negated comparison refuses a NaN as well.
  if (!(std::fabs(params.dutGain) >= kSmallestDutGain)) {
    std::ostringstream message;
    message << "Cannot set " << params.dutGain << " to the module parameter /dut/gain: its range is " << -kMaxDouble
            << " to " << -kSmallestDutGain << " and " << kSmallestDutGain << " to " << kMaxDouble
            << ": no PID controls a device under test of a smaller gain.";
    params.dutGain = acceptedDutGain;
    dutGain_->setWithoutCallback(acceptedDutGain);
    QV_THROW(QVOutOfRangeException(message.str()));
  }
  acceptedDutGain = params.dutGain;
  forceGuessRestart();
}

// Shared by onChangeTargetBw() and advise(), which asks again because the device, and with it the
// rate, may have changed or become known since the target was set.
std::optional<std::string> PidAdvisor::targetRefusal() {
  if (!(params.targetBw > 0.0)) {
    return "no loop reaches a bandwidth of 0 Hz or less.";
  }
  // Without a device no rate is known, so any target above 0 is accepted for now.
  if (device_->getString().empty()) {
    return std::nullopt;
  }
  double rate = 0.0;
  try {
    rate = getDeviceParams().pidRate;
  } catch (const Exception& e) {
    // Asked again when the advice is computed.
    logging::debug() << "PID Advisor: the target bandwidth waits for the device type: " << e.what();
    return std::nullopt;
  }
  // A closed loop follows no faster than the PID samples.
  if (params.targetBw <= rate / 2.0) {
    return std::nullopt;
  }
  std::ostringstream why;
  why << "the PID of " << device_->getString() << " runs at " << rate << " Hz and reaches bandwidths up to "
      << rate / 2.0 << " Hz.";
  return why.str();
}

void PidAdvisor::onChangeType() {
  // The KT5 PLL substitution depends on the type: the device type is read again.
  deviceTypeName.clear();
  readDeviceNodes();
  // The gains are passed through their callbacks again, as a change to the PLL type subjects
  // values to the KT5 handling that were entered without it.
  onChangeP();
  onChangeI();
  onChangeD();
  onChangeT();
  params.guessRestart = true;
  restart();
}

// For a PLL the helper changes params.p in place, and the node is then set to the result, so that
// the user sees the gain the model counts with. onChangeI() and onChangeD() work the same way.
void PidAdvisor::onChangeP() {
  if (isPll()) {
    detail::kt5P(params.p);
    p_->set(params.p);
  }
  restart();
}

void PidAdvisor::onChangeI() {
  if (isPll()) {
    detail::kt5I(params.i);
    i_->set(params.i);
  }
  restart();
}

void PidAdvisor::onChangeD() {
  if (isPll()) {
    detail::kt5D(params.d);
    d_->set(params.d);
  }
  restart();
}

void PidAdvisor::onChangeT() {
  // A value of 0 is not clamped, since raising it to the lower limit would turn it into a real
  // time constant.
  if (params.dLimitTimeConstant != 0.0) {
    try {
      // The limits are cycles of the base rate and so depend on the device. When the rate cannot
      // be read, the typed value stays and a warning says so.
      const double rate = getDeviceParams().pidRate;
      const double t = std::min(std::max(params.dLimitTimeConstant, kMinFilterCycles / rate), kMaxFilterCycles / rate);
      params.dLimitTimeConstant = t;
      dLimitTimeConstant_->set(t);
    } catch (const std::exception& e) {
      logging::warning() << "PID Advisor: Parameter could not be clamped and might be invalid." << e.what();
    }
  }
  params.guessRestart = true;
  restart();
}

void PidAdvisor::onChangeDevice() {
  // Another instrument may be of another family.
  deviceTypeName.clear();
  readDeviceNodes();
}

// One pass of the module's thread. A state change found at the end is acted on in the next pass,
// so requests from outside and the device nodes are looked at between any two steps.
void PidAdvisor::run() {
  handleExternalRequests();
  readDeviceNodes();
  // Nothing more is computed or published for a device the advisor can no longer reach: the
  // next pass ends the run on the lost connection.
  if (!session().isConnected()) {
    return;
  }
  if (finished_) {
    std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(5ms);
    return;
  }
  // The steps run without moduleMutex_, since they take long and advise() locks it itself for its
  // short writes.
  switch (state) {
    case kIdle:
      std::this_thread::sleep_for(10ms);
      break;
    case kTune:
      // Failed requests go through kAbort, which clears their nodes so that the idle check does
      // not start them again at once.
      state = tune() ? kIdle : kAbort;
      break;
    case kAdvise:
      state = advise() ? kRequestedResponse : kAbort;
      break;
    case kRequestedResponse:
      state = response() ? kPublish : kAbort;
      break;
    case kAutomaticResponse:
      // A failed automatic response goes straight to idle. abort() would also clear a calculate or
      // tune request that arrived in the meantime.
      state = response() ? kPublish : kIdle;
      break;
    case kToDevice:
      state = toDevice() ? kIdle : kAbort;
      // Only once the values are written (or refused): a caller who waits for 0 then meets
      // the refusal at its next call.
      toDevice_->set(0LL);
      break;
    default:
      break;
  }
  std::unique_lock lock(moduleMutex_);
  // The order of the checks is the priority: tune, calculate, response, todevice, and the
  // automatic response last. A request that loses keeps its node at 1 and is found again when the
  // state is next idle.
  if (state == kIdle) {
    if (tune_->getInt() == 1) {
      state = kTune;
    } else if (calculate_->getInt() == 1) {
      state = kAdvise;
      // Remembered apart from the node, so that publish() knows that this response ends a
      // calculation and not just a plain request.
      calculateRequested = true;
    } else if (response_->getInt() == 1) {
      state = kRequestedResponse;
      responseRequested = true;
    } else if (toDevice_->getInt() == 1) {
      state = kToDevice;
    } else if (auto_->getInt() != 0) {
      if (paramsChanged) {
        logging::debug() << "Detected advisor parameter change. Will calculate frequency response.";
        state = kAutomaticResponse;
        // Cleared before the response is computed, so that a change made during it is noticed and
        // leads to another one.
        paramsChanged = false;
      } else {
        // Released before the longer sleep, so that nobody waits 100 ms for the lock.
        lock.unlock();
        std::this_thread::sleep_for(100ms);
        return;
      }
    }
    if (state != kIdle) {
      lock.unlock();
      std::this_thread::sleep_for(5ms);
      return;
    }
  }
  if (state == kAbort) {
    abort();
  } else if (state == kPublish) {
    publish();
  }
  lock.unlock();
  std::this_thread::sleep_for(5ms);
}

// Called by run() with moduleMutex_ held. Clears the requests and their nodes but leaves the
// published results alone; a failed calculation has already published its own through
// failCalculation().
void PidAdvisor::abort() {
  response_->set(0LL);
  responseRequested = false;
  calculate_->set(0LL);
  calculateRequested = false;
  tune_->set(0LL);
  state = kIdle;
}

// Called by run() with moduleMutex_ held. Either branch ends in kIdle. A plain or automatic
// response after a failed calculation shows that failure again, while an unsound loop stops only
// calculated advice.
void PidAdvisor::publish() {
  if (calculateRequested) {
    // A calculation ends the failure of the one before it, or stands failed itself: advice
    // that the device must not receive is no advice.
    if (const auto& failure = modelFailure ? modelFailure : unsoundLoop) {
      publishFailure(*failure);
      return;
    }
    calculationFailure.reset();
  } else if (const auto& failure = calculationFailure ? calculationFailure : modelFailure) {
    publishFailure(*failure);
    return;
  }
  bw_->set(bw);
  // Writes back the range the curves really cover, so in advanced mode a reversed range appears in
  // ascending order and an empty one appears widened.
  if (!freqGrid.empty()) {
    freqStart_->set(freqGrid.front());
    freqStop_->set(freqGrid.back());
  }
  if (!timeGrid.empty()) {
    timeStart_->set(timeGrid.front());
    timeStop_->set(timeGrid.back());
  }
  std::vector<double> re;
  std::vector<double> im;
  re.reserve(freqResponse.size());
  im.reserve(freqResponse.size());
  for (const auto& v : freqResponse) {
    re.push_back(v.real());
    im.push_back(v.imag());
  }
  // The response is split into real and imaginary parts, both of the length of the frequency grid
  // it was computed on.
  bode_->set(CoreAdvisorWave(0, 0, freqGrid, re, im));
  std::vector<double> times;
  std::vector<double> values;
  for (const auto& [t, v] : stepResponse) {
    times.push_back(t);
    values.push_back(v);
  }
  // A step response is real, so its imaginary part is filled with zeros of the same length.
  step_->set(CoreAdvisorWave(1, 0, times, values, std::vector<double>(times.size(), 0.0)));
  targetFail_->set(static_cast<long long>(targetFail ? 1 : 0));
  pm_->set(pm);
  pmFreq_->set(pmFreq);
  stable_->set(static_cast<long long>(stable ? 1 : 0));
  // The advice has proved itself, so the gains from before it are no longer needed.
  gainsBeforeAdvice.reset();
  if (responseRequested) {
    response_->set(0LL);
    responseRequested = false;
  }
  if (calculateRequested) {
    // The calculation is done once its advice is published, not when its search ends.
    progress_->set(1.0);
    calculate_->set(0LL);
    calculateRequested = false;
  }
  state = kIdle;
}

// Called with moduleMutex_ held. After an automatic response it only marks the results as failed;
// the caller is told through noAdvice() only when a request was waiting.
void PidAdvisor::publishFailure(const std::string& why) {
  publishFailedResults();
  if (responseRequested || calculateRequested) {
    noAdvice(why);
  }
  if (responseRequested) {
    response_->set(0LL);
    responseRequested = false;
  }
  if (calculateRequested) {
    // Kept so that a later automatic response does not show results as if the calculation had
    // succeeded. publish() drops it when a calculation passes.
    calculationFailure = why;
    // The advice of a model that broke down is not kept either.
    if (gainsBeforeAdvice) {
      const auto& [p, i, d, t] = *gainsBeforeAdvice;
      // Set without their callbacks, as putting old values back is no change by the user and must
      // not restart anything or alter the gains again.
      p_->setWithoutCallback(p);
      i_->setWithoutCallback(i);
      d_->setWithoutCallback(d);
      dLimitTimeConstant_->setWithoutCallback(t);
    }
    // A failed calculation is finished as well, so progress reaches 1.0 before the calculate node
    // falls to 0.
    progress_->set(1.0);
    calculate_->set(0LL);
    calculateRequested = false;
  }
  gainsBeforeAdvice.reset();
  state = kIdle;
}

// Expects moduleMutex_ to be held: failCalculation() takes it for this call, and publishFailure()
// runs under the lock of run().
void PidAdvisor::publishFailedResults() {
  // No number of a model that broke down is shown as if it held: the results read as not a
  // number, unstable, the target failed, and the curves empty.
  const double none = std::numeric_limits<double>::quiet_NaN();
  bw_->set(none);
  pm_->set(none);
  pmFreq_->set(none);
  stable_->set(0LL);
  targetFail_->set(1LL);
  bode_->set(CoreAdvisorWave(0, 0, {}, {}, {}));
  step_->set(CoreAdvisorWave(1, 0, {}, {}, {}));
}

}  // namespace vornak
