/*
 * Compiles sequencer programs into one ELF image per core, uploads the images and keeps the enable
 * parameter in step with the instrument. The handlers of the source, start and upload parameters
 * only note a pending action, which run() carries out on the module's thread. Compile and upload
 * both rebuild the core lists through updateDevices and walk them by position, so an image is
 * found again under the name it was written to. The interrupt flag ends either of them early.
 * Results are reported through the status text, the status numbers and the progress parameter.
 */
#include "modules/awg/awg_module.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include <boost/crc.hpp>

#include "nodes/paths_and_props/node_path.hpp"
#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "modules/common/module_param_factory.hpp"
#include "qvAWG/qvAWGCompilerLib/AWGCompiler.hpp"
#include "qvAWG/qvAWGCompilerLib/elf/ElfReader.hpp"
#include "qvInterface/qvCore/nodes/CoreEvent.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "qvTypes.h"
#include "utils/long_operation_callbacks.hpp"

namespace vornak {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// One pending action is held at a time, so a later request replaces an earlier one. A compile may
// go on to an upload by itself.
constexpr int32_t kNoAction = 0;
constexpr int32_t kUpload = 1;
constexpr int32_t kCompile = 2;
// Progress stays below this while an upload runs, so 1.0 appears only after the last core is done.
constexpr double kMaxReportedProgress = 0.98;
// Equal readings in a row that end the wait for a device. With 50 ms between readings, that is at
// least 5 s without a change.
constexpr int kUnchangedProgressLimit = 101;

Pather pather(const std::string& device, uint64_t index) {
  Pather p("device", device);
  p.arg("index", std::to_string(index));
  return p;
}

// Quotes a text for the log and puts an ampersand before each quote or ampersand in it: a"b&c
// becomes "a&"b&&c".
std::string quotedText(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '&') {
      out += '&';
    }
    out += c;
  }
  return out + "\"";
}

class CompilerCancelCallback final : public CancelCallback {
public:
  explicit CompilerCancelCallback(const std::atomic<bool>& interrupt) : interrupt_(interrupt) {}
  bool cancel() const override {
    const auto now = std::chrono::steady_clock::now();
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastPoll_).count();
    // A long gap between polls means a cancel would have been noticed late, so it is logged.
    if (gap > 500) {
      logging::debug() << "CompilerCancelCallback was not called for " << gap << " ms.";
    }
    lastPoll_ = now;
    // A cancel is answered, not thrown: the compiler then stops where it stands and reports
    // the cancel instead of failures of the statements it did not finish.
    if (interrupt_) {
      logging::status() << "Compiler interrupted";
      return true;
    }
    return false;
  }

private:
  // Held by reference: the flag must outlive the callback.
  const std::atomic<bool>& interrupt_;
  // Mutable because cancel() is const. The first gap is counted from construction.
  mutable std::chrono::steady_clock::time_point lastPoll_ = std::chrono::steady_clock::now();
};

class ElfUploadCancelCallback final : public CancelCallback {
public:
  explicit ElfUploadCancelCallback(const std::atomic<bool>& interrupt) : interrupt_(interrupt) {}
  bool cancel() const override {
    const auto now = std::chrono::steady_clock::now();
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastPoll_).count();
    if (gap > 500) {
      logging::debug() << "ElfUploadCancelCallback was not called for " << gap << " ms.";
    }
    lastPoll_ = now;
    if (interrupt_) {
      // Unlike the compiler's callback this one throws, and uploadElf has a handler of its own for
      // this exception type.
      QV_THROW(QVInterruptException("File upload interrupted."));
    }
    return false;
  }

private:
  const std::atomic<bool>& interrupt_;
  mutable std::chrono::steady_clock::time_point lastPoll_ = std::chrono::steady_clock::now();
};

