#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "modules/scope/scope_processor.hpp"
#include "qvTypes.h"

namespace vornak::detail {

// Device name (dev8) to its approximate device time, for the oldest scope records, which
// carry no time stamp of their own.
using DeviceTimes = std::map<std::string, std::uint64_t>;

// Scope events of the older instrument families: each event is one block, which goes through
// the assembler into the processor of the mode in force when the first block came.
class GeneralEventProcessor {
public:
  GeneralEventProcessor(std::shared_ptr<ScopeNode> target, ScopeSettings& settings, DeviceTimes& deviceTimes,
                        QVAPIVersion_enum apiLevel, std::shared_ptr<utils::TimeTracker> timeTracker,
                        std::shared_ptr<ChunkNameGenerator> chunkNameGenerator);

  // Whether the event ended a shot.
  bool process(const QVEvent& event, double timeBase);
  double progress() const { return assembler_ ? assembler_->progress() : 0.0; }
  std::uint64_t numRecords() const { return assembler_ ? assembler_->numRecords() : 0; }
  // Made with its processor on first use; Exception "Unsupported scope module mode." for a
  // mode without one.
  ScopeAssembler& assembler();

  CoreScopeWave getScopeBlock(const QVEvent& event, double timeBase, const std::string& path);
  CoreScopeWave getScopeBlock(const ScopeWave& wave, const std::string& path);

private:
  std::shared_ptr<ScopeNode> target_;
  std::optional<ScopeAssembler> assembler_;
  ScopeSettings& settings_;
  DeviceTimes& deviceTimes_;
  std::shared_ptr<utils::TimeTracker> timeTracker_;
  std::shared_ptr<ChunkNameGenerator> chunkNameGenerator_;
  QVAPIVersion_enum apiLevel_;
};

}  // namespace vornak::detail
