/*
 * Turns the device family's figures and the advisor's settings into five transfer functions, then
 * multiplies out whichever stretch of the loop a caller asks for. The constructor does all the
 * building, so a later change to a gain or time constant in `params` does not reach the blocks.
 * While building, it also records the sum of time constants, the dominant one with its order, and
 * the integrator count. The path methods only choose block indices around the ring and chain those
 * blocks together.
 */
#include "modules/pid-advisor/pid_model.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "foundation/Exception.hpp"

namespace vornak::detail {

namespace {

// The damping of the instrument's own second-order low-passes.
constexpr double kPathDamping = 0.706;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Coefficients run from the highest power of s down: {tau, 1} is tau*s + 1, and {1, 0} is s.
control::TransferFn block(std::vector<double> num, std::vector<double> den, double delay, const char* name) {
  control::TFProperties props;
  props.delay = delay;
  props.name = name;
  return control::TransferFn(num, den, props);
}

// The numerator equals the constant term of the denominator, so the gain at zero frequency is 1.
// `bandwidth` is in Hz and becomes an angular frequency here.
control::TransferFn secondOrderLowPass(double bandwidth, double delay, const char* name) {
  const double w = kTwoPi * bandwidth;
  return block({w * w}, {1.0, 2.0 * kPathDamping * w, w * w}, delay, name);
}

}  // namespace

// The dominant time constant starts at the shortest one the device's top frequency allows, so a
// block has to be slower than that to take its place.
PidModel::PidModel(const DeviceParams& device, const PidAdvisorParams& settings)
    : deviceParams(device), params(settings), dominantTimeConstant(1.0 / (kTwoPi * device.maxFrequency)) {
  const long long in = params.pidInput;
  const auto inputKind = getInputSignalType(in);
  if (inputKind == PID_INPUT_AUXIN) {
    input = secondOrderLowPass(deviceParams.auxInBandwidth, deviceParams.auxInDelay, "Input");
    // This path adds to the sum without calling track(), so it never becomes the dominant time
    // constant.
    sumTimeConstants += 1.0 / (kTwoPi * deviceParams.auxInBandwidth);
    demodulator = block({1.0}, {1.0}, 0.0, "Demodulator");
  } else {
    input = block({1.0}, {1.0}, deviceParams.inputPathDelay, "Input");
    const long long n = params.demodOrder;
    // The gain is spread over the n stages so that the whole cascade has 2^-0.5, about 0.707, at
    // any positive order. With n = 4 each stage has about 0.917, and 0.917^4 is about 0.707.
    const double g = in == 3 ? 1.0 : std::pow(2.0, -0.5 / static_cast<double>(n));
    demodulator = block({g}, {params.demodTimeConstant, 1.0}, 0.0, "Demodulator");
    // A negative order would wrap to a huge unsigned power, hence the floor of 0.
    demodulator.pow(static_cast<std::uint64_t>(std::max<long long>(n, 0)));
    demodulator.properties.name = "Demodulator";
    // Set after the power is taken, so the delay counts once for the cascade and not once per
    // stage.
    demodulator.properties.delay = deviceParams.demodDelay;
    track(params.demodTimeConstant, n);
  }

  // The derivative is filtered even when its time constant is set to 0: the device's own limit
  // bandwidth gives the smallest value.
  const double tf = std::max(1.0 / (kTwoPi * deviceParams.dLimitBandwidth), params.dLimitTimeConstant);
  // P + I/s + D*s/(tf*s + 1) over one common denominator. With P = 1, I = 100, D = 0.01 and tf =
  // 0.001 the numerator is {0.011, 1.1, 100}. The delay is half a sample at the PID's rate.
  pid = block({params.p * tf + params.d, params.p + params.i * tf, params.i}, {tf, 1.0, 0.0}, 0.5 / params.rate,
              "PID");

  const double h = static_cast<double>(params.demodHarmonic);
  switch (getOutputSignalType(params.pidOutput)) {
    case PID_OUTPUT_SIGOUT_AMPLITUDE:
    case PID_OUTPUT_SIGOUT_OFFSET:
      output = block({1.0}, {1.0}, deviceParams.outputPathDelay, "Output");
      break;
    case PID_OUTPUT_AUXOUT_OFFSET:
      output = secondOrderLowPass(deviceParams.auxOutBandwidth, deviceParams.auxOutDelay, "Output");
      break;
    case PID_OUTPUT_DEMOD_PHASE: {
      // Shifting the phase of the very demodulator that is measured turns the sign around.
      const double sign = (in == 3 && params.inputOutputSameChannel) ? -1.0 : 1.0;
      output = block({sign * h}, {1.0}, deviceParams.outputPathDelay + deviceParams.oscillatorDelay, "Output");
      break;
    }
    case PID_OUTPUT_OSCILLATOR_FREQUENCY:
      output = block({h}, {1.0}, deviceParams.outputPathDelay + deviceParams.oscillatorDelay, "Output");
      break;
    // Unknown selections have already thrown in getOutputSignalType(), so only the family's
    // remaining output kinds get this plain gain of 1.
    default:
      output = block({1.0}, {1.0}, 0.0, "Output");
      break;
  }

  const double k = params.dutGain;
  // 360 degrees per cycle converts frequency into phase, with the sign reversed for families that
  // invert the phase.
  const double kappa = deviceParams.phaseInverted ? -360.0 : 360.0;
  const double delay = params.dutDelay;
  switch (params.dutSource) {
    case 0:
      dut = block({k}, {1.0}, delay, "DUT");
      break;
    case 1: {
      const double tau = 1.0 / (kTwoPi * params.dutBw);
      dut = block({k}, {tau, 1.0}, delay, "DUT");
      track(tau, 1);
      break;
    }
    case 2: {
      const double w = kTwoPi * params.dutBw;
      dut = block({k * w * w}, {1.0, 2.0 * params.dutDamping * w, w * w}, delay, "DUT");
      track(1.0 / w, 2);
      break;
    }
    case 3: {
      // A resonator's phase answers a frequency offset with this time constant. Q = 10 at 100 kHz
      // gives about 31.8 us, and so a magnitude of about 0.0115 degrees per Hz at rest.
      const double tau = params.dutQ / (std::numbers::pi * params.dutFcenter);
      dut = block({kappa * tau}, {tau, 1.0}, delay, "DUT");
      track(tau, 1);
      break;
    }
    case 4:
      dut = block({kappa}, {1.0, 0.0}, delay, "DUT");
      // The device under test is built last, so no later track() call resets this count.
      ++integratorCount;
      break;
    case 5: {
      const double tau = 1.0 / (kTwoPi * params.dutBw);
      dut = block({360.0 * k}, {tau, 1.0, 0.0}, delay, "DUT");
      ++integratorCount;
      break;
    }
    case 6: {
      // The negated test also catches a value that is not a number. Only the model's own copy is
      // changed, which keeps the division below finite for a finite Q.
      if (!(params.dutFcenter > 0.0)) {
        params.dutFcenter = 1e-6;
      }
      const double tau = 2.0 * params.dutQ / (kTwoPi * params.dutFcenter);
      dut = block({k}, {tau, 1.0}, delay, "DUT");
      track(tau, 1);
      break;
    }
    default:
      dut = block({1.0}, {1.0}, delay, "DUT");
      break;
  }
}

void PidModel::track(double timeConstant, long long order) {
  sumTimeConstants += timeConstant;
  // A tie keeps the earlier block. A demodulator at 100 us followed by a 1 kHz first-order device,
  // about 159 us, makes the device dominant with order 1 and the sum about 259 us.
  if (timeConstant > dominantTimeConstant) {
    dominantTimeConstant = timeConstant;
    dominantOrder = order;
    integratorCount = 0;
  }
}

PidInputSignalType_enum PidModel::getInputSignalType(long long selection) const {
  const auto found = deviceParams.inputSignalTypes.find(selection);
  if (found == deviceParams.inputSignalTypes.end()) {
    QV_THROW(Exception("Invalid or not yet supported pid input signal index " + std::to_string(selection) +
                       " for device type " + deviceParams.deviceType + "."));
  }
  return found->second;
}

PidOutputSignalType_enum PidModel::getOutputSignalType(long long selection) const {
  const auto found = deviceParams.outputSignalTypes.find(selection);
  if (found == deviceParams.outputSignalTypes.end()) {
    QV_THROW(Exception("Invalid or not yet supported pid output signal index " + std::to_string(selection) +
                       " for device type " + deviceParams.deviceType + "."));
  }
  return found->second;
}

const control::TransferFn& PidModel::getSystemByIdx(std::size_t index) const {
  switch (index) {
    case 0: return input;
    case 1: return demodulator;
    case 2: return pid;
    case 3: return output;
    case 4: return dut;
    // The range methods reduce their indices modulo 5, so paths built from them never get here.
    default: QV_THROW(Exception("Unknown system index in PID model."));
  }
}

std::vector<std::size_t> PidModel::getForwardRange(std::size_t a, std::size_t b) {
  // Going past the end of the ring continues at block 0. From 1 to 3 this gives 2, 3; from 3 to 1
  // it gives 4, 0, 1; equal points give the full ring.
  if (a >= b) {
    b += 5;
  }
  std::vector<std::size_t> range;
  for (std::size_t k = a + 1; k <= b; ++k) {
    range.push_back(k % 5);
  }
  return range;
}

std::vector<std::size_t> PidModel::getFeedbackRange(std::size_t a, std::size_t b) {
  // Starts just after the forward range and runs up to block a, so the two ranges together hold
  // each block once. From 1 to 3 this gives 4, 0, 1; equal points give an empty range.
  const std::size_t start = a < b ? b + 1 : b + 6;
  std::vector<std::size_t> range;
  for (std::size_t k = start; k <= a + 5; ++k) {
    range.push_back(k % 5);
  }
  return range;
}

control::TransferFn PidModel::series(const std::vector<std::size_t>& blocks) const {
  // Starting from 1 makes an empty range a plain gain of 1, which is what feedbackPathTf() returns
  // for the full loop.
  control::TransferFn result({1.0}, {1.0}, control::TFProperties{});
  for (const std::size_t index : blocks) {
    result = control::mult(result, getSystemByIdx(index));
  }
  return result;
}

control::TransferFn PidModel::openPathTf(bool fullLoop) const {
  const auto a = static_cast<std::size_t>(fullLoop ? 1 : params.tfInput);
  const auto b = static_cast<std::size_t>(fullLoop ? 1 : params.tfOutput);
  return series(getForwardRange(a, b));
}

control::TransferFn PidModel::feedbackPathTf(bool fullLoop) const {
  const auto a = static_cast<std::size_t>(fullLoop ? 1 : params.tfInput);
  const auto b = static_cast<std::size_t>(fullLoop ? 1 : params.tfOutput);
  return series(getFeedbackRange(a, b));
}

}  // namespace vornak::detail
