#pragma once

#include <complex>
#include <functional>
#include <utility>
#include <vector>

// Sampled-data maths of the PLL advisor, independent of the control-system library: polynomials
// have their coefficients in powers of 1/z, and frequencies are in Hz unless a name says
// otherwise.
namespace vornak::detail {

// H(z) = (b[0] + b[1] z^-1 + ...) / (a[0] + a[1] z^-1 + ...), sample period samplingTime.
struct TransferFunction {
  TransferFunction() = default;
  TransferFunction(std::vector<double> num, std::vector<double> den, double ts)
      : numerator(std::move(num)), denominator(std::move(den)), samplingTime(ts) {}

  // Equal lengths, and no position where both lists are zero at either end.
  void kernel();

  std::vector<double> numerator;
  std::vector<double> denominator;
  double samplingTime = 0.0;
};

// Stages of a loop, each raised to its power; responses combine point by point.
using Chain = std::vector<std::pair<TransferFunction, unsigned long>>;

struct LoopMargins {
  bool stable = true;
  std::vector<double> phaseMargins;
  std::vector<double> phaseMarginFrequencies;
};

std::vector<double> polynomialProduct(const std::vector<double>& a, const std::vector<double>& b);
std::vector<double> logGrid(double a, double b, std::size_t n);
std::vector<double> linearGrid(double a, double b, std::size_t n);

std::complex<double> inverseZRatioAt(std::vector<double> numerator,
                                       std::vector<double> denominator, std::complex<double> z);
std::complex<double> responseAtHz(const TransferFunction& tf, double f);
std::vector<std::complex<double>> responseAtHz(const TransferFunction& tf, const std::vector<double>& f);
void chainResponseAtHz(const Chain& chain, double f, double& magnitude, double& phase);
void chainResponseAtHz(const Chain& chain, const std::vector<double>& f, std::vector<double>& magnitudes,
                std::vector<double>& phases);

// L = magnitude e^(j phase) becomes L / (1 + L); returns the new phase.
double closedLoop(double& magnitude, double& phase);
void closedLoop(std::vector<double>& magnitudes, std::vector<double>& phases);

// The lowest frequency in Hz, on a grid refined down to 1e-4 Hz between 1e-4 Hz and 1 MHz, at
// which the magnitude g(f) falls below `level`.
double searchBelow(const std::function<double(double)>& magnitude, double level);
double gainCrossOver(const TransferFunction& tf, double level);
// The same for the closed-loop magnitude |L / (1 + L)| of the chain.
double gainCrossOver(const Chain& chain, double level);
// The -3 dB crossing of gainCrossOver, in rad/s.
double bandwidthRadPerSecond(const TransferFunction& tf);
double bandwidthRadPerSecond(const Chain& chain);
// Phase margin where the closed-loop magnitude first falls below 1.
LoopMargins closedLoopPhaseMargin(const Chain& chain);

std::vector<double> phase(const std::vector<std::complex<double>>& values);
std::vector<double> gain(const std::vector<std::complex<double>>& values);
std::vector<double> phaseDeg(const std::vector<std::complex<double>>& values);
std::vector<double> gainDB(const std::vector<std::complex<double>>& values);

// The discrete loop of a demodulator PLL. The phase is measured in half cycles and the
// controller's output is a frequency in Hz; ki and kd are per sample of the 14062500 Hz base
// rate.
class PllModel {
public:
  PllModel(double kp, double ki, double kd, unsigned long order, double demodBandwidth,
           unsigned long rateExponent);

  unsigned long rateExponent;
  double sampleRate;
  TransferFunction delay;
  TransferFunction demodulatorStage;
  TransferFunction demodulator;
  TransferFunction controller;
  TransferFunction oscillator;
  TransferFunction openLoop;
  TransferFunction closedLoop;
};

constexpr double kPllBaseRate = 14062500.0;  // 1.8e9 / 128

}  // namespace vornak::detail
