#include "api/mivo_compiler/compile_mivo.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/json.hpp>

#include "device/types/device_type.hpp"
#include "foundation/Exception.hpp"
#include "qvAWG/qvAWGCompilerLib/AWGCompiler.hpp"
#include "qvAWG/qvAWGDevice/AWGCompilerConfig.hpp"
#include "qvAWG/qvAWGDevice/AwgDeviceProps.hpp"
#include "qvAWG/qvAWGDevice/AwgDeviceType.hpp"
#include "qvAWG/qvAWGUtils/CompileThreadState.hpp"
#include "utils/data_folder/qv_folder.hpp"
#include "utils/long_operation_callbacks.hpp"

namespace vornak {

namespace {

[[noreturn]] void refuseRequest(const std::string& message) {
  QV_THROW(Exception(message, QV_ERROR_INVALID_ARGUMENT));
}

std::string toUpperAscii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(std::toupper(c));
  });
  return text;
}

boost::json::object parseSettings(const std::string& settings) {
  boost::json::parse_options strict;
  strict.max_depth = 32;
  boost::system::error_code error;
  boost::json::value value = boost::json::parse(settings, error, {}, strict);
  if (error || !value.is_object()) {
    refuseRequest("Sequencer keyword arguments must be a valid JSON object.");
  }
  return std::move(value.as_object());
}

AwgSequencerType sequencerOf(const boost::json::object& settings) {
  const boost::json::value* value = settings.if_contains("sequencer");
  if (value == nullptr) {
    return AWG_SEQUENCER_AUTO;
  }
  if (value->is_string()) {
    const std::string name = toUpperAscii(std::string(value->get_string()));
    if (name == "QA") {
      return AWG_SEQUENCER_QA;
    }
    if (name == "SG") {
      return AWG_SEQUENCER_SG;
    }
    if (name == "AUTO") {
      return AWG_SEQUENCER_AUTO;
    }
  }
  refuseRequest("'sequencer' must be one of 'qa', 'sg', or 'auto'.");
}

AwgDeviceProps propsOf(AwgDeviceType type, const DeviceType& deviceType,
                       AwgSequencerType sequencer) {
  if (auto props = findAwgDeviceProps(type, deviceType)) {
    return *props;
  }
  refuseRequest(makeUnsupportedAwgSequencerErrorMessage(deviceType.code(), sequencer));
}

std::string defaultWaveDirectory() {
  return (QvFolder("WebServer").folderPath(QvFolder::qvFolder(QvFolder::UserData), "") / "awg" /
          "waves")
      .string();
}

bool isExistingDirectory(const std::string& path) {
  boost::system::error_code error;
  const bool exists = boost::filesystem::exists(path, error);
  return !error && exists;
}

double sampleRateOf(const boost::json::object& settings, const DeviceType& deviceType) {
  const boost::json::value* value = settings.if_contains("samplerate");
  if (deviceType.belongsTo(DeviceFamily::PBAWG)) {
    if (value == nullptr) {
      refuseRequest("'samplerate' is mandatory for PBAWG.");
    }
    // An integer literal is refused on purpose: the rate must be written as a float.
    if (!value->is_double()) {
      refuseRequest("'samplerate' must be a floating point value.");
    }
    const double rate = value->get_double();
    if (!std::isfinite(rate) || rate <= 0.0) {
      refuseRequest("'samplerate' must be a positive finite number.");
    }
    return rate;
  }
  if (value != nullptr && !value->is_null()) {
    refuseRequest("'samplerate' is relevant for PBAWG only.");
  }
  return std::numeric_limits<double>::quiet_NaN();
}

// AWG cores of the models whose name tells them; 0 for a model the library cannot count.
std::uint64_t awgCoreCount(DeviceTypeCode code) {
  switch (code) {
    case DeviceTypeCode::VRX:
    case DeviceTypeCode::VRXLI:
    case DeviceTypeCode::VRXAWG:
    case DeviceTypeCode::VRXIA:
    case DeviceTypeCode::VRXQA:
      return 1;
    case DeviceTypeCode::PBAWG4:
    case DeviceTypeCode::WQTQA2:
      return 2;
    case DeviceTypeCode::PBAWG8:
    case DeviceTypeCode::WQTQA4:
    case DeviceTypeCode::WQTSG4:
      return 4;
    case DeviceTypeCode::WQTSG8:
      return 8;
    default:
      return 0;
  }
}

// Names separated by ";", adjacent separators counting as one, each below the wave folder.
std::vector<std::string> splitWaveNames(const std::string& names, const std::string& folder) {
  std::vector<std::string> paths;
  std::string::size_type start = 0;
  while (start <= names.size()) {
    std::string::size_type end = names.find(';', start);
    if (end == std::string::npos) {
      end = names.size();
    }
    if (end > start) {
      paths.push_back((boost::filesystem::path(folder) / names.substr(start, end - start)).string());
    }
    start = end + 1;
  }
  return paths;
}

// Asks the caller's function whether to stop. The compiler asks far more often than a caller
// needs an answer (at every step of its work, and every few hundred microseconds while it
// makes or encodes a wave), so the function itself is asked at the first question and then at
// the first question 5 ms after it was last asked: questions never further apart than that
// reach it at most 10 ms apart. Once it has said yes, the answer stays yes.
class PolledCancel : public CancelCallback {
public:
  explicit PolledCancel(std::function<bool()> ask) : ask_(std::move(ask)) {}

