#pragma once

#include <cstdint>
#include <memory>

#include "modules/common/chunk_name_generator.hpp"
#include "modules/scope/scope_settings.hpp"
#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"
#include "utils/interval_timer.hpp"

namespace vornak::detail {

using ScopeNode = qvData<CoreScopeWave>;
using ScopeChunk = qvDataChunk<CoreScopeWave>;

// The number of segments a wave announces; waves of the older records carry none and count
// as one segment.
std::uint32_t effectiveSegmentCount(const CoreScopeWave& wave);

// The bytes of all waves of a chunk, as its header announces them.
std::uint64_t chunkSizeBytes(const ScopeChunk& chunk);

// Turns assembled scope shots into records of a path's history node, by the module's mode.
// All work runs on the scope module's thread.
class ScopeProcessor {
public:
  // The tracker must be owned by a shared pointer (std::bad_weak_ptr otherwise).
  ScopeProcessor(ScopeSettings& settings, std::shared_ptr<ScopeNode> target,
                 std::shared_ptr<ChunkNameGenerator> chunkNameGenerator,
                 std::shared_ptr<utils::TimeTracker> timeTracker);
  virtual ~ScopeProcessor() = default;
  ScopeProcessor(const ScopeProcessor&) = delete;
  ScopeProcessor& operator=(const ScopeProcessor&) = delete;

  // Forgets the segment bookkeeping after the shot settings changed.
  virtual void reset() = 0;
  // The chunk whose last wave receives the shot that `block` begins.
  virtual std::shared_ptr<ScopeChunk> makeAssemblingChunk(const CoreScopeWave& block) = 0;
  // The shot in the chunk is complete.
  virtual void process(const std::shared_ptr<ScopeChunk>& chunk) = 0;
  // More of the shot in the chunk has arrived.
  virtual void partiallyProcess(const std::shared_ptr<ScopeChunk>& chunk) {}

  double progress() const { return currentProgress; }
  std::uint64_t numRecords() const { return recordCount; }

protected:
  // Sets the newest chunk's last time stamp, at most every 10 s unless forced.
  void updateTargetNodeTimestamp(std::uint64_t timestamp, bool force);
  // Gives enabled channels without a scaling the full scale of the external scaling.
  void preprocessRawSegment(CoreScopeWave& wave) const;
  // Appends a record chunk carrying `header`, trimming the history first.
  std::shared_ptr<ScopeChunk> makeNewChunkPtr(const std::shared_ptr<ChunkHeader>& header);
  void completeRecord();
  void beginRecords() { recordCount = 0; }

  ScopeSettings& settings;
  std::shared_ptr<ScopeNode> target;
  std::shared_ptr<ChunkNameGenerator> chunkNameGenerator;
  double currentProgress = 0.0;
  std::shared_ptr<utils::TimeTracker> timeTracker;
  utils::IntervalTimer timestampTimer;
  std::uint64_t recordCount = 0;
};

// The base of the processors that build records of several segments in the history: each shot
// is assembled in a private chunk and then written into the newest record.
class InPlaceScopeProcessor : public ScopeProcessor {
public:
  InPlaceScopeProcessor(ScopeSettings& settings, std::shared_ptr<ScopeNode> target,
                        std::shared_ptr<ChunkNameGenerator> chunkNameGenerator,
                        std::shared_ptr<utils::TimeTracker> timeTracker);

  void reset() override;
  std::shared_ptr<ScopeChunk> makeAssemblingChunk(const CoreScopeWave& block) override;

protected:
  // Segment and record bookkeeping; true when the subclass is to write this segment's data,
  // `samplesPerSegment` values per channel and segment.
  bool prepareProcessing(const std::shared_ptr<ScopeChunk>& chunk, std::uint64_t samplesPerSegment);
  // Called after the segment's data is written; completes the record with its last segment.
  void finalizeTargetRecording(const std::shared_ptr<ScopeChunk>& chunk);
  // The wave of the newest record.
  CoreScopeWave& recordWave();

  std::shared_ptr<ScopeChunk> assemblingChunk;
  bool startNewRecord = true;
  std::uint32_t expectedSegment = 0;
  bool skipUntilNextRecord = false;
};

// Assembles each shot directly in a new record of the history and hands it over unprocessed.
class PassThroughScopeProcessor final : public ScopeProcessor {
public:
  using ScopeProcessor::ScopeProcessor;

  void reset() override {}
  std::shared_ptr<ScopeChunk> makeAssemblingChunk(const CoreScopeWave& block) override;
  void process(const std::shared_ptr<ScopeChunk>& chunk) override;
  void partiallyProcess(const std::shared_ptr<ScopeChunk>& chunk) override;

private:
  // Scalings, record size, time stamp and progress of the shot so far.
  void finishShotPart(const std::shared_ptr<ScopeChunk>& chunk, bool last);
};

// Puts the blocks of a shot back together, channel after channel, and passes complete shots
// to its processor.
class ScopeAssembler {
public:
  explicit ScopeAssembler(std::shared_ptr<ScopeProcessor> processor) : processor_(std::move(processor)) {}

  double progress() const { return processor_->progress(); }
  std::uint64_t numRecords() const { return processor_->numRecords(); }
  // True when the block ended a shot in progress, processed or discarded.
  bool appendScopeBlock(const CoreScopeWave& block);

private:
  // Whether the continuation block fits the shot it claims to continue.
  bool matchesShot(const CoreScopeWave& block, const CoreScopeWave& shot) const;

  std::shared_ptr<ScopeProcessor> processor_;
  std::shared_ptr<ScopeChunk> assemblingChunk_;
  std::int32_t lastBlockNumber_ = -1;
  std::uint64_t writeOffset_ = 0;
  std::shared_ptr<CoreScopeWave> shotHeader_;
};

}  // namespace vornak::detail