class ElfUploadProgressCallback final : public ProgressCallback {
public:
  ElfUploadProgressCallback(std::shared_ptr<ModuleParamDouble> progress, uint64_t coreCount, uint64_t position)
      : progress_(std::move(progress)), coreCount_(coreCount), position_(position) {}
  void setProgress(double fraction) override {
    const auto now = std::chrono::steady_clock::now();
    // Updates closer than 100 ms to the last one are dropped, which keeps a fast transfer from
    // flooding the parameter.
    if (now - lastUpdate_ <= 100ms) {
      return;
    }
    // The transfer counts for a fifth of a core's share. Half the data sent for position 1 of 2
    // gives (1 + 0.1) / 2 = 0.55. The lower bound of 1 avoids a division by zero.
    const double value = (static_cast<double>(position_) + 0.2 * fraction) /
                         static_cast<double>(std::max<uint64_t>(coreCount_, 1));
    progress_->set(std::clamp(value, 0.0, kMaxReportedProgress));
    logging::debug() << "Progress : " << fraction << ", " << 0.2 * fraction << ", " << value;
    lastUpdate_ = now;
  }

private:
  std::shared_ptr<ModuleParamDouble> progress_;
  std::chrono::steady_clock::time_point lastUpdate_ = std::chrono::steady_clock::now();
  uint64_t coreCount_;
  uint64_t position_;
};

}  // namespace

namespace detail {

uint16_t elfChecksum(const void* data, std::size_t length) {
  boost::crc_ccitt_type crc;
  crc.process_bytes(data, length);
  return crc.checksum();
}

}  // namespace detail

AwgModule::AwgModule(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& directory,
                     std::string sessionDirectoryName)
    : BasicCoreModule("awgModule", carrier, session, directory, std::move(sessionDirectoryName)),
      pollEvent_(std::make_unique<QVEvent>()) {
  // Parameters made with the address of a field are tied to that field, and the passes read the
  // field. Those that also name a handler have it run on a change.
  ModuleParamFactory factory(params_, paramMutex_);
  const ParamLimits<std::string> text{};
  const ParamLimits<long long> anyInt{};
  // Read-only parameters carry results: the module sets them and clients read them.
  const ModuleParamTraits readOnly = paramOrdinary | paramReadOnly;
  factory.makeParam(sourceFile_, "compiler/sourcefile", text, std::string(), &awgParams_.sourceFile, paramOrdinary);
  factory.makeParam(sourceString_, "compiler/sourcestring", text, std::string(), &awgParams_.sourceString, *this,
                    &AwgModule::onChangeSourceString, paramOrdinary);
  factory.makeParam(waveforms_, "compiler/waveforms", text, std::string(), &awgParams_.waveforms, paramOrdinary);
  factory.makeParam(statusString_, "compiler/statusstring", text, std::string(), readOnly);
  factory.makeParam(compilerStatusParam_, "compiler/status", anyInt, -1LL, readOnly);
  factory.makeParam(compilerStart_, "compiler/start", boolLimits(), 0LL, &awgParams_.compilerStart, *this,
                    &AwgModule::onChangeStart, paramOrdinary);
  factory.makeParam(compilerUpload_, "compiler/upload", boolLimits(), &awgParams_.uploadAfterCompile, paramOrdinary);
  factory.makeParam(device_, "device", text, &awgParams_.device, *this, &AwgModule::onChangeDevice, paramOrdinary);
  factory.makeParam(index_, "index", anyInt, &awgParams_.index, *this, &AwgModule::onChangeDevice, paramOrdinary);
  factory.makeParam(sequencerTypeParam_, "sequencertype", anyInt, &sequencerType_, *this, &AwgModule::onChangeDevice,
                    paramOrdinary);
  factory.makeParam(directory_, "directory", text, &baseDirectory_, *this, &AwgModule::onChangeDirectory,
                    paramOrdinary);
  factory.makeParam(elfFile_, "elf/file", text, std::string(), &awgParams_.elfFile, paramOrdinary);
  factory.makeParam(elfUpload_, "elf/upload", boolLimits(), &awgParams_.elfUpload, *this, &AwgModule::onChangeElfUpload,
                    paramOrdinary);
  factory.makeParam(elfStatus_, "elf/status", anyInt, -1LL, readOnly);
  factory.makeParam(elfChecksum_, "elf/checksum", anyInt, 0LL, readOnly);
  factory.makeParam(progress_, "progress",
                    ParamLimits<double>{-std::numeric_limits<double>::max(), std::numeric_limits<double>::max()}, 0.0,
                    readOnly);
  factory.makeParam(mdsGroup_, "mds/group", anyInt, &awgParams_.mdsGroup, paramOrdinary);
  factory.makeParam(awgEnableParam_, "awg/enable", boolLimits(), &awgEnable_, *this, &AwgModule::onChangeAwgEnable,
                    paramOrdinary);
  // The cache goes first because clearing removes its folder, which makeDirectories then creates
  // anew.
  clearWaveformCache();
  makeDirectories();
}

