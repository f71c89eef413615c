/*
 * Receives the data of one path through the visitor interface and passes it to the matching
 * processor. process clears the finished flag, lets the data call back into visit, and returns
 * what the scope handlers stored there. The first usable scope data fixes the kind of source for
 * the life of this object, and data of the other kind then throws. Integer events bypass the
 * source: they refresh the shared device times from which old scope blocks take their stamps.
 */
#include "modules/scope/node_data_processor.hpp"

#include <chrono>

#include "nodes/paths_and_props/path_signal_components.hpp"
#include "foundation/Exception.hpp"
#include "logging/throttled_log_record.hpp"
#include "qvInterface/qvCore/nodes/CoreEvent.hpp"

namespace vornak::detail {

namespace {

void skipped(const std::string& what) {
  logging::throttled(logging::Severity::warning, std::chrono::seconds(5)) << what;
}

}  // namespace

NodeDataProcessor::NodeDataProcessor(std::shared_ptr<ScopeNode> target, ScopeSettings& settings,
                                     DeviceTimes& deviceTimes, QVAPIVersion_enum apiLevel,
                                     std::shared_ptr<utils::TimeTracker> timeTracker,
                                     std::shared_ptr<ChunkNameGenerator> chunkNameGenerator, double timeBase)
    : target_(std::move(target)),
      settings_(settings),
      deviceTimes_(deviceTimes),
      apiLevel_(apiLevel),
      timeTracker_(std::move(timeTracker)),
      chunkNameGenerator_(std::move(chunkNameGenerator)),
      timeBase_(timeBase) {}

bool NodeDataProcessor::process(NodeData& data) {
  // The skipping paths and the integer events do not touch the flag, so a result from the previous
  // batch would otherwise be reported again.
  shotFinished_ = false;
  data.accept(*this);
  return shotFinished_;
}

double NodeDataProcessor::progress() const {
  return std::visit(
      [](const auto& source) {
        if constexpr (std::is_same_v<std::decay_t<decltype(source)>, std::monostate>) {
          return 0.0;
        } else {
          return source->progress();
        }
      },
      source_);
}

std::uint64_t NodeDataProcessor::numRecords() const {
  return std::visit(
      [](const auto& source) -> std::uint64_t {
        if constexpr (std::is_same_v<std::decay_t<decltype(source)>, std::monostate>) {
          return 0;
        } else {
          return source->numRecords();
        }
      },
      source_);
}

void NodeDataProcessor::visit(const QVEvent& event) {
  switch (event.valueType) {
    case QV_VALUE_TYPE_INTEGER_DATA: handleIntegerEvent(event); break;
    case QV_VALUE_TYPE_SCOPE_WAVE_OLD:
    case QV_VALUE_TYPE_SCOPE_WAVE:
    case QV_VALUE_TYPE_SCOPE_WAVE_EX: handleLegacyScopeWaveEvent(event); break;
    default: break;
  }
}

void NodeDataProcessor::handleIntegerEvent(const QVEvent& event) {
  // A count of zero would make the index count - 1 below wrap around. The size check covers the
  // full array: 3 values need 24 bytes.
  if (event.count == 0 || !eventHolds(event, std::size_t{event.count} * sizeof(std::int64_t))) {
    skipped("Integer event without values skipped.");
    return;
  }
  // The key comes from the lower-case path, the same form in which GeneralEventProcessor looks the
  // device up.
  const std::string device = extractDeviceFromPath(getPathLower(event));
  // Of several values the last one counts, and it overwrites the time that scope blocks have
  // advanced since.
  deviceTimes_[device] = static_cast<std::uint64_t>(event.records.integerData[event.count - 1]);
}

void NodeDataProcessor::handleLegacyScopeWaveEvent(const QVEvent& event) {
  if (std::holds_alternative<std::monostate>(source_)) {
    source_ = std::make_unique<GeneralEventProcessor>(target_, settings_, deviceTimes_, apiLevel_, timeTracker_,
                                                      chunkNameGenerator_);
  }
  // The source is not swapped for the other kind, since that would lose a shot in assembly.
  // ScopeModule::processNodeData catches the exception, logs it and drops the data.
  if (!std::holds_alternative<std::unique_ptr<GeneralEventProcessor>>(source_)) {
    QV_THROW(Exception("Scope blocks arrived on a path that carries scope vectors; dropped."));
  }
  shotFinished_ = std::get<std::unique_ptr<GeneralEventProcessor>>(source_)->process(event, timeBase_);
}

void NodeDataProcessor::visit(std::vector<WqtScopeVectorData>& vectors) {
  if (vectors.empty()) {
    skipped("Empty batch of scope vectors skipped.");
    return;
  }
  // Only the newest vector of a batch is recorded: a batch holds what piled up while the module
  // was busy, and the reader wants the current state rather than the backlog.
  const WqtScopeVectorData& vector = vectors.back();
  // Tested before the source is chosen, so a vector without segments does not settle the kind of
  // this path.
  if (vector.extraHeader().segments == 0) {
    skipped("Scope vector without segments skipped.");
    return;
  }
  if (std::holds_alternative<std::monostate>(source_)) {
    source_ = std::make_unique<WqtDataProcessor>(target_, settings_, timeTracker_, chunkNameGenerator_);
  }
  if (!std::holds_alternative<std::unique_ptr<WqtDataProcessor>>(source_)) {
    QV_THROW(Exception("Scope vectors arrived on a path that carries scope blocks; dropped."));
  }
  shotFinished_ = std::get<std::unique_ptr<WqtDataProcessor>>(source_)->process(vector, timeBase_);
}

}  // namespace vornak::detail
