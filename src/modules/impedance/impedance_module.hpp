#pragma once

#include <array>
#include <atomic>
#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "device/common/device_family.hpp"
#include "modules/common/basic_core_module.hpp"
#include "modules/common/module_param.hpp"
#include "modules/impedance/calib_range.hpp"
#include "modules/impedance/calibration_data.hpp"
#include "modules/impedance/impedance_messages.hpp"
#include "nodes/paths_and_props/pather.hpp"
#include "utils/shared_maker.hpp"

namespace vornak {

class ClientSession;

// Compensates impedance channel 0 of an instrument: the user connects known loads one after the
// other, and for each the module sweeps every calibration range with an internal sweeper under
// scoped device settings, checks the trace and keeps it. A complete compensation goes to the
// instrument as a binary blob; the instrument's user compensation is saved to and loaded from
// ".cal" files. Everything runs on the module thread; the parameters steer it.
class ImpedanceModule : public BasicCoreModule, public utils::SharedMaker<ImpedanceModule> {
public:
  static constexpr const char* moduleName = "impedanceModule";

  // Steps 0 short (first load), 1 open (second load), 2 load (third), 3 high-impedance load.
  using CalibrationStep = std::int32_t;

  // Makes the internal sweeper on its own session: (carrier, session, directory, extra).
  using SweeperMaker = std::function<std::shared_ptr<CoreModule>(threading::ExceptionCarrier&, ClientSession&,
                                                                  const std::string&, const std::string&)>;
  // For tests: modules made afterwards get their internal sweeper from `maker`; an empty maker
  // gives them the real sweeper again.
  static void setSweeperMakerForTest(SweeperMaker maker);

  // `carrier` and `session` must outlive the module. Connects a second session to the same
  // server for the internal sweeper.
  ImpedanceModule(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& directory,
                  const std::string& extra);
  ~ImpedanceModule() override;

  // An end or a stop also interrupts a running compensation sweep and a running upload.
  void requestEnd() override;
  void requestStop() override;
  void stop() override;

protected:
  void pre() override;
  void run() override;
  double doProgress() override { return progress_.load(); }
  // "step" takes only the steps 0 to 3; other values are refused here, before they are queued.
  void doSet(const std::string& path, const std::string& value) override;
  void doSet(const std::string& path, int64_t value) override;
  void doSet(const std::string& path, double value) override;

private:
  struct Load {
    double resistance;
    double capacitance;
  };
  // Device settings recorded at the first step of a compensation.
  struct StoredSettings {
    std::int64_t mode = 0;
    std::int64_t autoInputRange = 0;
    std::int64_t internalCalibEnable = 1;
    std::int64_t userCalibEnable = 0;
    double cableLength = 0.0;
    bool voltageInvert = false;
    bool currentInvert = false;
    std::int32_t voltageInputSelect = 0;
    std::int32_t currentInputSelect = 0;
  };

  void checkStepValue(const std::string& path, double value);

  // ---- Parameters and device mirroring ----
  void onChangeDevice();
  void onChangeCalibrationMode();
  void invalidateCalibrationStep0();
  void invalidateCalibrationStep1();
  void invalidateCalibrationStep2();
  void invalidateCalibrationStep3();
  void onChangeCompensationSettings();
  void onChangeCalibrationPrecision();

  void initialzeCalibCondition();
  void initialzeDevTypeDependingNodes();
  std::int64_t getCalibNextStep();
  std::pair<double, double> getLoad(std::uint64_t step) const;
  bool isHighLoadCompensation() const;
  void transferAndHandleDeviceNodeChanges();
  void handleMeasurementInputChanges();
  void storeGlobalParams();
  bool checkParamsChanged(bool restore);
  void renderMessages(bool withProgress);
  std::uint64_t expectedStatus(ImpedanceCalibMode mode, bool highLoad) const;
  // Adds the message and logs it at status severity with its entities replaced.
  void report(detail::ImpMessageType type, const std::string& text);

  // ---- Run loop and compensation sequence ----
  void compensationPass();
  void transition();
  bool calibrate(CalibrationStep step, const std::atomic<bool>& stop);
  bool measureCalibrationTrace(CalibrationStep step, std::size_t rangeIndex, const detail::CalibRange& range,
                               bool twoTerminal, std::size_t& passCounter, std::size_t passCount,
                               const std::atomic<bool>& stop, bool validate);
  double setCalibSettings(const detail::CalibRange& range, double loadResistance);
  const std::vector<detail::CalibRange>& chosenRanges() const;
  // The load resistance the compensation divides by: finite and positive, else an Error message.
  bool checkDividingLoad();