AwgModule::~AwgModule() {
  // The thread must end before the members its passes use.
  try {
    // An exception that left the destructor would end the process, so it is logged instead.
    stop();
  } catch (const std::exception& e) {
    logging::debug() << "AWG module stopped with: " << e.what();
  }
}

double AwgModule::doProgress() { return progress_->getDouble(); }

void AwgModule::run() {
  handleExternalRequests();
  refreshAwgEnable();
  // Tested before the switch, so a finished module starts no further action.
  if (finished_) {
    return;
  }
  switch (pendingAction_) {
    case kUpload: uploadElf(); break;
    case kCompile:
      // A compile that succeeded with a report also returns true and is uploaded.
      if (compile() && awgParams_.uploadAfterCompile) {
        // Published before the upload begins, so clients see the compile result while the transfer
        // is still running.
        pushCompilerStatus();
        uploadElf();
      }
      break;
    // An idle pass sleeps briefly and returns early, leaving the start flags as they are.
    default: std::this_thread::sleep_for(10ms); return;
  }
  // Reached after success and failure alike, so a failed action is not repeated until it is
  // requested again.
  resetStartFlags();
  pendingAction_ = kNoAction;
}

// ---- devices and enable ---------------------------------------------------------------------

bool AwgModule::updateDevices(bool report) {
  // The devices append to these lists, so entries left from an earlier update would shift every
  // position.
  awgParams_.awgDevices.clear();
  awgParams_.awgCoreIndices.clear();
  // Position 0 is right for a single instrument; a multi-device update overwrites it.
  awgParams_.masterPosition = 0;
  if (!deviceAccessor_.get().updateDevices(awgParams_, report)) {
    return false;
  }
  // With two cores grouped on one instrument, index 1 means cores 2 and 3, so the enable node is
  // that of core 2. In the other cases the index is used directly.
  awgParams_.enableIndex =
      awgParams_.deviceNames.size() == 1 && awgParams_.awgCoreCount == 2 ? 2 * awgParams_.index : awgParams_.index;
  if (report) {
    appendCompilerStatus("Detected " + std::to_string(awgParams_.deviceNames.size()) + " devices with a total of " +
                         std::to_string(awgParams_.awgCoreCount) + " AWG cores.");
  }
  return true;
}

// The one enable node the module watches. onChangeDevice subscribes to it and refreshAwgEnable
// compares events with it, so both must build it here.
std::string AwgModule::enablePath() const {
  return pather(awgParams_.device, awgParams_.enableIndex).str(deviceAccessor_.get().properties().pathPatterns.enablePath);
}

void AwgModule::onChangeDevice() {
  deviceAccessor_.reset(session(), awgParams_.device, static_cast<AwgSequencerType>(sequencerType_));
  if (deviceAccessor_.hasDevice()) {
    updateDevices(false);
    // Earlier subscriptions go before the new one, so events of a former device no longer arrive.
    unsubscribeSignal("*", true);
    const std::string path = enablePath();
    subscribeSignal(path, true);
    // Set without the callback: the value comes from the instrument, and onChangeAwgEnable would
    // write it straight back.
    awgEnableParam_->setWithoutCallback(static_cast<long long>(session().getInt(NodePath(path))));
  }
  restart();
}

