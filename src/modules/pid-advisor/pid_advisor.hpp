#pragma once

#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "modules/common/basic_core_module.hpp"
#include "modules/pid-advisor/device_params.hpp"
#include "modules/pid-advisor/pid_advisor_params.hpp"
#include "utils/shared_maker.hpp"

namespace vornak {

namespace control {
struct MarginInfo;
}

// The derivative filter time constant spans the PID's 16-bit filter register at its rate.
constexpr double kMinFilterCycles = 1.4426950408889;
constexpr double kMaxFilterCycles = 32767.499997457;

// A number advice may hold: finite, and not the largest double that an infinity set into a
// parameter becomes.
inline bool isUsableNumber(double value) {
  return std::isfinite(value) && std::fabs(value) < std::numeric_limits<double>::max();
}

// The largest gain per sample (P, I divided by the PID's rate, D times it) written to a PID
// whose range no family states: the library's own bound, far above the advice for any device
// under test the instrument senses, below what the noise-free model asks for one it cannot.
constexpr double kLargestGainPerSample = 1e8;

// The smallest magnitude of a device under test's gain: below the double's epsilon the control
// maths counts the loop's coefficients as zero, and no gain controls a loop without one.
constexpr double kSmallestDutGain = std::numeric_limits<double>::epsilon();

// Models one PID (or, on KT5 instruments, PLL) unit of an instrument with its input path,
// demodulator, actuator and a device under test; advises gains for a target bandwidth, reports
// bandwidth, phase margin, stability and the Bode and step curves, tunes the instrument's PID
// live and writes the result to it. All work runs on the module thread.
class PidAdvisor final : public BasicCoreModule, public utils::SharedMaker<PidAdvisor> {
public:
  ~PidAdvisor() override;

protected:
  void pre() override;
  void run() override;
  double doProgress() override;
  void resetState() override { paramsChanged = true; }

private:
  friend class utils::SharedMaker<PidAdvisor>;

  PidAdvisor(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& directory,
             std::string sessionDirectoryName);

  // Change callbacks.
  void forceGuessRestart();
  // Refuses a target bandwidth the loop cannot reach (QVOutOfRangeException); the target stays.
  void onChangeTargetBw();
  // Refuses a device under test that no gain controls (QVOutOfRangeException); the gain stays.
  void onChangeDutGain();
  // Why the loop cannot reach the target bandwidth; none when it may.
  std::optional<std::string> targetRefusal();
  void onChangeType();
  void onChangeP();
  void onChangeI();
  void onChangeD();
  void onChangeT();
  void onChangeDevice();

  // Computations (pid_advice.cpp).
  bool tune();
  bool advise();
  bool response();
  void updateGrids(double delay, double timeConstant);
  bool tuneRound();
  // Ends a calculation that found no advice: logged, and raised by the module's next call.
  bool noAdvice(const std::string& why);
  // Ends a calculation whose model broke down: its failure stands, published as such, until a
  // calculation succeeds.
  bool failCalculation(const std::string& why);

  // Instrument access (pid_device_access.cpp).
  void readDeviceNodes();
  bool toDevice();
  const detail::DeviceParams& getDeviceParams();

  bool isPll() const;
  void publish();
  // Publishes a response as failed, never as numbers, and raises why when it was asked for.
  void publishFailure(const std::string& why);
  void publishFailedResults();
  // Why the last response's model broke down: an infinite or overflowing bandwidth or phase
  // margin, a bandwidth beyond what the device's PID reaches at its rate, or coefficients that
  // are no finite numbers. None when it holds.
  std::optional<std::string> brokenModel(bool marginFound);
  // Why a loop that the model holds must not reach the device: coefficients beyond what its PID
  // takes, or instability with the loop's delay taken exactly. None when it is sound.
  std::optional<std::string> unsound(const control::MarginInfo& margins, double delay) const;
  // `unsound` for the present settings.
  std::optional<std::string> judgeLoop();
  // Why the coefficients exceed what the device's PID takes; none when they fit.
  std::optional<std::string> gainBeyondRange() const;
  // Why advised coefficients exceed what the KT5 PLL's registers hold (its rounding would
  // write their end instead); none when they fit or the unit is a PID.
  std::optional<std::string> pllRangeRefusal(const std::vector<double>& advised) const;
  void abort();