  // ---- Upload and files ----
  bool toDevice();
  bool writeCalibData(const std::vector<std::uint8_t>& blob);
  bool saveToFile();
  bool fileFailure(const std::string& text, bool error);
  // "path" and "filename", read together under the module mutex.
  std::pair<std::string, std::string> fileParameters();
  bool loadFromFile();
  // Reads the instrument's user compensation into `data`; false with a message on failure.
  bool readUserCompensation(std::vector<std::uint8_t>& data);
  std::string getUserCalibJsonFileName() const;

  std::string path(const std::string& pattern) const;
  Pather pather() const;

  std::int32_t runState_ = 0;
  std::vector<detail::CalibRange> internalRanges_;
  std::vector<detail::CalibRange> userRanges_;
  std::vector<detail::CalibRange> userRangesHighLoad_;
  DeviceFamily deviceFamily_ = DeviceFamily::none;
  std::string boardRevision_;
  double maxFrequency_ = 1e12;
  detail::Messages messages_;
  std::string device_;
  std::vector<std::complex<double>> openReference_;
  bool calibrate_ = false;
  std::uint64_t calibStatus_ = 0;
  ImpedanceCalibMode calibMode_ = ImpedanceCalibMode::none;
  std::int64_t step_ = 0;
  std::array<Load, 4> loads_{{{10.0, 0.0}, {100000.0, 0.0}, {1000.0, 0.0}, {1000000.0, 0.0}}};
  bool transferToDevice_ = false;
  double freqStart_ = 1000.0;
  double freqStop_ = 10000.0;
  std::int64_t sampleCount_ = 21;
  double openCapacitance_ = 6.3e-14;
  double extraCapacitance_ = 6.57e-15;
  double openResistance_ = 1e10;
  std::int32_t voltageInputSelect_ = 0;
  std::int32_t currentInputSelect_ = 0;
  bool currentInputAux_ = false;
  bool voltageInputAux_ = false;
  bool voltageInvert_ = false;
  bool currentInvert_ = false;
  std::int64_t voltageDemod_ = 2;
  std::int64_t currentDemod_ = 0;
  std::int64_t outputDemod_ = 0;
  std::int64_t outputSelect_ = 0;
  bool validation_ = true;
  std::int64_t lastImpsMode_ = 0;
  std::int32_t precision_ = 0;
  bool highImpedanceLoad_ = false;
  StoredSettings storedSettings_;
  CalibTraces calibTraces_;
  std::atomic<double> progress_{0.0};
  float lastCurrentInputRange_ = 0.0f;
  float lastVoltageRange_ = 0.0f;
  double outputAmplitude_ = 0.0;
  double outputRange_ = 1.0;
  // Set once the module is asked to stop; read by the sweep wait and the upload's cancel callback.
  std::atomic<bool> stopRequested_{false};

  std::shared_ptr<ModuleParamString> directoryParam_;
  std::shared_ptr<ModuleParamInt> calibrateParam_;
  std::shared_ptr<ModuleParamString> deviceParam_;
  std::shared_ptr<ModuleParamInt> stepParam_;
  std::shared_ptr<ModuleParamInt> modeParam_;
  std::shared_ptr<ModuleParamInt> statusParam_;
  std::array<std::shared_ptr<ModuleParamDouble>, 4> loadRParams_;
  std::array<std::shared_ptr<ModuleParamDouble>, 4> loadCParams_;
  std::shared_ptr<ModuleParamDouble> freqStartParam_;
  std::shared_ptr<ModuleParamDouble> freqStopParam_;
  std::shared_ptr<ModuleParamInt> sampleCountParam_;
  std::shared_ptr<ModuleParamInt> highImpedanceLoadParam_;
  std::shared_ptr<ModuleParamInt> expectedStatusParam_;
  std::shared_ptr<ModuleParamString> messageParam_;
  std::shared_ptr<ModuleParamString> commentParam_;
  std::shared_ptr<ModuleParamInt> validationParam_;
  std::shared_ptr<ModuleParamInt> precisionParam_;
  std::shared_ptr<ModuleParamInt> toDeviceParam_;
  std::shared_ptr<ModuleParamDouble> progressParam_;
  std::shared_ptr<ModuleParamInt> saveParam_;
  std::shared_ptr<ModuleParamInt> loadParam_;
  std::shared_ptr<ModuleParamString> filenameParam_;
  std::shared_ptr<ModuleParamString> pathParam_;

  // The sweeper is released before the session it runs on.
  std::unique_ptr<ClientSession> sweeperSession_;
  std::shared_ptr<CoreModule> sweeper_;
};

}  // namespace vornak