void AwgModule::onChangeAwgEnable() {
  // Lists from an earlier update are reused. If they are empty or the leader lies outside them, a
  // quiet update is tried, and when that fails nothing is written.
  const bool usable = awgParams_.awgCoreCount != 0 && !awgParams_.awgDevices.empty() && !awgParams_.awgCoreIndices.empty() &&
                      awgParams_.masterPosition < awgParams_.awgDevices.size();
  if (!usable && !updateDevices(false)) {
    return;
  }
  const auto path = [this](std::size_t p) {
    const auto& device = *awgParams_.awgDevices.at(p);
    return NodePath(pather(device.toString(), awgParams_.awgCoreIndices.at(p)).str(device.properties().pathPatterns.enablePath));
  };
  // On a single instrument only the leader's node is written, even when several of its cores are
  // grouped.
  const bool group = awgParams_.deviceNames.size() >= 2;
  const std::size_t leader = awgParams_.masterPosition;
  if (awgEnable_) {
    if (group) {
      // The other cores are enabled before the leader, so that they are ready when it starts.
      for (std::size_t p = 0; p < awgParams_.awgDevices.size(); ++p) {
        if (p != leader) {
          session().setInt(path(p), 1);
        }
      }
      // Gives the instruments time to act on the writes above before the leader is enabled.
      std::this_thread::sleep_for(100ms);
    }
    session().syncSetInt(path(leader), 1);
  } else {
    // Disabling runs the other way round: the leader stops first, then the cores that follow it.
    session().syncSetInt(path(leader), 0);
    if (group) {
      for (std::size_t p = 0; p < awgParams_.awgDevices.size(); ++p) {
        if (p != leader) {
          session().setInt(path(p), 0);
        }
      }
    }
  }
}

void AwgModule::refreshAwgEnable() {
  QVEvent& event = *pollEvent_;
  // The short wait keeps this poll, done on every pass of run(), from holding up pending work.
  session().pollData(event, 1ms);
  // The device test must come before enablePath(), which throws when no device is held.
  if (!isValid(event) || !deviceAccessor_.hasDevice()) {
    return;
  }
  std::string path(event.path);
  // Both paths are put in lower case, so a different spelling in the event still matches. The
  // unsigned char parameter matters because tolower is undefined for negative values.
  std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string own = enablePath();
  std::transform(own.begin(), own.end(), own.begin(), [](unsigned char c) { return std::tolower(c); });
  if (path == own && event.valueType == QV_VALUE_TYPE_INTEGER_DATA_TS) {
    // An event can carry several samples; the last one is taken as the current state.
    awgEnableParam_->setWithoutCallback(static_cast<long long>(event.records.integerDataTS[event.count - 1].value));
  }
}

// ---- change handlers and status -------------------------------------------------------------

void AwgModule::onChangeSourceString() {
  // resetStartFlags empties this parameter after each action, and that must not start another
  // compile.
  if (!awgParams_.sourceString.empty()) {
    clearCompilerStatus("Compilation started");
    pendingAction_ = kCompile;
  }
}

void AwgModule::onChangeStart() {
  // The flag stays set until the action is over, because compile() reads it to choose the file
  // over the string.
  if (awgParams_.compilerStart) {
    clearCompilerStatus("Compilation started");
    pendingAction_ = kCompile;
  }
}

void AwgModule::onChangeElfUpload() {
  if (awgParams_.elfUpload) {
    clearCompilerStatus("");
    pendingAction_ = kUpload;
  }
}

void AwgModule::onChangeDirectory() {
  // Same order as in the constructor, as the folder that is cleared has to be created again.
  clearWaveformCache();
  makeDirectories();
}

void AwgModule::appendCompilerStatus(const std::string& line) {
  // The line break goes before every line but the first. The parameter and the stream hold the
  // same text, so testing either would do.
  if (!statusString_->getString().empty()) {
    awgParams_.statusStream << "\n";
  }
  awgParams_.statusStream << line;
  statusString_->set(awgParams_.statusStream.str());
}

void AwgModule::clearCompilerStatus(const std::string& line) {
  awgParams_.statusStream.str(line);
  // Setting the text puts the write position at its start; without this seek the next appended
  // line would overwrite it.
  awgParams_.statusStream.seekp(0, std::ios_base::end);
  statusString_->set(line);
  progress_->set(0.0);
  compilerStatus_ = -1;
  compilerStatusParam_->set(-1LL);
}

// compile() leaves its result in a member and this publishes it: -1 for no result yet, 0 for
// success, 1 for failure, 2 for success with a compiler report.
void AwgModule::pushCompilerStatus() { compilerStatusParam_->set(static_cast<long long>(compilerStatus_)); }

