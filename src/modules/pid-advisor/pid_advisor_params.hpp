#pragma once

#include <string>

namespace vornak::detail {

// The PID advisor's settings: most fields mirror a module parameter; the instrument reads fill
// the PID's selections, the smallest demodulator time constant and the PLL's automatic time
// constant. The model, the optimizer and the tuner work on copies.
struct PidAdvisorParams {
  long long tfInput = 1;
  long long tfOutput = 1;
  long long tfClosedLoop = 1;
  std::string pidType = "pid";
  double p = 1.0;
  double i = 100000.0;
  double d = 0.0;
  double dLimitTimeConstant = 0.0;
  double rate = 14060000.0;
  long long pidInput = 0;
  long long pidOutput = 0;
  bool inputOutputSameChannel = false;
  // Bits: 0 P, 1 I, 2 D, 3 derivative filter time constant.
  long long mode = 3;
  double targetBw = 10000.0;
  // Only the optimizer's copy lowers it below `targetBw`.
  double targetBwUsed = 10000.0;
  long long autoBw = 1;
  long long autoLimit = 1;
  bool guessRestart = true;
  bool pllAutoTimeConstant = false;
  long long dutSource = 0;
  double dutDelay = 0.0;
  double dutGain = 1.0;
  double dutBw = 1000.0;
  double dutFcenter = 100000.0;
  double dutDamping = 0.707;
  double dutQ = 10.0;
  long long demodHarmonic = 1;
  double demodTimeConstant = 0.0001;
  long long demodOrder = 4;
  double minTimeConstant = 1e-8;
  double timeStart = 0.0;
  double timeStop = 60.0;
  double freqStart = 0.01;
  double freqStop = 10000.0;
  bool advancedMode = false;
  long long tunerMode = 3;
  double tunerAverageTime = 0.05;
};

// The selected coefficients of a mode bit set, in the order P, I, D, filter time constant.
inline constexpr int kCoefficientCount = 4;
inline double* coefficientOf(PidAdvisorParams& params, int bit) {
  switch (bit) {
    case 0: return &params.p;
    case 1: return &params.i;
    case 2: return &params.d;
    default: return &params.dLimitTimeConstant;
  }
}

}  // namespace vornak::detail
