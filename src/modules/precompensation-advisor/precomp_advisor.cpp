/*
 * Simulates how a chain of correction filters changes a test signal and publishes the initial,
 * forward and backward waves as module parameters. A change of the signal goes through
 * onChangePlotParam, which rebuilds the initial wave, while filter changes first adjust their
 * values to the sampling rate; both lead to recompute, which updates the latency and then filters
 * copies of the initial wave. The run pass polls the device and feeds a new sample clock in
 * through the sampling frequency parameter, whose callback redoes the whole path. Long work checks
 * for a stop request, and an interrupted result is dropped, not published.
 */
#include "modules/precompensation-advisor/precomp_advisor.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <thread>
#include <tuple>

#include "nodes/paths_and_props/node_path.hpp"
#include "logging/log_record.hpp"
#include "modules/common/module_param_factory.hpp"
#include "nodes/paths_and_props/pather.hpp"
#include "qvInterface/qvCore/session/commands/poll_functions.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeTree.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "qvInterface/qvCore/waves/CoreAdvisorWave.hpp"
#include "utils/release_later.hpp"

namespace vornak {

namespace {

using namespace std::chrono_literals;

constexpr long long kSourceStep = 0;
constexpr long long kSourcePulse = 1;
constexpr long long kSourceAwg = 2;
constexpr long long kSourceVector = 3;
// Above kLeadSamples, so a clamped wave always reaches past time 0 and contains the step or the
// pulse.
constexpr long long kMinPoints = 200;
constexpr long long kMaxPoints = 10000000;
// The step and the pulse start this many samples before time 0.
constexpr long long kLeadSamples = 96;
constexpr double kMaxDouble = std::numeric_limits<double>::max();

}  // namespace

// Gives no wave when the module is stopping; callers must then leave the published wave as it is.
std::optional<CoreAdvisorWave> PrecompAdvisor::timeWave(std::vector<double> grid, std::vector<double> x) const {
  // What is moved in is not copied; the zeros come stretch by stretch.
  auto y = detail::zerosInStretches(grid.size(), stopping);
  if (!y) {
    return std::nullopt;
  }
  return CoreAdvisorWave(1, 0, std::move(grid), std::move(x), std::move(*y));
}

// An empty wave means the work was cut short: the parameter keeps its previous wave.
void PrecompAdvisor::setWave(ModuleParamCoreAdvisorWave& param, std::optional<CoreAdvisorWave> wave) {
  if (wave) {
    param.set(std::move(*wave));
  }
}

// Creates every parameter before the first computation, because recompute reads the switches and
// values of all filters. The paths are the names under which the settings are reached, and most
// writable ones name the callback that brings the waves up to date.
PrecompAdvisor::PrecompAdvisor(threading::ExceptionCarrier& carrier, ClientSession& session,
                               const std::string& directory, std::string sessionDirectoryName)
    : BasicCoreModule("precompensationAdvisor", carrier, session, directory, std::move(sessionDirectoryName)),
      latencyTable{{"base", 72}, {"exponential", 88}, {"highpass", 96}, {"bounce", 32}, {"FIR", 136}} {
  ModuleParamFactory f(params_, paramMutex_);
  const ParamLimits<double> anyDouble{};
  const ParamLimits<double> positive{0.0, kMaxDouble};
  const ParamLimits<long long> anyInt{};
  const ParamLimits<long long> flag{0, 1};
  const ParamLimits<std::string> text{};
  const ParamLimits<std::vector<double>> vector{};
  const ModuleParamTraits rw = paramOrdinary;
  const ModuleParamTraits ro = paramOrdinary | paramReadOnly;
  auto& self = *this;
  using P = PrecompAdvisor;

  for (std::size_t n = 0; n < kExponentialCount; ++n) {
    const Pather pather("expindex", n);
    f.makeParam(expEnable_[n], pather.str("exponentials/$expindex$/enable"), flag, 0LL, self,
                &P::recalculateResponse, rw);
    f.makeParam(expTimeConstant_[n], pather.str("exponentials/$expindex$/timeconstant"), anyDouble, 1e-6, self,
                &P::onChangeExpFilterParam, rw);
    f.makeParam(expAmplitude_[n], pather.str("exponentials/$expindex$/amplitude"), anyDouble, 0.0, self,
                &P::onChangeExpFilterParam, rw);
  }
  f.makeParam(highPassEnable_, "highpass/0/enable", flag, 0LL, self, &P::recalculateResponse, rw);
  f.makeParam(highPassTimeConstant_, "highpass/0/timeconstant", anyDouble, 1e-6, self,
              &P::onChangeHighPFilterParam, rw);
  f.makeParam(bounceEnable_, "bounces/0/enable", flag, 0LL, self, &P::recalculateResponse, rw);
  f.makeParam(bounceDelay_, "bounces/0/delay", positive, 5e-9, self, &P::onChangeBounceFilterParam, rw);
  f.makeParam(bounceAmplitude_, "bounces/0/amplitude", ParamLimits<double>{-1.0, 1.0}, 0.0, self,
              &P::onChangeBounceFilterParam, rw);
  f.makeParam(firEnable_, "fir/enable", flag, 0LL, self, &P::recalculateResponse, rw);
  // A one followed by zeros passes the signal through unchanged.
  std::vector<double> unitFir(firCoefficientCount, 0.0);
  unitFir[0] = 1.0;
  f.makeParam(firCoefficients_, "fir/coefficients", vector, unitFir, self, &P::onChangeFIRParam, rw);
  f.makeParam(inputVector_, "wave/input/inputvector", vector, std::vector<double>(), self, &P::onChangePlotParam,
              rw);
  f.makeParam(inputSamplingFreq_, "wave/input/samplingfreq", positive, 2400000000.0, self, &P::onChangePlotParam,
              rw);
  f.makeParam(inputDelay_, "wave/input/delay", anyDouble, 0.0, self, &P::onChangePlotParam, rw);
  f.makeParam(inputGain_, "wave/input/gain", anyDouble, 1.0, self, &P::onChangePlotParam, rw);
  f.makeParam(inputOffset_, "wave/input/offset", anyDouble, 0.0, self, &P::onChangePlotParam, rw);
  f.makeParam(statusString_, "wave/input/statusstring", text, std::string(), ro);
  // The limits let any integer through; clampPlotPointsNoCallback brings it into range before a
  // step or a pulse is built.
  f.makeParam(length_, "wave/input/length", anyInt, 1500LL, self, &P::onChangePlotParam, rw);
  // Values outside the known sources are accepted here and turned back into the step source by
  // onChangePlotParam.
  f.makeParam(source_, "wave/input/source", anyInt, 0LL, self, &P::onChangePlotParam, rw);
  f.makeParam(awgIndex_, "wave/input/awgindex", ParamLimits<long long>{0, 8}, 0LL, self, &P::onChangeAWGIndex, rw);
  f.makeParam(waveIndex_, "wave/input/waveindex", ParamLimits<long long>{0, 16000}, 0LL, self,
              &P::onChangeWaveIndex, rw);
  f.makeParam(initialWave_, "wave/output/initialwave", ro);
  f.makeParam(forwardWave_, "wave/output/forwardwave", ro);
  f.makeParam(backwardWave_, "wave/output/backwardwave", ro);
  f.makeParam(latencyEnable_, "latency/enable", flag, 0LL, self, &P::onChangeLatencyEnable, rw);
  f.makeParam(latencyValue_, "latency/value", positive, 0.0, ro);
  f.makeParam(samplingFreq_, "samplingfreq", positive, 2400000000.0, self, &P::onChangeSamplingFreq, ro);
  f.makeParam(device_, "device", text, std::string(), self, &P::onChangeDevice, rw);

  // Last, since it uses the parameters above. With the defaults it builds a step of 1500 samples
  // at 2.4 GHz and its filtered waves.
  onChangePlotParam();
}

PrecompAdvisor::~PrecompAdvisor() {
  // The thread must end before the members its passes use.
  try {
    stop();
  } catch (const std::exception& e) {
    // An exception leaving a destructor would end the program, so it is only logged.
    logging::debug() << "Precompensation advisor stopped with: " << e.what();
  }
  // Waves of up to 10^7 points hold up to a gigabyte together: their memory is given back off
  // the path of the caller that ends the module.
  try {
    utils::releaseLater(std::make_tuple(initialWave_->take(), forwardWave_->take(), backwardWave_->take(),
                                        std::move(awgWave)));
  } catch (const std::bad_alloc&) {
    // Given back here, with the members.
  }
}

void PrecompAdvisor::pre() { setPriority(Priority::elevated); }

double PrecompAdvisor::fs() const { return samplingFreq_->getDouble(); }

void PrecompAdvisor::recompute() {
  if (endRequested()) {
    return;  // writes applied on the way to a stop need no waves
  }
  // Before the filters, because applyFilters may call LatencySimulation, which reads the latency
  // value set here.
  calcLatency();
  applyFilters();
}

void PrecompAdvisor::recalculateResponse() { recompute(); }

void PrecompAdvisor::onChangePlotParam() {
  if (endRequested()) {
    return;
  }
  switch (source_->getInt()) {
    case kSourceStep:
      // The limit must be applied first: the length is converted to an unsigned size, and a
      // negative one would turn into a huge count.
      clampPlotPointsNoCallback();
      createStepSignal();
      break;
    case kSourcePulse:
      clampPlotPointsNoCallback();
      createPulseSignal();
      break;
    case kSourceAwg:
      forceAWGDescUpdate();
      break;
    case kSourceVector:
      if (createSignalFromInputVector()) {
        statusString_->set(std::string("OK"));
      } else if (!endRequested()) {
        // Reached only when the vector was refused. When a stop cut the work short the status text
        // would not describe the reason, so nothing is logged then.
        logging::warning() << "precompensationAdvisor: " << statusString_->getString();
      }
      break;
    default:
      // Setting the source calls back into this function, which then builds the step.
      source_->set(kSourceStep);
      break;
  }
  recompute();
}

// Writes without the callback, since the callback of the length is onChangePlotParam, which is the
// caller here.
void PrecompAdvisor::clampPlotPointsNoCallback() {
  const long long n = length_->getInt();
  if (n < kMinPoints) {
    length_->setWithoutCallback(kMinPoints);
  } else if (n > kMaxPoints) {
    length_->setWithoutCallback(kMaxPoints);
  }
}

void PrecompAdvisor::createStepSignal() {
  const auto n = static_cast<std::size_t>(length_->getInt());
  const double rate = fs();
  const auto time = [rate](std::size_t j) {
    // The subtraction is done in signed integers; with an unsigned index the first 96 samples
    // would wrap around. At 2.4 GHz the grid starts at -40 ns.
    return static_cast<double>(static_cast<long long>(j) - kLeadSamples) / rate;
  };
  auto grid = detail::generateInStretches(n, time, stopping);
  // Sample 96, at time 0, is still 0; the first 1 is sample 97.
  auto x = detail::generateInStretches(
      n, [](std::size_t j) { return static_cast<long long>(j) > kLeadSamples ? 1.0 : 0.0; }, stopping);
  if (grid && x) {
    setWave(*initialWave_, timeWave(std::move(*grid), std::move(*x)));
  }
}

void PrecompAdvisor::createPulseSignal() {
  const auto n = static_cast<std::size_t>(length_->getInt());
  const double rate = fs();
  const auto time = [rate](std::size_t j) {
    return static_cast<double>(static_cast<long long>(j) - kLeadSamples) / rate;
  };
  auto grid = detail::generateInStretches(n, time, stopping);
  // A single sample of 1 at time 0, so the filtered waves show the impulse response of the enabled
  // filters.
  auto x = detail::generateInStretches(
      n, [](std::size_t j) { return static_cast<long long>(j) == kLeadSamples ? 1.0 : 0.0; }, stopping);
  if (grid && x) {
    setWave(*initialWave_, timeWave(std::move(*grid), std::move(*x)));
  }
}

// Resamples the input vector to the device rate by linear interpolation and applies gain, offset
// and delay. Returns false if the vector is refused, with the reason in the status string, or if
// the module is stopping; the initial wave is then left alone. A refused vector does not stop the
// caller from recomputing with the wave that is already there.
bool PrecompAdvisor::createSignalFromInputVector() {
  // Only this thread sets the vector.
  const std::vector<double>& v = inputVector_->getVector();
  const std::size_t n = v.size();
  if (n < 2) {
    statusString_->set(std::string("Source wave contains less than 2 samples, resampling impossible - ignoring"));
    return false;
  }
  const double rate = fs();
  const double tIn = 1.0 / inputSamplingFreq_->getDouble();
  // Length of the input measured in output samples: 1001 values at 1.2 GHz span 1000 input
  // periods, which is p = 2000 at 2.4 GHz and gives 2001 output samples. An input frequency of 0
  // makes p infinite, which the next test refuses.
  const double p = rate * static_cast<double>(n - 1) * tIn;
  // Not a number compares false everywhere; it is refused with the too-many message.
  if (!(p <= static_cast<double>(kMaxPoints))) {
    statusString_->set(std::string(
        "Resampling of the source wave to the target sample frequency will result in more than 10M samples - "
        "ignoring"));
    clampPlotPointsNoCallback();
    return false;
  }
  // Only converted after the limit check, because converting a value too large for the integer
  // type is undefined.
  const auto count = static_cast<std::size_t>(std::trunc(p)) + 1;
  // 100 values at an unchanged rate give 100 samples and are refused here.
  if (count < static_cast<std::size_t>(kMinPoints)) {
    statusString_->set(
        std::string("Resampling of the source wave to the target sample frequency will result in less than ") +
        "200" + " samples - ignoring");
    clampPlotPointsNoCallback();
    return false;
  }
  const double gain = inputGain_->getDouble();
  const double offset = inputOffset_->getDouble();
  const double delay = inputDelay_->getDouble();
  const auto u = [&](std::size_t k) { return v[k] * gain + offset; };
  // The delay is part of both time functions, so it cancels in the interpolation and only moves
  // the grid.
  const auto timeOf = [&](std::size_t k) { return delay + static_cast<double>(k) * tIn; };
  const auto time = [&](std::size_t j) { return delay + static_cast<double>(j) / rate; };
  auto grid = detail::generateInStretches(count, time, stopping);
  // Shared by all calls of the lambda below and only ever moves forward, so the samples must be
  // produced in ascending order. This keeps the whole resampling linear in the lengths.
  std::size_t k = 0;
  const auto interpolated = [&](std::size_t j) {
    const double t = time(j);
    // Stops at n - 2 so that k + 1 stays a valid index, even if rounding puts the last time just
    // past the end. The check for at least two values above keeps n - 2 from wrapping.
    while (t > timeOf(k + 1) && k < n - 2) {
      ++k;
    }
    // From 1.2 GHz to 2.4 GHz, output sample 3 lies 1.5 input periods after the start: k is 1 and
    // the result is halfway between values 1 and 2.
    return u(k) + (t - timeOf(k)) * (u(k + 1) - u(k)) / tIn;
  };
  auto x = grid ? detail::generateInStretches(count, interpolated, stopping) : std::nullopt;
  auto wave = x ? timeWave(std::move(*grid), std::move(*x)) : std::nullopt;
  if (!wave) {
    return false;
  }
  initialWave_->set(std::move(*wave));
  // A new count calls back into onChangePlotParam, which resamples to the same count and so ends
  // there. The initial wave is set first, so both passes find it in place.
  length_->set(static_cast<long long>(count));
  return true;
}

// Adds up the delay of the enabled filters in samples and converts it to seconds. Each enabled
// exponential counts separately. One exponential and the high-pass give 88 + 96 + 72 = 256
// samples, about 107 ns at 2.4 GHz.
void PrecompAdvisor::calcLatency() {
  int samples = 0;
  for (const auto& enable : expEnable_) {
    if (enable->getInt() != 0) {
      // at() throws for a missing name, so these keys must match the table filled in the
      // constructor.
      samples += latencyTable.at("exponential");
    }
  }
  if (highPassEnable_->getInt() != 0) {
    samples += latencyTable.at("highpass");
  }
  if (bounceEnable_->getInt() != 0) {
    samples += latencyTable.at("bounce");
  }
  if (firEnable_->getInt() != 0) {
    samples += latencyTable.at("FIR");
  }
  // The base share belongs to having any filter at all; with none enabled the latency is 0.
  if (samples != 0) {
    samples += latencyTable.at("base");
  }
  latencyValue_->set(static_cast<double>(samples) / fs());
}

// Moves the forward wave in time by the latency, or back to no shift when the option is off. The
// shift is added to the grid of the initial wave, not to the forward wave's own, so repeated calls
// do not add up.
void PrecompAdvisor::LatencySimulation() {
  const CoreAdvisorWave& forward = forwardWave_->getWave();
  const std::vector<double>& x = forward.doubleSignal("x");
  const std::vector<double>& initialGrid = initialWave_->getWave().doubleSignal("grid");
  // A forward wave from before the initial wave changed length cannot take the new grid.
  if (x.size() != initialGrid.size()) {
    return;
  }
  const double shift = latencyEnable_->getInt() != 0 ? latencyValue_->getDouble() : 0.0;
  auto grid = detail::generateInStretches(initialGrid.size(), [&](std::size_t j) { return initialGrid[j] + shift; },
                                          stopping);
  // x and y are copied because they are read from the very wave that the set below replaces. Each
  // step runs only if the one before finished, so a y implies the other two.
  auto xCopy = grid ? detail::copyInStretches(x, stopping) : std::nullopt;
  auto y = xCopy ? detail::copyInStretches(forward.doubleSignal("y"), stopping) : std::nullopt;
  if (y) {
    forwardWave_->set(CoreAdvisorWave(1, 0, std::move(*grid), std::move(*xCopy), std::move(*y)));
  }
}

void PrecompAdvisor::onChangeLatencyEnable() { LatencySimulation(); }

// Filters two separate copies of the initial samples, one for the forward and one for the backward
// wave, and publishes each with its own copy of the grid. The filters work in place and may return
// early on a stop, leaving samples partly filtered; the check before each grid copy keeps such
// data from being published.
void PrecompAdvisor::applyFilters() {
  // Only this thread changes the wave.
  const CoreAdvisorWave& initial = initialWave_->getWave();
  const std::vector<double>& grid = initial.doubleSignal("grid");
  const std::vector<double>& x = initial.doubleSignal("x");
  const double rate = fs();
  // A pass over the longest waves takes a good part of a second: a module asked to stop does
  // not finish the others.

  auto forward = detail::copyInStretches(x, stopping);
  if (!forward) {
    return;
  }
  std::vector<double>& f = *forward;
  if (highPassEnable_->getInt() != 0 && !stopping()) {
    detail::applyHPCFilter(f, highPassTimeConstant_->getDouble(), rate, stopping);
  }
  if (bounceEnable_->getInt() != 0 && !stopping()) {
    detail::applyBounceFilter(f, bounceDelay_->getDouble(), bounceAmplitude_->getDouble(), rate, stopping);
  }
  for (std::size_t n = 0; n < kExponentialCount; ++n) {
    if (expEnable_[n]->getInt() != 0 && !stopping()) {
      detail::applyExpFilter(f, expTimeConstant_[n]->getDouble(), expAmplitude_[n]->getDouble(), rate, stopping);
    }
  }
  // Computed outside the switch since both passes use it. Here the two lists go in as denominator,
  // numerator and in the backward pass the other way round; exchanging them inverts the ratio.
  const detail::FilterCoefficients fir = detail::firLinCoeff(firCoefficients_->getVector());
  if (firEnable_->getInt() != 0 && !stopping()) {
    detail::applyLinearFilter(fir.denominator, fir.numerator, f, stopping);
  }
  auto forwardGrid = stopping() ? std::nullopt : detail::copyInStretches(grid, stopping);
  // f refers into forward, so this move empties it; the backward pass starts from x again.
  auto forwardWave = forwardGrid ? timeWave(std::move(*forwardGrid), std::move(f)) : std::nullopt;
  if (!forwardWave) {
    return;
  }
  // Must be published before LatencySimulation, which reads the forward wave from the parameter
  // and not from here.
  forwardWave_->set(std::move(*forwardWave));
  if (latencyEnable_->getInt() != 0) {
    LatencySimulation();
  }

  auto backward = detail::copyInStretches(x, stopping);
  if (!backward) {
    return;
  }
  std::vector<double>& b = *backward;
  for (std::size_t n = 0; n < kExponentialCount; ++n) {
    if (expEnable_[n]->getInt() != 0 && !stopping()) {
      // The coefficients depend on the sampling rate, so they are derived anew on each pass
      // instead of being stored.
      const auto c = detail::expFilterLinCoeff(expTimeConstant_[n]->getDouble(), expAmplitude_[n]->getDouble(), rate);
      detail::applyLinearFilter(c.numerator, c.denominator, b, stopping);
    }
  }
  if (highPassEnable_->getInt() != 0 && !stopping()) {
    const auto c = detail::highPassLinCoeff(highPassTimeConstant_->getDouble(), rate);
    detail::applyLinearFilter(c.numerator, c.denominator, b, stopping);
  }
  if (bounceEnable_->getInt() != 0 && !stopping()) {
    const auto c = detail::bounceLinCoeff(bounceDelay_->getDouble(), bounceAmplitude_->getDouble(), rate);
    detail::applyLinearFilter(c.numerator, c.denominator, b, stopping);
  }
  if (firEnable_->getInt() != 0 && !stopping()) {
    detail::applyLinearFilter(fir.numerator, fir.denominator, b, stopping);
  }
  auto backwardGrid = stopping() ? std::nullopt : detail::copyInStretches(grid, stopping);
  setWave(*backwardWave_, backwardGrid ? timeWave(std::move(*backwardGrid), std::move(b)) : std::nullopt);
}

// Callback of every time constant and amplitude. It takes each pair to filter coefficients at the
// current rate and back, so the parameters show the values that the coefficients stand for. All
// pairs are redone, whichever one changed.
void PrecompAdvisor::onChangeExpFilterParam() {
  const double rate = fs();
  for (std::size_t n = 0; n < kExponentialCount; ++n) {
    const auto [alpha, k] =
        detail::calcExpFilterParams(expTimeConstant_[n]->getDouble(), expAmplitude_[n]->getDouble(), rate);
    const auto [tau, amplitude] = detail::calcExpFilterParamsReverse(alpha, k, rate);
    // With the callback these writes would enter this function again for each value.
    expTimeConstant_[n]->setWithoutCallback(tau);
    expAmplitude_[n]->setWithoutCallback(amplitude);
  }
  recompute();
}

void PrecompAdvisor::onChangeHighPFilterParam() {
  const double tau = highPassTimeConstant_->getDouble();
  const double snapped = detail::snapHighPassTimeConstant(tau, fs());
  if (snapped != tau) {
    // The set calls back here, now with the snapped value, when the framework sees a change.
    highPassTimeConstant_->set(snapped);
    // The nested call has done the rest; going on would compute the waves twice.
    return;
  }
  // A disabled high-pass does not enter the waves, so its value is stored without a new
  // computation.
  if (highPassEnable_->getInt() != 0) {
    recompute();
  }
}

// Also runs when only the amplitude changed. If the delay already fits the sample grid, the waves
// are recomputed at once when the filter is on. A delay that had to be moved is written back, and
// the callback of that write arrives here with the snapped value and recomputes. With the filter
// off, an unchanged delay is just written again.
void PrecompAdvisor::onChangeBounceFilterParam() {
  const double delay = bounceDelay_->getDouble();
  const double snapped = detail::snapBounceDelay(delay, fs());
  if (snapped == delay && bounceEnable_->getInt() != 0) {
    recompute();
    return;
  }
  bounceDelay_->set(snapped);
}

void PrecompAdvisor::onChangeFIRParam() {
  firCoefficients_->setImpl(detail::snapFirCoefficients(firCoefficients_->getVector()), false);
  recompute();
}

// The filter values are fitted to the new rate first. onChangePlotParam comes last because it
// rebuilds the initial wave at that rate and then recomputes with the final filter values,
// whichever filters are enabled.
void PrecompAdvisor::onChangeSamplingFreq() {
  onChangeExpFilterParam();
  onChangeHighPFilterParam();
  onChangeBounceFilterParam();
  onChangePlotParam();
}

void PrecompAdvisor::run() {
  handleExternalRequests();
  std::this_thread::sleep_for(5ms);
  // Without a device there is nothing to poll; changes of parameters have already been handled
  // above.
  if (device_->getString().empty()) {
    return;
  }
  CoreNodeTree tree;
  pollAndAppend(session(), 0.1, 50, tree, PollFlags::DEFAULT);
  const std::string clock = sampleClockPath();
  if (tree.find(clock) != tree.end()) {
    // Setting the rate runs onChangeSamplingFreq if it changed. This comes before the AWG check,
    // so that check already sees the new rate.
    samplingFreq_->set(session().getDouble(NodePath(clock)));
  }
  if (source_->getInt() == kSourceAwg) {
    checkAWGWaveChanges(tree);
  }
}

}  // namespace vornak