void AwgModule::resetStartFlags() {
  // The handlers tied to these parameters ignore 0 and empty text, so resetting them requests no
  // new action.
  elfUpload_->set(0LL);
  sourceString_->set(std::string());
  // Published before the start flag drops, so a client that waits for the flag finds the final
  // status in place.
  pushCompilerStatus();
  compilerStart_->set(0LL);
}

std::string AwgModule::awgBasePath() const { return (fs::path(baseDirectory_) / "awg").string(); }

// Device dev1, core 2 and file prog.elf give dev1_2_prog.elf. The device and core keep the images
// of one program apart.
std::string AwgModule::elfFilePath(std::size_t position) const {
  return (fs::path(awgBasePath()) / "elf" /
          (awgParams_.awgDevices.at(position)->toString() + "_" + std::to_string(awgParams_.awgCoreIndices.at(position)) +
           "_" + awgParams_.elfFile))
      .string();
}

void AwgModule::makeDirectories() {
  try {
    const fs::path base(awgBasePath());
    // Folders that already exist are accepted, so this can run again after every directory change.
    fs::create_directories(base / "src");
    fs::create_directories(base / "waves" / ".cache");
    fs::create_directories(base / "elf");
  } catch (const std::exception& e) {
    logging::error() << "Failed to create directory structure in AWG module data path " << awgBasePath() << ": "
                     << e.what();
  }
}

void AwgModule::clearWaveformCache() {
  const std::string cache = (fs::path(awgBasePath()) / "waves" / ".cache").string();
  // Each cache folder is cleared once per module object; coming back to a directory keeps what was
  // cached there since.
  if (clearedCacheDirs_.count(cache) != 0) {
    return;
  }
  try {
    fs::remove_all(cache);
    // Noted only after the removal succeeded, so a failed attempt is made again next time.
    clearedCacheDirs_.insert(cache);
  } catch (const std::exception& e) {
    logging::error() << "Failed to clear waveform cache: " << cache << ": " << e.what();
  }
}

// ---- compile --------------------------------------------------------------------------------

