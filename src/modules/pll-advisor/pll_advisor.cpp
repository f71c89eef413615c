#include "modules/pll-advisor/pll_advisor.hpp"

#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>

#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "modules/common/module_param_factory.hpp"
#include "modules/pll-advisor/pll_loop_maths.hpp"
#include "qvInterface/qvCore/waves/CoreAdvisorWave.hpp"

namespace vornak {

namespace {

using namespace std::chrono_literals;

constexpr double kBandwidthLevel = 0.7079457843841379;
constexpr double kMaxDemodBandwidth = 1000000.0;
constexpr double kPerBaseSample = 7.111111111111111e-08;  // 1 / 14062500
constexpr long long kIdle = 0;
constexpr long long kAdviceRequested = 1;
constexpr long long kResponseRequested = 2;
constexpr long long kResultReady = 3;

bool differs(double a, double b) { return std::abs(a - b) > 1e-15; }

}  // namespace

PllAdvisor::PllAdvisor(threading::ExceptionCarrier& carrier, ClientSession& session,
                       const std::string& directory, std::string sessionDirectoryName)
    : BasicCoreModule("pllAdvisor", carrier, session, directory, std::move(sessionDirectoryName)) {
  ModuleParamFactory factory(params_, paramMutex_);
  const ParamLimits<double> anyDouble{};
  const ParamLimits<long long> anyInt{};
  const ModuleParamTraits readOnly = paramOrdinary | paramReadOnly;
  factory.makeParam(p_, "p", anyDouble, 1.0, paramOrdinary);
  factory.makeParam(i_, "i", anyDouble, 0.0, paramOrdinary);
  factory.makeParam(d_, "d", anyDouble, 0.0, paramOrdinary);
  factory.makeParam(targetbw_, "targetbw", anyDouble, 10000.0, &targetBandwidth, paramOrdinary);
  // "demodbw" and "order" are compared with the values of the last computation to detect a
  // change; a binding would copy every set into them at once and hide it.
  factory.makeParam(demodbw_, "demodbw", anyDouble, 20000.0, paramOrdinary);
  factory.makeParam(center_, "center", anyDouble, 10000000.0, &center, paramOrdinary);
  factory.makeParam(order_, "order", anyInt, 1LL, paramOrdinary);
  factory.makeParam(rate_, "rate", anyDouble, 0.0, paramOrdinary);
  factory.makeParam(pllbw_, "pllbw", anyDouble, 0.0, readOnly);
  factory.makeParam(pm_, "pm", anyDouble, 0.0, readOnly);
  factory.makeParam(pmfreq_, "pmfreq", anyDouble, 0.0, readOnly);
  factory.makeParam(calculate_, "calculate", anyInt, 0LL, paramOrdinary);
  factory.makeParam(targetfail_, "targetfail", anyInt, 0LL, readOnly);
  factory.makeParam(bode_, "bode", readOnly);
  factory.makeParam(mode_, "mode", anyInt, 0LL, &mode, paramOrdinary);
  factory.makeParam(q_, "q", anyDouble, 1000.0, &q, paramOrdinary);
  factory.makeParam(stable_, "stable", anyInt, 0LL, readOnly);
}

PllAdvisor::~PllAdvisor() {
  // The thread must end before the members its passes use.
  try {
    stop();
  } catch (const std::exception& e) {
    logging::debug() << "PLL advisor stopped with: " << e.what();
  }
}

void PllAdvisor::pre() { setPriority(Priority::normal); }

void PllAdvisor::run() {
  handleExternalRequests();
  if (finished_) {
    std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(5ms);
    return;
  }
  switch (state) {
    case kIdle:
      std::this_thread::sleep_for(100ms);
      break;
    case kAdviceRequested:
      advise();
      state = kResponseRequested;
      break;
    case kResponseRequested:
      response();
      break;
    default:
      break;
  }
  {
    std::lock_guard<std::mutex> lock(moduleMutex_);
    if (state == kIdle) {
      const long long calculate = calculate_->getInt();
      if (calculate == 1) {
        targetBandwidth = targetbw_->getDouble();
        order = order_->getInt();
        mode = mode_->getInt();
        q = q_->getDouble();
        demodBandwidth = demodbw_->getDouble();
        state = kAdviceRequested;
        computedFrom = currentInputs();
      } else if (calculate == 0 && coefficientsChanged()) {
        convertParameters();
        logging::debug() << "Detected PLL coefficient change. Will calculate frequency response.";
        state = kResponseRequested;
        computedFrom = currentInputs();
      }
    }
    if (state == kResultReady) {
      publish();
      state = kIdle;
    }
  }
  std::this_thread::sleep_for(5ms);
}

bool PllAdvisor::coefficientsChanged() const {
  return differs(p_->getDouble() * 180.0, -kp) ||
         differs(i_->getDouble() * 180.0 * kPerBaseSample, -ki) ||
         differs(d_->getDouble() * 180.0 * detail::kPllBaseRate, -kd) ||
         differs(sampleRate, rate_->getDouble()) || differs(demodBandwidth, demodbw_->getDouble()) ||
         order != order_->getInt();
}

void PllAdvisor::convertParameters() {
  kp = p_->getDouble() * -180.0;
  ki = i_->getDouble() * -180.0 * kPerBaseSample;
  kd = d_->getDouble() * -180.0 * detail::kPllBaseRate;

  // The loop runs at the base rate divided by a power of two; the nearest one is taken.
  const double rate = rate_->getDouble();
  long long n = 0;
  if (rate > 0.0) {
    const double exponent =
        std::floor(std::log(1.8e9 / rate * 0.0078125) / 0.6931471805599453 + 0.5);
    if (std::isfinite(exponent)) {
      n = static_cast<long long>(std::clamp(exponent, 0.0, 7.0));
    }
  }
  rateExponent = n;
  sampleRate = detail::kPllBaseRate / std::pow(2.0, static_cast<double>(n));
  rate_->set(sampleRate);

  demodBandwidth = demodbw_->getDouble();
  if (demodBandwidth > kMaxDemodBandwidth) {
    logging::warning() << "Demodulator bandwidth larger than 1MHz is not supported for PLL.";
    demodBandwidth = kMaxDemodBandwidth;
  }
  order = order_->getInt();
  mode = mode_->getInt();
  q = q_->getDouble();
}

void PllAdvisor::response() {
  std::unique_ptr<detail::PllModel> model;
  try {
    model = std::make_unique<detail::PllModel>(kp, ki, kd, static_cast<unsigned long>(order),
                                               demodBandwidth,
                                               static_cast<unsigned long>(rateExponent));
  } catch (const QVAPIException& e) {
    // An order the demodulator does not have: nothing to show, and the worker keeps serving.
    logging::warning() << e.what();
    state = kIdle;
    return;
  }
  const detail::PllModel& m = *model;
  if (logging::isEnabled()) {
    std::ostringstream bandwidth;
    bandwidth << detail::gainCrossOver(m.closedLoop, kBandwidthLevel);
    char text[64];
    std::snprintf(text, sizeof(text), "%f", demodBandwidth);
    logging::debug() << "BW = " << text << " -> calc_bw = " << bandwidth.str();
  }
  bodeGrid = detail::logGrid(-1, 5.301029995663981, 250);
  const auto values = detail::responseAtHz(m.closedLoop, bodeGrid);
  bodeReal.clear();
  bodeImag.clear();
  for (const auto& v : values) {
    bodeReal.push_back(v.real());
    bodeImag.push_back(v.imag());
  }
  const detail::Chain chain{{m.oscillator, 1},
                            {m.delay, 1},
                            {m.demodulatorStage, static_cast<unsigned long>(order)},
                            {m.controller, 1}};
  pllBandwidth = detail::gainCrossOver(chain, kBandwidthLevel);
  const auto margins = detail::closedLoopPhaseMargin(chain);
  if (margins.phaseMargins.empty()) {
    phaseMargin = 0.0;
    stable = false;
  } else {
    phaseMargin = margins.phaseMargins.back();
    phaseMarginFrequency = margins.phaseMarginFrequencies.back();
    stable = phaseMargin >= stablePhaseMargin && margins.stable;
  }
  state = kResultReady;
}

PllAdvisor::Inputs PllAdvisor::currentInputs() const {
  return Inputs{p_->getDouble(),     i_->getDouble(),  d_->getDouble(),        rate_->getDouble(),
                demodbw_->getDouble(), order_->getInt(), calculate_->getInt()};
}

void PllAdvisor::publish() {
  const Inputs now = currentInputs();
  targetbw_->set(targetBandwidth);
  if (now.demodbw == computedFrom.demodbw) {
    demodbw_->set(demodBandwidth);
  }
  if (now.order == computedFrom.order) {
    order_->set(order);
  }
  if (now.p == computedFrom.p) {
    p_->set(kp / -180.0);
  }
  if (now.i == computedFrom.i) {
    i_->set(ki / -1.28e-5);
  }
  if (now.d == computedFrom.d) {
    d_->set(kd / -2531250000.0);
  }
  if (now.rate == computedFrom.rate) {
    rate_->set(sampleRate);
  }
  pllbw_->set(pllBandwidth);
  pm_->set(phaseMargin);
  pmfreq_->set(phaseMarginFrequency);
  stable_->set(static_cast<long long>(stable ? 1 : 0));
  // An advice asked for while a response was pending starts after it instead of being dropped.
  if (now.calculate == computedFrom.calculate) {
    calculate_->set(0LL);
  }
  targetfail_->set(static_cast<long long>(targetBandwidth > pllBandwidth ? 1 : 0));
  bode_->set(CoreAdvisorWave(0, 0, bodeGrid, bodeReal, bodeImag));
}

}  // namespace vornak
