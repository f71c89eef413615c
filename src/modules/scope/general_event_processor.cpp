/*
 * Turns one scope event into a wave block and appends it to the assembler, whose answer tells
 * whether a shot ended. The record kind is chosen by the event's value type, after a check that
 * the event really holds its data area. Blocks of the oldest kind may get their time from the
 * device time map, which is shared by reference with the code that fills it from integer events.
 */
#include "modules/scope/general_event_processor.hpp"

#include "nodes/paths_and_props/path_signal_components.hpp"
#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "modules/scope/moving_average_scope_processor.hpp"
#include "modules/scope/real_fft_scope_processor.hpp"
#include "qvInterface/qvCore/nodes/CoreEvent.hpp"

namespace vornak::detail {

GeneralEventProcessor::GeneralEventProcessor(std::shared_ptr<ScopeNode> target, ScopeSettings& settings,
                                             DeviceTimes& deviceTimes, QVAPIVersion_enum apiLevel,
                                             std::shared_ptr<utils::TimeTracker> timeTracker,
                                             std::shared_ptr<ChunkNameGenerator> chunkNameGenerator)
    : target_(std::move(target)),
      settings_(settings),
      deviceTimes_(deviceTimes),
      timeTracker_(std::move(timeTracker)),
      chunkNameGenerator_(std::move(chunkNameGenerator)),
      apiLevel_(apiLevel) {}

// The mode is read once, when the assembler is made; a later change has no effect on this object,
// so it takes a new one to switch processors. An unsupported mode throws before assembler_ is set,
// and the next call tries again.
ScopeAssembler& GeneralEventProcessor::assembler() {
  if (!assembler_) {
    std::shared_ptr<ScopeProcessor> processor;
    switch (settings_.mode) {
      case 0:
        processor = std::make_shared<PassThroughScopeProcessor>(settings_, target_, chunkNameGenerator_, timeTracker_);
        break;
      case 1:
        processor =
            std::make_shared<MovingAverageScopeProcessor>(settings_, target_, chunkNameGenerator_, timeTracker_);
        break;
      case 3:
        processor = std::make_shared<RealFftScopeProcessor>(settings_, target_, chunkNameGenerator_, timeTracker_);
        break;
      default: QV_THROW(Exception("Unsupported scope module mode."));
    }
    assembler_.emplace(std::move(processor));
  }
  return *assembler_;
}

bool GeneralEventProcessor::process(const QVEvent& event, double timeBase) {
  const std::string path = getPathLower(event);
  const CoreScopeWave block = getScopeBlock(event, timeBase, path);
  return assembler().appendScopeBlock(block);
}

CoreScopeWave GeneralEventProcessor::getScopeBlock(const QVEvent& event, double timeBase, const std::string& path) {
  // The wave constructors read no further than the data area holds behind the record.
  if (!eventHolds(event, QV_EVENT_DATA_SIZE)) {
    QV_THROW(Exception("Scope event refused: its record does not start its data area."));
  }
  constexpr bool copyData = false;
  switch (event.valueType) {
    case QV_VALUE_TYPE_SCOPE_WAVE_EX: return CoreScopeWave(*event.records.scopeWaveEx, timeBase, copyData);
    case QV_VALUE_TYPE_SCOPE_WAVE: return CoreScopeWave(*event.records.scopeWave, timeBase, copyData);
    case QV_VALUE_TYPE_SCOPE_WAVE_OLD: return getScopeBlock(*event.records.scopeWaveOld, path);
    default: QV_THROW(Exception("Unexpected event type."));
  }
}

CoreScopeWave GeneralEventProcessor::getScopeBlock(const ScopeWave& wave, const std::string& path) {
  CoreScopeWave block(wave, false);
  // Later API levels keep the stamps the wave was built with.
  if (apiLevel_ <= QV_API_LEVEL1) {
    const std::string device = extractDeviceFromPath(path);
    const auto found = deviceTimes_.find(device);
    if (found == deviceTimes_.end()) {
      // The block is still returned, with the stamps from its constructor.
      logging::warning() << "Unknown approximate TS for device " << device;
    } else {
      block.timestamp = found->second;
      block.blockStartTimestamp = found->second;
      block.triggertimestamp = found->second;
      // The step keeps two blocks from sharing a stamp when no new device time comes between them:
      // with 5000 in the map this block gets 5000 and the next one 5001.
      ++found->second;
    }
  }
  return block;
}

}  // namespace vornak::detail
