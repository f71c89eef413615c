#pragma once

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "modules/scope/general_event_processor.hpp"
#include "modules/scope/wqt_data_processor.hpp"
#include "qvInterface/qvCore/poll/NodeData.hpp"

namespace vornak::detail {

// The data source of one scope path: the first scope data of the path decides whether its
// blocks are assembled (older instrument families) or its vectors processed (newest family).
class NodeDataProcessor final : public NodeDataVisitor {
public:
  NodeDataProcessor(std::shared_ptr<ScopeNode> target, ScopeSettings& settings, DeviceTimes& deviceTimes,
                    QVAPIVersion_enum apiLevel, std::shared_ptr<utils::TimeTracker> timeTracker,
                    std::shared_ptr<ChunkNameGenerator> chunkNameGenerator, double timeBase);

  // Whether a scope shot or vector was finished with this batch.
  bool process(NodeData& data);
  double progress() const;
  std::uint64_t numRecords() const;

  void visit(const QVEvent& event) override;
  void visit(std::vector<WqtScopeVectorData>& vectors) override;
  using NodeDataVisitor::visit;

private:
  void handleIntegerEvent(const QVEvent& event);
  void handleLegacyScopeWaveEvent(const QVEvent& event);

  std::variant<std::monostate, std::unique_ptr<GeneralEventProcessor>, std::unique_ptr<WqtDataProcessor>> source_;
  std::shared_ptr<ScopeNode> target_;
  ScopeSettings& settings_;
  DeviceTimes& deviceTimes_;
  QVAPIVersion_enum apiLevel_;
  std::shared_ptr<utils::TimeTracker> timeTracker_;
  std::shared_ptr<ChunkNameGenerator> chunkNameGenerator_;
  double timeBase_;
  bool shotFinished_ = false;
};

}  // namespace vornak::detail
