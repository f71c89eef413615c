/*
 * Declares the module that owns the live settings, one data processor per string key and the tree
 * of results. Control enters through the overrides that its base class defines, while the
 * callbacks below react to parameter changes. Processors are looked up by path together with their
 * target node, and progress and the last time stamp are atomics, so that they can be read while
 * another thread updates them.
 */
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "device/types/device_type.hpp"
#include "modules/common/basic_core_module.hpp"
#include "modules/common/module_param.hpp"
#include "modules/scope/node_data_processor.hpp"
#include "modules/scope/scope_settings.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeTree.hpp"
#include "utils/interval_timer.hpp"
#include "utils/shared_maker.hpp"

namespace vornak {

class ModuleSave;

// Assembles, averages or Fourier-transforms the scope shots of the subscribed scope paths into
// records of one history node per path, kept until a reader takes them.
class ScopeModule final : public BasicCoreModule, public utils::SharedMaker<ScopeModule> {
public:
  static constexpr const char* moduleName = "scopeModule";

  ScopeModule(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& directory,
              const std::string& sessionDirectoryName);
  // Declared here without a body because ModuleSave is only forward-declared in this header. The
  // unique_ptr member needs the complete type to delete it, so a destructor defaulted in the
  // header would not compile for its includers.
  ~ScopeModule() override;

  void pre() override;
  void run() override;

  // For tests: the live settings, read on the caller's thread.
  const ScopeSettings& settingsForTest() const { return settings_; }

protected:
  double doProgress() override { return progress_; }
  bool doTimestamp(std::uint64_t& stamp) override { return getTimeStampImpl(stamp, lastTimestamp_); }
  bool recordsSubscriptions() const override { return true; }
  void readSpecifics(CoreNodeTree& tree) override;
  void handOverRecordings(CoreNodeTree& tree) override;
  void onFinish() override;
  std::optional<std::shared_ptr<ModuleSigInfo>> subscribeDetail(const PathSignalPair& pair, bool internal) override;
  void resetState() override;
  void serveSaves() override;
  void saveLookupImpl(const CoreNodeTree& tree, const std::string& fileName, const FileFormatProperties& properties,
                      const DeviceType& deviceType) override;

private:
  void makeParams();
  void publish();
  void processNodeData(NodeData& data);
  std::shared_ptr<detail::ScopeNode> findTargetNode(const std::string& path);
  detail::NodeDataProcessor& findNodeDataProcessor(const std::string& path,
                                                   const std::shared_ptr<detail::ScopeNode>& target);
  void updateProgress();

  void onChangeClearHistory();
  void onChangeMode();
  void onChangeAveragerResamplingMode();
  void onChangeFftWindow();
  void onRestart() { restart(); }

  // Keep this ahead of processors_. Members are destroyed in reverse order, and the processors
  // hold references to these settings, so the settings have to outlive them.
  ScopeSettings settings_;
  std::shared_ptr<utils::TimeTracker> timeTracker_ = utils::TimeTracker::makeShared();
  std::unordered_map<std::string, std::unique_ptr<detail::NodeDataProcessor>> processors_;
  // doProgress returns this value without taking a lock, which is why it is atomic.
  std::atomic<double> progress_{0.0};
  CoreNodeTree results_;
  std::atomic<std::uint64_t> lastTimestamp_{0};
  detail::DeviceTimes deviceTimes_;
  std::unique_ptr<ModuleSave> save_;
  DeviceType device_;

  std::shared_ptr<ModuleParamInt> historyLength_, clearHistory_, records_, error_, mode_, lastReplace_,
      averagerWeight_, averagerRestart_, resamplingMode_, fftWindow_, fftPower_, fftSpectralDensity_;
  std::shared_ptr<ModuleParamDouble> externalScaling_;
};

}  // namespace vornak
