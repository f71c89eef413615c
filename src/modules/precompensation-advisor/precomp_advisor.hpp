#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "modules/common/basic_core_module.hpp"
#include "modules/precompensation-advisor/precomp_filters.hpp"
#include "utils/shared_maker.hpp"

namespace vornak {

class CoreNodeTree;

// Simulates the precompensation filter chain of an AWG output (exponential, high-pass, bounce
// and FIR filters, snapped to what the hardware represents) on a step, a pulse, an uploaded
// vector or an AWG waveform of the instrument, and publishes the initial, forward and backward
// waves with the latency the enabled stages add. Reads the instrument, never writes it.
class PrecompAdvisor final : public BasicCoreModule, public utils::SharedMaker<PrecompAdvisor> {
public:
  static constexpr std::size_t kExponentialCount = 8;

  ~PrecompAdvisor() override;

protected:
  void pre() override;
  void run() override;
  double doProgress() override { return 0.5; }

private:
  friend class utils::SharedMaker<PrecompAdvisor>;

  PrecompAdvisor(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& directory,
                 std::string sessionDirectoryName);

  // Change callbacks.
  void recalculateResponse();
  void onChangePlotParam();
  void onChangeExpFilterParam();
  void onChangeHighPFilterParam();
  void onChangeBounceFilterParam();
  void onChangeFIRParam();
  void onChangeLatencyEnable();
  void onChangeSamplingFreq();
  void onChangeDevice();
  void onChangeAWGIndex();
  void onChangeWaveIndex();

  // Signals.
  void clampPlotPointsNoCallback();
  void createStepSignal();
  void createPulseSignal();
  bool createSignalFromInputVector();
  void calcLatency();
  void LatencySimulation();
  void applyFilters();
  void recompute();
  double fs() const;
  // A time wave of the signals ("grid", "x" and zeros in "y"); none when a stop came first.
  std::optional<CoreAdvisorWave> timeWave(std::vector<double> grid, std::vector<double> x) const;
  static void setWave(ModuleParamCoreAdvisorWave& param, std::optional<CoreAdvisorWave> wave);

  // Instrument link (precomp_instrument_link.cpp).
  void forceAWGDescUpdate();
  void checkAWGWaveChanges(const CoreNodeTree& tree);
  void updateAWGWave(std::size_t channels, bool markers);
  void createAWGSignal();
  std::string sampleClockPath() const;
  std::string descriptorPath() const;
  std::string wavePath() const;

  // Asked between stretches of every long signal: a module asked to end leaves its waves.
  const std::function<bool()> stopping = [this] { return endRequested(); };
  std::size_t samplesPerCycle = detail::kSamplesPerCycle;
  std::size_t expFilterInterleave = detail::kExpFilterInterleave;
  std::size_t firCoefficientCount = detail::kFirCoefficientCount;
  std::vector<double> awgWave;
  std::unordered_map<std::string, int> latencyTable;

  std::array<std::shared_ptr<ModuleParamInt>, kExponentialCount> expEnable_;
  std::array<std::shared_ptr<ModuleParamDouble>, kExponentialCount> expTimeConstant_;
  std::array<std::shared_ptr<ModuleParamDouble>, kExponentialCount> expAmplitude_;
  std::shared_ptr<ModuleParamInt> highPassEnable_;
  std::shared_ptr<ModuleParamDouble> highPassTimeConstant_;
  std::shared_ptr<ModuleParamInt> bounceEnable_;
  std::shared_ptr<ModuleParamDouble> bounceDelay_;
  std::shared_ptr<ModuleParamDouble> bounceAmplitude_;
  std::shared_ptr<ModuleParamInt> firEnable_;
  std::shared_ptr<ModuleParamVector<double>> firCoefficients_;
  std::shared_ptr<ModuleParamVector<double>> inputVector_;
  std::shared_ptr<ModuleParamDouble> inputSamplingFreq_;
  std::shared_ptr<ModuleParamDouble> inputDelay_;
  std::shared_ptr<ModuleParamDouble> inputGain_;
  std::shared_ptr<ModuleParamDouble> inputOffset_;
  std::shared_ptr<ModuleParamString> statusString_;
  std::shared_ptr<ModuleParamInt> length_;
  std::shared_ptr<ModuleParamInt> source_;
  std::shared_ptr<ModuleParamInt> awgIndex_;
  std::shared_ptr<ModuleParamInt> waveIndex_;
  std::shared_ptr<ModuleParamCoreAdvisorWave> initialWave_;
  std::shared_ptr<ModuleParamCoreAdvisorWave> forwardWave_;
  std::shared_ptr<ModuleParamCoreAdvisorWave> backwardWave_;
  std::shared_ptr<ModuleParamInt> latencyEnable_;
  std::shared_ptr<ModuleParamDouble> latencyValue_;
  std::shared_ptr<ModuleParamDouble> samplingFreq_;
  std::shared_ptr<ModuleParamString> device_;
};

}  // namespace vornak