  long long state = 0;
  std::string deviceTypeName;
  detail::DeviceParams deviceParams;
  detail::PidAdvisorParams params;
  std::vector<double> freqGrid;
  std::vector<double> timeGrid;
  double bw = 0.0;
  bool targetFail = false;
  double pm = 0.0;
  double pmLimit = 60.0;
  double pmFreq = 0.0;
  bool stable = false;
  // Set while the last response's model broke down, saying why; `todevice` then writes nothing.
  std::optional<std::string> modelFailure;
  // Set while the last response's loop is unsound, saying why: published with its numbers,
  // never written, and the failure of a calculation that advised it.
  std::optional<std::string> unsoundLoop;
  // Set by a calculation whose model broke down, saying why, until a calculation succeeds:
  // responses publish it instead of numbers and `todevice` writes nothing, whatever `auto` says.
  std::optional<std::string> calculationFailure;
  // P, I, D and the derivative filter time constant before the last advice wrote its own;
  // they come back when the advice's model broke down.
  std::optional<std::array<double, 4>> gainsBeforeAdvice;
  std::vector<std::complex<double>> freqResponse;
  std::vector<std::pair<double, double>> stepResponse;
  bool paramsChanged = false;
  bool calculateRequested = false;
  double acceptedTargetBw = 10000.0;
  double acceptedDutGain = 1.0;
  bool responseRequested = false;

  std::shared_ptr<ModuleParamInt> tfInput_;
  std::shared_ptr<ModuleParamInt> tfOutput_;
  std::shared_ptr<ModuleParamInt> tfClosedLoop_;
  std::shared_ptr<ModuleParamString> pidType_;
  std::shared_ptr<ModuleParamDouble> p_;
  std::shared_ptr<ModuleParamDouble> i_;
  std::shared_ptr<ModuleParamDouble> d_;
  std::shared_ptr<ModuleParamDouble> dLimitTimeConstant_;
  std::shared_ptr<ModuleParamDouble> rate_;
  std::shared_ptr<ModuleParamInt> mode_;
  std::shared_ptr<ModuleParamDouble> targetBw_;
  std::shared_ptr<ModuleParamInt> autoBw_;
  std::shared_ptr<ModuleParamInt> autoLimit_;
  std::shared_ptr<ModuleParamDouble> demodTimeConstant_;
  std::shared_ptr<ModuleParamInt> demodOrder_;
  std::shared_ptr<ModuleParamInt> demodHarmonic_;
  std::shared_ptr<ModuleParamInt> dutSource_;
  std::shared_ptr<ModuleParamDouble> dutDelay_;
  std::shared_ptr<ModuleParamDouble> dutGain_;
  std::shared_ptr<ModuleParamDouble> dutBw_;
  std::shared_ptr<ModuleParamDouble> dutFcenter_;
  std::shared_ptr<ModuleParamDouble> dutDamping_;
  std::shared_ptr<ModuleParamDouble> dutQ_;
  std::shared_ptr<ModuleParamDouble> freqStart_;
  std::shared_ptr<ModuleParamDouble> freqStop_;
  std::shared_ptr<ModuleParamDouble> timeStart_;
  std::shared_ptr<ModuleParamDouble> timeStop_;
  std::shared_ptr<ModuleParamDouble> bw_;
  std::shared_ptr<ModuleParamInt> targetFail_;
  std::shared_ptr<ModuleParamCoreAdvisorWave> bode_;
  std::shared_ptr<ModuleParamCoreAdvisorWave> impulse_;
  std::shared_ptr<ModuleParamCoreAdvisorWave> step_;
  std::shared_ptr<ModuleParamDouble> pm_;
  std::shared_ptr<ModuleParamDouble> pmFreq_;
  std::shared_ptr<ModuleParamInt> stable_;
  std::shared_ptr<ModuleParamInt> auto_;
  std::shared_ptr<ModuleParamInt> calculate_;
  std::shared_ptr<ModuleParamInt> tune_;
  std::shared_ptr<ModuleParamString> device_;
  std::shared_ptr<ModuleParamInt> index_;
  std::shared_ptr<ModuleParamDouble> progress_;
  std::shared_ptr<ModuleParamInt> advancedMode_;
  std::shared_ptr<ModuleParamInt> response_;
  std::shared_ptr<ModuleParamInt> toDevice_;
  std::shared_ptr<ModuleParamInt> tunerMode_;
  std::shared_ptr<ModuleParamDouble> tunerAverageTime_;
};

}  // namespace vornak
