// The impedance module's object: parameters, the selected device and its calibration condition,
// the mirror of the instrument's measurement settings and the snapshot that guards a compensation.

#include "modules/impedance/impedance_module.hpp"

#include <cmath>
#include <cstdio>
#include <mutex>

#include <boost/algorithm/string/predicate.hpp>

#include "device/types/device_type_lookup.hpp"
#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "modules/common/module_param_factory.hpp"
#include "modules/impedance/calib_range_lists.hpp"
#include "modules/impedance/open_reference.hpp"
#include "modules/sweeper/sweeper.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "utils/data_folder/qv_folder.hpp"
#include "utils/numbers/si_prefix.hpp"
#include "utils/text/unit_text.hpp"

namespace vornak {

namespace {

constexpr std::int64_t maxUserPoints = 1500;
constexpr double loadCapacitanceInternal = 6.57e-15;

std::mutex sweeperMakerMutex;
ImpedanceModule::SweeperMaker& sweeperMakerForTest() {
  static ImpedanceModule::SweeperMaker maker;
  return maker;
}

std::shared_ptr<CoreModule> makeSweeper(threading::ExceptionCarrier& carrier, ClientSession& session,
                                        const std::string& directory, const std::string& extra) {
  {
    std::lock_guard lock(sweeperMakerMutex);
    if (const auto& maker = sweeperMakerForTest()) {
      return maker(carrier, session, directory, extra);
    }
  }
  return Sweeper::makeShared(carrier, session, directory, extra);
}

std::unique_ptr<ClientSession> connectedClone(const ClientSession& session) {
  auto clone = session.clone();
  clone->connect();
  return clone;
}

std::string defaultCompensationFolder() {
  const QvFolder folder("WebServer");
  return folder.folderPath(QvFolder::qvFolder(QvFolder::UserSettings), "setting").string();
}

// Status bits a complete compensation of each mode 1 to 16 has.
constexpr std::array<std::uint64_t, 16> expectedStatusTable{1, 2, 3, 4, 5, 6, 7, 7, 0, 0, 0, 0, 0, 0, 0, 13};

bool hasLoad(ImpedanceCalibMode mode) { return (static_cast<std::uint32_t>(mode) & 4U) != 0; }

bool storedDiffers(double stored, double current) { return std::abs(stored - current) > stored * 1e-12; }

}  // namespace

void ImpedanceModule::setSweeperMakerForTest(SweeperMaker maker) {
  std::lock_guard lock(sweeperMakerMutex);
  sweeperMakerForTest() = std::move(maker);
}

ImpedanceModule::ImpedanceModule(threading::ExceptionCarrier& carrier, ClientSession& session,
                                 const std::string& directory, const std::string& extra)
    : BasicCoreModule(moduleName, carrier, session, directory, extra),
      sweeperSession_(connectedClone(session)),
      sweeper_(makeSweeper(carrier, *sweeperSession_, directory, extra)) {
  ModuleParamFactory factory(params_, paramMutex_);
  const ParamLimits<long long> full{};
  const ParamLimits<double> fullDouble{};
  const ParamLimits<std::string> text{};
  factory.makeParam(directoryParam_, "directory", text, baseDirectory_, &baseDirectory_, paramOrdinary);
  factory.makeParam(calibrateParam_, "calibrate", boolLimits(), 0LL, &calibrate_, paramOrdinary);
  factory.makeParam(deviceParam_, "device", text, std::string(), &device_, *this, &ImpedanceModule::onChangeDevice,
                    paramOrdinary);
  factory.makeParam(stepParam_, "step", full, 0LL, &step_, paramOrdinary);
  factory.makeParam(modeParam_, "mode", full, 0LL, *this, &ImpedanceModule::onChangeCalibrationMode, paramOrdinary);
  factory.makeParam(statusParam_, "status", full, 0LL, paramOrdinary | paramReadOnly);
  using Handler = void (ImpedanceModule::*)();
  constexpr std::array<Handler, 4> invalidate{
      &ImpedanceModule::invalidateCalibrationStep0, &ImpedanceModule::invalidateCalibrationStep1,
      &ImpedanceModule::invalidateCalibrationStep2, &ImpedanceModule::invalidateCalibrationStep3};
  constexpr std::array<double, 4> defaultR{10.0, 100000.0, 1000.0, 1000000.0};
  constexpr std::array<double, 4> defaultC{0.0, loadCapacitanceInternal, loadCapacitanceInternal,
                                           loadCapacitanceInternal};
  for (std::size_t i = 0; i < loads_.size(); ++i) {
    factory.makeParam(loadRParams_[i], "loads/" + std::to_string(i) + "/r", fullDouble, defaultR[i],
                      &loads_[i].resistance, *this, invalidate[i], paramOrdinary);
  }
  for (std::size_t i = 0; i < loads_.size(); ++i) {
    factory.makeParam(loadCParams_[i], "loads/" + std::to_string(i) + "/c", fullDouble, defaultC[i],
                      &loads_[i].capacitance, *this, invalidate[i], paramOrdinary);
  }
  // The frequencies read 0 until a device is selected.
  factory.makeParam(freqStartParam_, "freq/start", fullDouble, 0.0, &freqStart_, *this,
                    &ImpedanceModule::onChangeCompensationSettings, paramOrdinary);
  factory.makeParam(freqStopParam_, "freq/stop", fullDouble, 0.0, &freqStop_, *this,
                    &ImpedanceModule::onChangeCompensationSettings, paramOrdinary);
  factory.makeParam(sampleCountParam_, "freq/samplecount", full, 201LL, &sampleCount_, *this,
                    &ImpedanceModule::onChangeCompensationSettings, paramOrdinary);
  factory.makeParam(highImpedanceLoadParam_, "highimpedanceload", full, 0LL, *this,
                    &ImpedanceModule::onChangeCalibrationMode, paramOrdinary);
  factory.makeParam(expectedStatusParam_, "expectedstatus", full, 0LL, paramOrdinary);
  factory.makeParam(messageParam_, "message", text, std::string(), paramOrdinary | paramReadOnly);
  factory.makeParam(commentParam_, "comment", text, std::string(), paramOrdinary);
  factory.makeParam(validationParam_, "validation", full, 1LL, &validation_, paramOrdinary);
  factory.makeParam(precisionParam_, "precision", full, 0LL, *this, &ImpedanceModule::onChangeCalibrationPrecision,
                    paramOrdinary);
  factory.makeParam(toDeviceParam_, "todevice", boolLimits(), 0LL, &transferToDevice_, paramOrdinary);
  factory.makeParam(progressParam_, "progress", fullDouble, 0.0, paramOrdinary | paramReadOnly);
  factory.makeParam(saveParam_, "save", boolLimits(), 0LL, paramOrdinary);
  factory.makeParam(loadParam_, "load", boolLimits(), 0LL, paramOrdinary);
  factory.makeParam(filenameParam_, "filename", text, std::string(), paramOrdinary);
  factory.makeParam(pathParam_, "path", text, defaultCompensationFolder(), paramOrdinary);
}

ImpedanceModule::~ImpedanceModule() {
  try {
    stop();
  } catch (const std::exception&) {
    // The thread's failure belonged to a caller that is gone.
  }
}

void ImpedanceModule::requestEnd() {
  stopRequested_ = true;
  BasicCoreModule::requestEnd();
}

void ImpedanceModule::requestStop() {
  stopRequested_ = true;
  BasicCoreModule::requestStop();
}

void ImpedanceModule::stop() {
  stopRequested_ = true;
  BasicCoreModule::stop();
}

// ---- Parameter writes of the API ----------------------------------------------------------

void ImpedanceModule::checkStepValue(const std::string& path, double value) {
  if (getLocalPath(path) != "/step") {
    return;
  }
  if (!(value >= 0.0 && value <= 3.0)) {
    QV_THROW(QVAPIException("Compensation step " + std::to_string(static_cast<long long>(value)) +
                            " does not exist. Choose a step from 0 to 3."));
  }
}

void ImpedanceModule::doSet(const std::string& path, const std::string& value) {
  if (getLocalPath(path) == "/step") {
    try {
      checkStepValue(path, std::stod(value));
    } catch (const std::logic_error&) {
      // Not a number: the framework's keyword lookup refuses it.
    }
  }
  BasicCoreModule::doSet(path, value);
}

void ImpedanceModule::doSet(const std::string& path, int64_t value) {
  checkStepValue(path, static_cast<double>(value));
  BasicCoreModule::doSet(path, value);
}

void ImpedanceModule::doSet(const std::string& path, double value) {
  checkStepValue(path, value);
  BasicCoreModule::doSet(path, value);
}

// ---- Device selection -----------------------------------------------------------------------

Pather ImpedanceModule::pather() const { return Pather("device", device_); }

std::string ImpedanceModule::path(const std::string& pattern) const { return pather().str(pattern); }

void ImpedanceModule::report(detail::ImpMessageType type, const std::string& text) {
  messages_.add(type, text);
  logging::status() << entityNumberToTxt(text);
}

void ImpedanceModule::onChangeDevice() {
  calibStatus_ = 0;
  if (!device_.empty()) {
    deviceFamily_ = getDeviceType(session(), device_).family();
    if (deviceFamily_ == DeviceFamily::JN) {
      const auto bytes = session().getByte(NodePath(path("/$device$/system/boardrevisions/0")));
      boardRevision_.assign(bytes.begin(), bytes.end());
    }
  }
  initialzeCalibCondition();
  initialzeDevTypeDependingNodes();
}

void ImpedanceModule::initialzeCalibCondition() {
  auto install = [this](detail::CalibRangeLists lists) {
    internalRanges_ = std::move(lists.internalRanges);
    userRanges_ = std::move(lists.userRanges);
    userRangesHighLoad_ = std::move(lists.userRangesHighLoad);
  };
  switch (deviceFamily_) {
    case DeviceFamily::JN:
      freqStart_ = 80.0;
      freqStop_ = 1e7;
      sampleCount_ = 201;
      openReference_.clear();
      if (boost::algorithm::istarts_with(boardRevision_, "1.3")) {
        openCapacitance_ = 3.09e-13;
        openReference_ = detail::jnOpenReference(detail::OpenReferenceTable::revision13);
      } else if (boost::algorithm::istarts_with(boardRevision_, "1.5")) {
        logging::warning() << "Found hardware version 1.5. This should not happen. Please report.";
      } else {
        openCapacitance_ = 3.33e-13;
        openReference_ = detail::jnOpenReference(detail::OpenReferenceTable::revision16);
      }
      if (openReference_.empty() && !boost::algorithm::istarts_with(boardRevision_, "1.5")) {
        logging::warning() << "The open reference of board revision " << boardRevision_
                           << " is not available. The internal compensation keeps its measured open.";
      }
      extraCapacitance_ = loadCapacitanceInternal;
      openResistance_ = 1e14;
      voltageInputSelect_ = 0;
      currentInputSelect_ = 0;
      install(detail::makeJnCalibRanges());
      break;
    case DeviceFamily::KT5:
      freqStart_ = 1000.0;
      freqStop_ = 1e8;
      sampleCount_ = 201;
      openCapacitance_ = 2e-14;
      extraCapacitance_ = loadCapacitanceInternal;
      openResistance_ = 5e10;
      voltageInputSelect_ = 1;
      currentInputSelect_ = 0;
      openReference_.clear();
      install(detail::makeKt5CalibRanges());
      break;
    case DeviceFamily::VRX:
      logging::warning() << "Impedance Analyzer not implemented for VRX device family";
      break;
    default:
      logging::error() << "Illegal device type";
      break;
  }
}

void ImpedanceModule::initialzeDevTypeDependingNodes() {
  maxFrequency_ = session().getDouble(NodePath(path("/$device$/system/properties/maxfreq")));
  double start = 1000.0;
  double stop = 1e8;
  switch (deviceFamily_) {
    case DeviceFamily::JN:
      start = 80.0;
      stop = std::min(1e7, maxFrequency_);
      break;
    case DeviceFamily::KT5:
      break;
    case DeviceFamily::VRX:
      logging::warning() << "Impedance Analyzer not implemented for VRX device family";
      break;
    default:
      logging::error() << "Illegal device type";
      break;
  }
  freqStartParam_->set(start);
  freqStopParam_->set(stop);
  // The fields may already hold these values while the parameters still read 0.
  if (sampleCountParam_->getInt() != sampleCount_) {
    sampleCountParam_->set(static_cast<long long>(sampleCount_));
  }
  expectedStatusParam_->set(static_cast<long long>(expectedStatus(calibMode_, highImpedanceLoad_)));
}

std::uint64_t ImpedanceModule::expectedStatus(ImpedanceCalibMode mode, bool highLoad) const {
  const auto m = static_cast<std::uint32_t>(mode);
  std::uint64_t status = (m >= 1 && m <= 16) ? expectedStatusTable[m - 1] : 0;
  if (highLoad && hasLoad(mode)) {
    status |= 8;
  }
  return status;
}

void ImpedanceModule::onChangeCalibrationMode() {
  const auto mode = static_cast<ImpedanceCalibMode>(static_cast<std::uint32_t>(modeParam_->getInt()));
  const bool highLoad = highImpedanceLoadParam_->getInt() != 0;
  const bool highLoadBefore = highImpedanceLoad_;
  highImpedanceLoad_ = highLoad;
  if (mode == calibMode_ && highLoad == highLoadBefore) {
    return;
  }
  const ImpedanceCalibMode oldMode = calibMode_;
  calibMode_ = mode;
  messages_.clear();
  calibStatus_ = 0;
  expectedStatusParam_->set(static_cast<long long>(expectedStatus(mode, highLoad)));
  stepParam_->set(static_cast<long long>(getCalibNextStep()));
  const bool internal = mode == ImpedanceCalibMode::internal;
  const bool wasInternal = oldMode == ImpedanceCalibMode::internal;
  if (internal && !wasInternal) {
    loadCParams_[0]->set(0.0);
    for (std::size_t i = 1; i < loadCParams_.size(); ++i) {
      loadCParams_[i]->set(loadCapacitanceInternal);
    }
  } else if (wasInternal && !internal) {
    for (auto& param : loadCParams_) {
      param->set(0.0);
    }
  }
}

void ImpedanceModule::invalidateCalibrationStep0() { calibStatus_ &= ~std::uint64_t{1}; }
void ImpedanceModule::invalidateCalibrationStep1() { calibStatus_ &= ~std::uint64_t{2}; }
void ImpedanceModule::invalidateCalibrationStep2() { calibStatus_ &= ~std::uint64_t{4}; }
void ImpedanceModule::invalidateCalibrationStep3() { calibStatus_ &= ~std::uint64_t{8}; }

void ImpedanceModule::onChangeCompensationSettings() {
  if (calibStatus_ != 0) {
    messages_.clear();
    report(detail::ImpMessageType::Info, "Calibration data were invalidated due to change in calibration settings.");
    calibStatus_ = 0;
  }
  if (freqStop_ > maxFrequency_) {
    const auto [prefix, factor] = calculatePrefix(maxFrequency_, "");
    char number[64];
    std::snprintf(number, sizeof number, "%0.0f", maxFrequency_ * factor);
    report(detail::ImpMessageType::Info, "Please choose a stop frequency below " + std::string(number) + " " +
                                             prefix + "Hz.");
  }
  if (sampleCount_ > maxUserPoints) {
    sampleCount_ = maxUserPoints;
    sampleCountParam_->set(static_cast<long long>(maxUserPoints));
    report(detail::ImpMessageType::Info, "Maximum 1500 points are allowed for the user compensation.");
  }
}

void ImpedanceModule::onChangeCalibrationPrecision() {
  precision_ = static_cast<std::int32_t>(precisionParam_->getInt());
}

std::int64_t ImpedanceModule::getCalibNextStep() {
  const auto expected = static_cast<std::uint64_t>(expectedStatusParam_->getInt());
  const std::uint64_t status = calibStatus_;
  const std::int64_t current = step_;
  if (status == expected || expected == 0) {
    return current;
  }
  for (std::int64_t n = 0; n < 3; ++n) {
    const std::uint64_t bit = std::uint64_t{1} << n;
    if ((expected & bit) != 0 && (status & bit) == 0) {
      return n;
    }
  }
  if ((expected & 8) != 0 && (status & 8) == 0) {
    return 3;
  }
  return current > 2 ? 3 : current;
}

std::pair<double, double> ImpedanceModule::getLoad(std::uint64_t step) const {
  const auto at = [this](std::uint64_t n) { return std::make_pair(loads_[n].resistance, loads_[n].capacitance); };
  switch (calibMode_) {
    case ImpedanceCalibMode::lll:
      return step <= 3 ? at(step) : std::make_pair(0.0, 0.0);
    case ImpedanceCalibMode::internal:
      if (step == 1) {
        return {openResistance_, openCapacitance_ + extraCapacitance_};
      }
      return step == 2 || step == 3 ? at(step) : std::make_pair(0.0, 0.0);
    default:
      if (step == 1) {
        return {1e18, 0.0};
      }
      return step == 2 || step == 3 ? at(step) : std::make_pair(0.0, 0.0);
  }
}

bool ImpedanceModule::isHighLoadCompensation() const {
  return highImpedanceLoad_ && hasLoad(calibMode_) && !currentInputAux_;
}

// ---- Mirror of the instrument's settings ------------------------------------------------------

void ImpedanceModule::transferAndHandleDeviceNodeChanges() {
  if (device_.empty()) {
    return;
  }
  const std::int64_t mode = session().getInt(NodePath(path("/$device$/imps/0/mode")));
  if (mode != lastImpsMode_) {
    lastImpsMode_ = mode;
    // The usual third load follows the terminal mode, unless the user chose another value.
    const double load = loadRParams_[2]->getDouble();
    if (mode == 1 && std::abs(load - 1000.0) < 1e-12) {
      loadRParams_[2]->set(100000.0);
    } else if (mode == 0 && std::abs(load - 100000.0) < 1e-12) {
      loadRParams_[2]->set(1000.0);
    }
  }
  voltageInputSelect_ =
      static_cast<std::int32_t>(session().getInt(NodePath(path("/$device$/imps/0/voltage/inputselect"))));
  currentInputSelect_ =
      static_cast<std::int32_t>(session().getInt(NodePath(path("/$device$/imps/0/current/inputselect"))));
}

void ImpedanceModule::handleMeasurementInputChanges() {
  currentInputAux_ = static_cast<std::uint32_t>(currentInputSelect_) >= 8;
  voltageInputAux_ = static_cast<std::uint32_t>(voltageInputSelect_) >= 8;
}

void ImpedanceModule::storeGlobalParams() {
  auto getInt = [this](const char* pattern) { return session().getInt(NodePath(path(pattern))); };
  storedSettings_.mode = getInt("/$device$/imps/0/mode");
  storedSettings_.autoInputRange = getInt("/$device$/imps/0/auto/inputrange");
  storedSettings_.cableLength = session().getDouble(NodePath(path("/$device$/system/impedance/calib/cablelength")));
  storedSettings_.internalCalibEnable = getInt("/$device$/imps/0/calib/internal/enable");
  storedSettings_.userCalibEnable = getInt("/$device$/imps/0/calib/user/enable");
  storedSettings_.voltageInvert = getInt("/$device$/imps/0/voltage/invert") != 0;
  storedSettings_.currentInvert = getInt("/$device$/imps/0/current/invert") != 0;
  storedSettings_.currentInputSelect = static_cast<std::int32_t>(getInt("/$device$/imps/0/current/inputselect"));
  storedSettings_.voltageInputSelect = static_cast<std::int32_t>(getInt("/$device$/imps/0/voltage/inputselect"));
  currentInputSelect_ = storedSettings_.currentInputSelect;
  voltageInputSelect_ = storedSettings_.voltageInputSelect;
  handleMeasurementInputChanges();
}

bool ImpedanceModule::checkParamsChanged(bool restore) {
  std::string lines;
  auto& s = storedSettings_;
  auto checkInt = [&](const char* pattern, std::int64_t stored, const char* line) {
    const NodePath node(path(pattern));
    if (storedDiffers(static_cast<double>(stored), static_cast<double>(session().getInt(node)))) {
      lines += line;
      if (restore) {
        session().setInt(node, stored);
      }
    }
  };
  auto checkFlag = [&](const char* pattern, bool stored, const char* line) {
    const NodePath node(path(pattern));
    if ((session().getInt(node) != 0) != stored) {
      lines += line;
      if (restore) {
        session().setInt(node, stored ? 1 : 0);
      }
    }
  };
  auto checkInput = [&](const char* pattern, std::int32_t stored, const char* line) {
    const NodePath node(path(pattern));
    if (static_cast<std::int32_t>(session().getInt(node)) != stored) {
      lines += line;
      if (restore) {
        session().setInt(node, stored);
      }
    }
  };
  checkInt("/$device$/imps/0/mode", s.mode, "\nPlease do not change 2T/4T mode during compensation.");
  checkInt("/$device$/imps/0/auto/inputrange", s.autoInputRange,
           "\nPlease do not enable or disable autoranging during compensation.");
  {
    const NodePath node(path("/$device$/system/impedance/calib/cablelength"));
    if (storedDiffers(s.cableLength, session().getDouble(node))) {
      lines += "\nPlease do not change the cable length during compensation.";
      if (restore) {
        session().setDouble(node, s.cableLength);
      }
    }
  }
  checkInt("/$device$/imps/0/calib/internal/enable", s.internalCalibEnable,
           "\nPlease do not enable or disable internal calibration during compensation.");
  checkInt("/$device$/imps/0/calib/user/enable", s.userCalibEnable,
           "\nPlease do not enable or disable user compensation during compensation.");
  checkFlag("/$device$/imps/0/voltage/invert", s.voltageInvert,
            "\nPlease do not enable or disable voltage invert during compensation.");
  checkFlag("/$device$/imps/0/current/invert", s.currentInvert,
            "\nPlease do not enable or disable current invert during compensation.");
  checkInput("/$device$/imps/0/voltage/inputselect", s.voltageInputSelect,
             "\nPlease do not change the voltage input during compensation.");
  checkInput("/$device$/imps/0/current/inputselect", s.currentInputSelect,
             "\nPlease do not change the current input during compensation.");
  if (lines.empty()) {
    return false;
  }
  if (!restore) {
    messages_.clear();
    report(detail::ImpMessageType::Info,
           "Calibration data were invalidated as some settings changed during compensation." + lines);
    calibStatus_ = 0;
    return true;
  }
  report(detail::ImpMessageType::Info,
         "Reseted following parameters as they were changed between compensation steps:" + lines);
  return false;
}

void ImpedanceModule::renderMessages(bool withProgress) { messageParam_->set(messages_.getStr(withProgress)); }

}  // namespace vornak