  bool cancel() const override {
    if (cancelled_) {
      return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (asked_ && now - lastAsked_ < std::chrono::milliseconds(5)) {
      return false;
    }
    asked_ = true;
    lastAsked_ = now;
    cancelled_ = ask_();
    return cancelled_;
  }

  bool cancelled() const { return cancelled_; }

private:
  std::function<bool()> ask_;
  mutable bool cancelled_ = false;
  mutable bool asked_ = false;
  mutable std::chrono::steady_clock::time_point lastAsked_;
};

}  // namespace

std::pair<std::string, std::string> compileMivo(const std::string& source, std::string deviceType,
                                                std::string options, std::uint64_t awgIndex,
                                                const std::string& settings,
                                                const std::function<bool()>& cancel) {
  const boost::json::object keywords = parseSettings(settings);
  const AwgSequencerType sequencer = sequencerOf(keywords);

  const DeviceType device(toUpperAscii(std::move(deviceType)), toUpperAscii(std::move(options)));
  const AwgDeviceType awgType = toAwgDeviceType(device.code(), sequencer);
  const AwgDeviceProps props = propsOf(awgType, device, sequencer);
  // A program for a core the instrument does not have could never run.
  const std::uint64_t cores = awgCoreCount(device.code());
  if (cores != 0 && awgIndex >= cores) {
    refuseRequest("AWG core index " + std::to_string(awgIndex) + " does not exist on " +
           toString(device.code()) + ", which has AWG cores 0 to " + std::to_string(cores - 1) +
           ".");
  }

  std::string fileName = "output";
  std::vector<std::string> waveFiles;
  const double sampleRate = sampleRateOf(keywords, device);

  if (const boost::json::value* value = keywords.if_contains("filename")) {
    if (!value->is_string()) {
      refuseRequest("'filename' must be a valid string.");
    }
    fileName = std::string(value->get_string());
  }
  const boost::json::value* wavePathValue = keywords.if_contains("wavepath");
  if (wavePathValue != nullptr && !wavePathValue->is_string()) {
    refuseRequest("'wavepath' must be a string.");
  }
  if (const boost::json::value* value = keywords.if_contains("waveforms")) {
    // The default folder is looked up only when needed: a host without a home folder still
    // compiles programs that use no wave files.
    const std::string waveDirectory = wavePathValue != nullptr
                                          ? std::string(wavePathValue->get_string())
                                          : defaultWaveDirectory();
    if (value->is_string()) {
      waveFiles = splitWaveNames(std::string(value->get_string()), waveDirectory);
    } else if (value->is_null()) {
      // Without a folder of their own, users who never saved a wave have nothing to register.
      if (wavePathValue != nullptr || isExistingDirectory(waveDirectory)) {
        waveFiles.push_back(waveDirectory);
      }
    } else {
      refuseRequest("'waveforms' must be a string.");
    }
  }

  AWGCompilerConfig config;
  config.deviceType = awgType;
  config.sampleFormat = props.sampleFormat;
  config.waveMemoryOffset = props.waveMemoryOffset;
  config.directMemoryPlay = props.directMemoryPlay;
  config.sampleRate = sampleRate;
  config.channelsPerCore = {2, 4};
  config.fifoPlay = awgType == AWG_DEVICE_PALLUN ? 1 : 0;
  config.channelGrouping = 1;
  config.awgIndex = awgIndex;
  config.deviceIndex = 0;
  config.optMode = 255;
  config.debugPrint = 0;
  config.maxUnrollIterations = 131072;
  config.annotateSource = 0;
  config.timingOutput = 0;
  config.compressSource = 0;
  config.waveCacheSize = 0;
  config.waveCachePath.clear();

  std::string bytes;
  std::string report;
  std::string failed;
  const auto polled = std::make_shared<PolledCancel>(cancel);
  {
    // Held until the compiler is gone: letting go of a long program's records, lines and waves
    // asks about cancel as well.
    const CancelScope asked(cancel ? std::weak_ptr<CancelCallback>(polled)
                                   : std::weak_ptr<CancelCallback>());
    const auto compiler = std::make_unique<AWGCompiler>(config);
    if (cancel) {
      compiler->setCancelCallback(polled);
    }
    try {
      compiler->addWaveforms(waveFiles);
      compiler->compileString(source);
      // Room for the padding below: an image as large as wave memory is made once.
      bytes = compiler->writeToString(fileName, 3);
      report = compiler->getCompileReport();
    } catch (const QVAWGCompilerException& failure) {
      const std::string failureReport = compiler->getCompileReport();
      failed = "Compilation failed: " +
               (failureReport.empty() ? std::string(failure.what()) : failureReport);
    }
  }
  // A cancel said while the compiler was let go of still counts: once it has said yes, the
  // caller hears of nothing else.
  if (polled->cancelled()) {
    QV_THROW(Exception("Compilation cancelled", QV_ERROR_GENERAL));
  }
  if (!failed.empty()) {
    QV_THROW(Exception(failed, QV_ERROR_GENERAL));
  }

  bytes.append((4 - bytes.size() % 4) % 4, '\0');

  boost::json::object output;
  output["messages"] = report;
  output["maxelfsize"] = static_cast<std::uint64_t>(props.maxElfSize);
  return {std::move(bytes), boost::json::serialize(output)};
}

}  // namespace vornak
