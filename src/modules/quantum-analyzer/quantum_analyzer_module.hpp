#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/types/device_type.hpp"
#include "modules/common/basic_core_module.hpp"
#include "modules/common/exec_locked.hpp"
#include "modules/common/module_param.hpp"
#include "modules/common/module_save.hpp"
#include "qvInterface/qvCore/nodes/ChunkHeader.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeTree.hpp"
#include "qvInterface/qvCore/waves/CoreVectorData.hpp"
#include "qvTypes.h"
#include "utils/shared_maker.hpp"

namespace vornak {

// Collects the result vectors of quantum analysers into a history per path and shifts, rotates
// and scales complex results.
class QuantumAnalyzerModule : public BasicCoreModule, public utils::SharedMaker<QuantumAnalyzerModule> {
public:
  static constexpr const char* moduleName = "quantumAnalyzerModule";

  QuantumAnalyzerModule(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& directory,
                        const std::string& extra);
  ~QuantumAnalyzerModule() override;

protected:
  void pre() override;
  void run() override;
  double doProgress() override { return 0.0; }
  bool doTimestamp(uint64_t& stamp) override;
  void readSpecifics(CoreNodeTree& tree) override;
  void handOverRecordings(CoreNodeTree& tree) override;
  void onFinish() override {}
  std::optional<std::shared_ptr<ModuleSigInfo>> subscribeDetail(const PathSignalPair& pair, bool internal) override;
  void resetState() override;
  void serveSaves() override;
  void saveLookupImpl(const CoreNodeTree& tree, const std::string& fileName, const FileFormatProperties& properties,
                      const DeviceType& deviceType) override;

private:
  using VectorNode = qvData<CoreVectorData>;

  void onChangeClearHistory();
  void onChangeTransform();

  void takeEvent();
  void updateResults();
  void trimHistory(VectorNode& node);
  std::shared_ptr<VectorNode> getCreateNode(CoreNodeTree& tree, const std::string& path);
  static void shrinkToLast(VectorNode& node);
  std::shared_ptr<ChunkHeader> makeChunkHeader();
  void copyLastWithTransformations(const VectorNode& source, VectorNode& result) const;

  long long historyLength_ = 10;
  long long clearHistory_ = 0;
  double shiftI_ = 0.0;
  double shiftQ_ = 0.0;
  double rotation_ = 0.0;
  double scalingI_ = 1.0;
  double scalingQ_ = 1.0;
  std::shared_ptr<ModuleParamInt> historyLengthParam_;
  std::shared_ptr<ModuleParamInt> clearHistoryParam_;
  std::shared_ptr<ModuleParamDouble> shiftIParam_;
  std::shared_ptr<ModuleParamDouble> shiftQParam_;
  std::shared_ptr<ModuleParamDouble> rotationParam_;
  std::shared_ptr<ModuleParamDouble> scalingIParam_;
  std::shared_ptr<ModuleParamDouble> scalingQParam_;

  std::unique_ptr<QVEvent> event_;
  CoreNodeTree records_;
  CoreNodeTree results_;
  std::uint64_t recordCount_ = 0;
  std::uint64_t processedCount_ = 0;
  std::atomic<bool> newData_{false};
  std::atomic<std::uint64_t> latestTimestamp_{0};
  ChunkHeader cachedHeader_;
  std::vector<std::string> pendingPaths_;
  bool requestPending_ = true;
  DeviceType deviceType_;
  std::unique_ptr<ModuleSave> moduleSave_;
};

}  // namespace vornak
