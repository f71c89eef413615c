#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "modules/common/basic_core_module.hpp"
#include "utils/shared_maker.hpp"

namespace vornak {

// Advises the gains, loop rate and demodulator bandwidth of a demodulator's phase-locked loop
// for a target bandwidth, and reports the closed-loop response, bandwidth, phase margin and
// stability of any gains entered. Computes on the client only; never touches an instrument.
class PllAdvisor final : public BasicCoreModule, public utils::SharedMaker<PllAdvisor> {
public:
  ~PllAdvisor() override;

protected:
  void pre() override;
  void run() override;
  double doProgress() override { return 0.0; }

private:
  friend class utils::SharedMaker<PllAdvisor>;

  PllAdvisor(threading::ExceptionCarrier& carrier, ClientSession& session,
             const std::string& directory, std::string sessionDirectoryName);

  void advise();
  void response();
  bool coefficientsChanged() const;
  void convertParameters();
  void publish();

  // Gains in the loop model's units: phase in half cycles, ki and kd per base-rate sample.
  double targetBandwidth = 10000.0;
  long long order = 1;
  double stablePhaseMargin = 60.0;
  long long mode = 0;
  double q = 1000.0;
  double center = 10000000.0;
  double demodBandwidth = 20000.0;
  double kp = 1.0;
  double ki = 0.0;
  double kd = 0.0;
  double sampleRate = 0.0;
  long long rateExponent = 0;
  double pllBandwidth = 0.0;
  double phaseMargin = 0.0;
  double phaseMarginFrequency = 0.0;
  bool stable = false;
  std::vector<double> bodeGrid;
  std::vector<double> bodeReal;
  std::vector<double> bodeImag;
  long long state = 0;

  // The user-facing inputs as they stood when the pending computation began. A caller's set
  // that arrives while it runs must outlive its publication, so publication leaves every input
  // the caller has changed since; the next idle pass sees the change and computes again.
  struct Inputs {
    double p = 0.0;
    double i = 0.0;
    double d = 0.0;
    double rate = 0.0;
    double demodbw = 0.0;
    long long order = 0;
    long long calculate = 0;
  };
  Inputs currentInputs() const;
  Inputs computedFrom;

  std::shared_ptr<ModuleParamDouble> p_;
  std::shared_ptr<ModuleParamDouble> i_;
  std::shared_ptr<ModuleParamDouble> d_;
  std::shared_ptr<ModuleParamDouble> targetbw_;
  std::shared_ptr<ModuleParamDouble> demodbw_;
  std::shared_ptr<ModuleParamDouble> center_;
  std::shared_ptr<ModuleParamInt> order_;
  std::shared_ptr<ModuleParamDouble> rate_;
  std::shared_ptr<ModuleParamDouble> pllbw_;
  std::shared_ptr<ModuleParamDouble> pm_;
  std::shared_ptr<ModuleParamDouble> pmfreq_;
  std::shared_ptr<ModuleParamInt> calculate_;
  std::shared_ptr<ModuleParamInt> targetfail_;
  std::shared_ptr<ModuleParamCoreAdvisorWave> bode_;
  std::shared_ptr<ModuleParamInt> mode_;
  std::shared_ptr<ModuleParamDouble> q_;
  std::shared_ptr<ModuleParamInt> stable_;
};

}  // namespace vornak