bool AwgModule::compile() {
  try {
    // The start flag selects the file, even when a source string is present as well.
    const bool fromFile = awgParams_.compilerStart;
    if (fromFile && awgParams_.sourceFile.empty()) {
      QV_THROW(QVAPIException("Sequencer file to compile missing."));
    }
    if (!fromFile && awgParams_.sourceString.empty()) {
      QV_THROW(QVAPIException("Sequencer string to compile empty."));
    }
    if (awgParams_.elfFile.empty()) {
      // Source seq/ramp.txt gives ramp.elf. The name is set through the parameter, which shows it
      // to clients and fills the field that elfFilePath reads.
      elfFile_->set(fromFile ? fs::path(awgParams_.sourceFile).stem().string() + ".elf" : std::string("awg_default.elf"));
    }
    // A reporting update: it adds the device count to the status text, may switch a group to its
    // mode and throws the reason when a group is unusable.
    if (!updateDevices(true)) {
      compilerStatus_ = 1;
      return false;
    }
    // Adjacent separators count as one; without a list the whole waves folder is offered.
    const fs::path wavesDir = fs::path(awgBasePath()) / "waves";
    std::vector<std::string> waves;
    if (awgParams_.waveforms.empty()) {
      waves.push_back(wavesDir.string());
    } else {
      std::size_t start = 0;
      while (start <= awgParams_.waveforms.size()) {
        // Without a further separator the search gives npos, which the minimum turns into the end
        // of the list. For "a;;b" the pieces are a, an empty one that is skipped, and b.
        const std::size_t end = std::min(awgParams_.waveforms.find(';', start), awgParams_.waveforms.size());
        if (end > start) {
          waves.push_back((wavesDir / awgParams_.waveforms.substr(start, end - start)).string());
        }
        // After the last piece this steps past the end of the list, which ends the loop.
        start = end + 1;
      }
    }

    const auto count = awgParams_.awgCoreCount;
    const detail::AwgDevice& selected = deviceAccessor_.get();
    // One set of properties serves all cores, which holds for a group because its members were
    // checked to have the same type.
    const AwgDeviceProps& props = selected.properties();
    AWGCompilerConfig config;
    config.deviceType = props.deviceType;
    config.sampleFormat = props.sampleFormat;
    config.waveMemoryOffset = props.waveMemoryOffset;
    config.channelsPerCore = {2, 4};
    config.directMemoryPlay = props.directMemoryPlay;
    config.fifoPlay = selected.hasFifoPlay() ? 1 : 0;
    // This is the number of cores, not the node's value: a grouping of 2 on a four-core instrument
    // is passed as 4.
    config.channelGrouping = count;
    config.optMode = 255;
    config.debugPrint = 0;
    config.maxUnrollIterations = 131072;
    config.annotateSource = 0;
    config.timingOutput = 0;
    config.compressSource = 0;
    config.waveCacheSize = 128ULL * 1024 * 1024;
    config.waveCachePath = wavesDir / ".cache";

    const auto cancel = std::make_shared<CompilerCancelCallback>(interrupt_);
    // The same program is compiled once per core, each time with a fresh compiler and that core's
    // own position, index and sample rate.
    for (std::size_t p = 0; p < count; ++p) {
      config.deviceIndex = p;
      // Turns a core index into a group index: cores 2 and 3 with a count of 2 both give 1. In a
      // multi-device group the count exceeds every core index, so the result is 0.
      config.awgIndex = awgParams_.awgCoreIndices.at(p) / count;
      config.sampleRate = awgParams_.awgDevices.at(p)->sampleRate();
      AWGCompiler compiler(config);
      compiler.setCancelCallback(cancel);
      try {
        // Waveform errors have their own handler, because here no source has been compiled and no
        // "Compilation failed" line is added.
        compiler.addWaveforms(waves);
      } catch (const QVAWGCompilerException& e) {
        const std::string report = compiler.getCompileReport();
        appendCompilerStatus(report.empty() ? std::string(e.what()) : report);
        compilerStatus_ = 1;
        return false;
      }
      // Back to no result while this core compiles. The ELF status goes back too, since the image
      // it described is about to be replaced.
      compilerStatus_ = -1;
      compilerStatusParam_->set(-1LL);
      elfStatus_->set(-1LL);
      const std::string target = elfFilePath(p);
      try {
        std::string message;
        if (fromFile) {
          // An absolute source path is used as it stands; a relative one lives in the source folder.
          const fs::path file(awgParams_.sourceFile);
          const std::string source =
              file.is_absolute() ? file.string() : (fs::path(awgBasePath()) / "src" / file).string();
          message = "Compiling file " + source;
          if (count >= 2) {
            message += " for core " + std::to_string(p + 1) + " of " + std::to_string(count);
          }
          appendCompilerStatus(message);
          logging::info() << message;
          compiler.compileFile(source);
        } else {
          message = "Compiling source string";
          if (count >= 2) {
            message += " for core " + std::to_string(p + 1) + " of " + std::to_string(count);
          }
          appendCompilerStatus(message);
          logging::info() << message;
          compiler.compileString(awgParams_.sourceString);
        }
        compiler.writeToFile(target);
        const std::string report = compiler.getCompileReport();
        if (!report.empty()) {
          appendCompilerStatus(report);
          // A report after a successful compile marks the result as 2; the image is written all
          // the same.
          compilerStatus_ = 2;
        } else {
          appendCompilerStatus("Compilation successful");
          compilerStatus_ = 0;
        }
        logging::info() << "Sequence successfully compiled and written to " << target;
      } catch (const QVAWGCompilerException& e) {
        const std::string report = compiler.getCompileReport();
        // A cancel and a real error both arrive here as a compiler exception; the flag tells which
        // one it was.
        if (interrupt_) {
          // What was reported before the cancel, then the cancel itself.
          if (!report.empty()) {
            appendCompilerStatus(report);
          }
          appendCompilerStatus("Compilation cancelled");
        } else {
          appendCompilerStatus(report.empty() ? std::string(e.what()) : report);
          appendCompilerStatus("Compilation failed");
        }
        compilerStatus_ = 1;
        // One failed core ends the whole compile. Images written for earlier cores stay on disk,
        // but run() does not go on to upload them.
        return false;
      }
    }
    return true;
  } catch (const Exception& e) {
    logging::error() << "AWG module: compiler failed: " << e.info();
    appendCompilerStatus(e.info());
    appendCompilerStatus("Compilation failed");
  } catch (const std::exception& e) {
    logging::warning() << "AWG module: compiler failed: " << e.what();
    appendCompilerStatus(std::string("General error: ") + e.what());
    appendCompilerStatus("Compilation failed");
  }
  // Reached only from the two handlers above; the other ways out have already set the status.
  compilerStatus_ = 1;
  return false;
}

