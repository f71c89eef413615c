/*
 * Computes spectra of the subscribed demodulators on a module thread and keeps them until they are
 * read. Parameters set the fields below and ask for a restart through their callbacks; resetState
 * builds new engines from those fields, so an engine keeps the parameters it was built with.
 * results_ is filled and handed over under moduleMutex_, while progress and time stamp are atomics
 * that can be read without it.
 */
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/types/device_type.hpp"
#include "modules/common/basic_core_module.hpp"
#include "modules/common/module_param.hpp"
#include "modules/zoom-fft/binary_fft.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeTree.hpp"
#include "utils/shared_maker.hpp"

namespace vornak {

// A forward declaration is enough for the unique_ptr member as long as the destructor is defined
// where the type is complete, which is why it stays out of the header.
class ModuleSave;

// High-resolution spectra of demodulator sample streams: one FFT engine per subscribed
// demodulator of the device, its spectra kept as spectrum nodes under the sample paths.
class ZoomFFTModule final : public BasicCoreModule, public utils::SharedMaker<ZoomFFTModule> {
public:
  static constexpr const char* moduleName = "zoomFFT";

  ZoomFFTModule(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& directory,
                const std::string& sessionDirectoryName);
  ~ZoomFFTModule() override;

  void pre() override;
  void run() override;

protected:
  double doProgress() override { return progress_; }
  bool doTimestamp(std::uint64_t& stamp) override { return getTimeStampImpl(stamp, timestamp_); }
  bool recordsSubscriptions() const override { return true; }
  void readSpecifics(CoreNodeTree& tree) override;
  void handOverRecordings(CoreNodeTree& tree) override;
  void subscribePrepare() override;
  std::optional<std::shared_ptr<ModuleSigInfo>> subscribeDetail(const PathSignalPair& pair, bool internal) override;
  void unsubscribeDetail(const PathSignalPair& pair, const std::shared_ptr<ModuleSigInfo>& info,
                         bool internal) override;
  void resetState() override;
  void serveSaves() override;

private:
  // What the module keeps of a demodulator: whether a caller subscribed its samples, and the
  // filter settings its engine starts from.
  struct DemodInfo {
    bool subscribed = false;
    std::uint64_t order = 1;
    // Not a number until resetState has read the device's value.
    double timeConstant = std::numeric_limits<double>::quiet_NaN();
  };

  void makeParams();
  void handleEvent();
  void handleSamples(const std::string& path);
  void handleSetting(const std::string& path);
  void writeSpectrum(const std::string& path, detail::BinaryFFT& engine);

  void onChangeDevice();
  void onChangeOverlap();
  void onChangeBit();
  void onChangeMode();
  void onChangeWindow();
  // For parameters whose stored value needs no further check or correction.
  void onRestart() { restart(); }

  std::atomic<double> progress_{0.0};
  // True when the last spectrum written had full length. It decides whether the next full one
  // opens a new chunk and whether a read leaves a copy of the last chunk behind.
  bool lastSpectrumComplete_ = true;
  std::shared_ptr<QVEvent> event_ = std::make_shared<QVEvent>();
  // Seconds per device tick, about 4.76 ns at this starting value; replaced once a device is set.
  double timeBase_ = 1.0 / 210e6;
  CoreNodeTree results_;
  std::uint64_t loops_ = 0;
  std::string demodsPrefix_;
  // Keyed by the full sample path, which is how handleSamples finds the engine of an event.
  std::map<std::string, std::shared_ptr<detail::BinaryFFT>> engines_;
  std::string deviceId_;
  std::uint64_t bit_ = 15;
  std::uint64_t mode_ = 0;
  std::uint64_t loopCount_ = 1;
  bool endless_ = false;
  bool absolute_ = false;
  double overlap_ = 0.0;
  double settlingTime_ = 0.0;
  double settlingTc_ = 0.0;
  std::int32_t window_ = 1;
  // The index is the demodulator number taken from the path.
  std::vector<DemodInfo> demods_ = std::vector<DemodInfo>(8);
  std::atomic<std::uint64_t> timestamp_{0};
  DeviceType device_;

  std::shared_ptr<ModuleParamString> deviceParam_;
  std::shared_ptr<ModuleParamInt> bitParam_, modeParam_, loopCountParam_, endlessParam_, absoluteParam_, windowParam_;
  std::shared_ptr<ModuleParamDouble> overlapParam_, settlingTimeParam_, settlingTcParam_;
  std::unique_ptr<ModuleSave> save_;
};

}  // namespace vornak