// ---- upload ---------------------------------------------------------------------------------

uint32_t AwgModule::deviceBitstreamRevision(const std::string& pattern, const std::string& deviceName) {
  return static_cast<uint32_t>(session().getInt(NodePath(Pather("device", deviceName).str(pattern))));
}

bool AwgModule::uploadElf() {
  try {
    if (awgParams_.device.empty() && awgParams_.deviceNames.empty()) {
      QV_THROW(QVAPIException("Device name/group missing."));
    }
    if (awgParams_.elfFile.empty()) {
      QV_THROW(QVAPIException("ELF file name missing."));
    }
    // The lists are rebuilt because an upload can be requested without a compile before it. The
    // quiet form adds no status line and changes no grouping.
    if (!updateDevices(false)) {
      elfStatus_->set(1LL);
      return false;
    }
    // The ELF status is 2 while an upload runs, 0 after success and 1 after a failure.
    elfStatus_->set(2LL);
    progress_->set(0.0);
    for (std::size_t p = 0; p < awgParams_.awgCoreCount; ++p) {
      const auto& device = *awgParams_.awgDevices.at(p);
      const std::string image = elfFilePath(p);
      {
        // The reader lives in a block of its own, so it is gone before the file is opened again
        // below.
        const ElfReader reader(image);
        const auto version = reader.getData<uint32_t>(".version_bin");
        // Only this layout is taken to carry a revision: values 1, 0, 5, 0 require revision 5.
        // With other contents the check is skipped with a warning.
        if (version.size() == 4 && version[2] != 0 && version[3] == 0) {
          const uint32_t required = version[2];
          const uint32_t actual = deviceBitstreamRevision(device.properties().revisionPath, device.toString());
          logging::info() << "ELF minimum bitstream revision: " << required;
          logging::info() << "Device bitstream revision: " << actual;
          // A revision of 0 counts as unknown and does not stop the upload. Otherwise the device
          // must have at least the required one: 5 runs on 5 or 6, not on 4.
          if (actual == 0) {
            logging::warning() << "Skipping ELF file revision check due to missing device bitstream revision";
          } else if (required > actual) {
            const std::string text = "Cannot upload ELF file " + image + " compiled for min. bitstream revision " +
                                     std::to_string(required) + " to device with bitstream revision " +
                                     std::to_string(actual);
            appendCompilerStatus(text);
            QV_THROW(QVAPIException(text));
          }
        } else {
          logging::warning() << "No bitstream revision found in ELF file " << quotedText(image);
        }
      }
      std::ifstream file(image, std::ios::binary);
      if (!file) {
        QV_THROW(QVAPIException("Cannot open ELF file '" + image + "'."));
      }
      const std::string target =
          device.toString() + (awgParams_.awgCoreCount >= 2 ? ", core " + std::to_string(awgParams_.awgCoreIndices[p]) : "");
      appendCompilerStatus("Uploading ELF file to device " + target);
      logging::info() << "Uploading ELF file " << image << " to device " << target;
      file.seekg(0, std::ios::end);
      // Opened at the end, the position is the length in bytes; the file is then rewound for the
      // read.
      const auto length = static_cast<uint64_t>(file.tellg());
      file.seekg(0);
      // The image is sent as 32-bit words, so a length of 10 would leave two bytes that fit no
      // word.
      if (length % 4 != 0) {
        QV_THROW(Exception("File length does not match data type border."));
      }
      // Tested before the buffer is allocated and before data is sent to this core. The limit of
      // the selected device holds for a group too, as its members share one type.
      if (length > deviceAccessor_.get().properties().maxElfSize) {
        elfStatus_->set(1LL);
        appendCompilerStatus("Error: ELF file too big for device memory.");
        return false;
      }
      std::vector<uint32_t> words(length / 4, 0);
      file.read(reinterpret_cast<char*>(words.data()), static_cast<std::streamsize>(length));
      if (static_cast<uint64_t>(file.gcount()) < length) {
        QV_THROW(Exception("Failed to read ELF file."));
      }
      file.close();
      // Computed over the bytes as read from the file, but shown only once the device has reported
      // the image as complete.
      const uint16_t crc = detail::elfChecksum(words.data(), length);
      const Pather paths = pather(device.toString(), awgParams_.awgCoreIndices[p]);
      {
        // New callbacks for each core: the progress one carries the core's position, and the
        // cancel one measures its gaps from now.
        auto cancel = std::make_shared<ElfUploadCancelCallback>(interrupt_);
        auto progress = std::make_shared<ElfUploadProgressCallback>(progress_, awgParams_.awgCoreCount, p);
        session().setCancelCallback(cancel);
        session().setProgressCallback(progress);
        session().setVector(NodePath(paths.str(device.properties().pathPatterns.elfDataPath)), words.data(),
                            QV_VECTOR_ELEMENT_TYPE_UINT32, words.size());
      }
      const auto progressPath = [&] { return NodePath(paths.str(device.properties().pathPatterns.elfProgressPath)); };
      double reading = session().getDouble(progressPath());
      int unchanged = 0;
      // The end of the transfer is not the end of the upload; the device reports its own progress
      // up to 100.
      while (reading < 100.0) {
        const double next = session().getDouble(progressPath());
        // A change in either direction counts as a sign of life and starts the count again.
        if (next == reading) {
          if (++unchanged >= kUnchangedProgressLimit) {
            QV_THROW(Exception("Timeout during ELF file download to device."));
          }
        } else {
          reading = next;
          unchanged = 0;
        }
        // A reading of 50 at position 1 of 2 gives (0.5 + 1) / 2 = 0.75.
        const double value = (reading / 100.0 + static_cast<double>(p)) /
                             static_cast<double>(std::max<uint64_t>(awgParams_.awgCoreCount, 1));
        // The transfer may have shown up to a fifth of this core's share already, while the
        // device's reading can start lower. Taking the larger value keeps the progress from moving
        // back.
        progress_->set(std::clamp(std::max(progress_->getDouble(), value), 0.0, kMaxReportedProgress));
        // The flag is read here directly, so a cancel is noticed on each pass of the wait.
        if (interrupt_) {
          QV_THROW(QVInterruptException("File upload interrupted."));
        }
        std::this_thread::sleep_for(50ms);
      }
      elfChecksum_->set(static_cast<long long>(crc));
      appendCompilerStatus("File successfully uploaded");
      // Room for 0x, four digits and the terminator, which is 7 characters; a 16-bit value needs
      // no more digits.
      char hex[8];
      std::snprintf(hex, sizeof(hex), "0x%04x", crc);
      logging::info() << "Pattern upload successful with CRC " << hex;
    }
    // Set after the loop, so success means that every core has its image.
    elfStatus_->set(0LL);
    progress_->set(1.0);
    return true;
  } catch (const QVInterruptException& e) {
    // A cancel has its own handler ahead of the general ones, so it is reported as interrupted and
    // not as failed.
    appendCompilerStatus("Elf upload interrupted.");
    elfStatus_->set(1LL);
    logging::error() << "AWG module: elf upload interrupted. " << e.what();
  } catch (const Exception& e) {
    appendCompilerStatus(std::string("Elf upload failed. ") + e.what());
    elfStatus_->set(1LL);
    logging::error() << "AWG module: elf upload failed. " << e.what();
  } catch (const std::exception&) {
    appendCompilerStatus("Elf upload failed.");
    elfStatus_->set(1LL);
    logging::warning() << "AWG module: elf upload failed.";
  }
  // All handlers end here. The progress stays where the upload stopped until the next request
  // resets it.
  return false;
}

}  // namespace vornak
