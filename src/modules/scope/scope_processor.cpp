/*
 * Rebuilds scope shots from their blocks and turns them into records of a history node. The
 * assembler asks its processor for a chunk when block 0 arrives, copies the blocks into that
 * chunk's last wave, and then reports either a partial or a complete shot. The pass-through
 * processor hands out a chunk that already sits in the history, while the in-place base hands out
 * a private one whose segments end up in the newest record. For the latter, prepareProcessing has
 * to run before the segment data is written and finalizeTargetRecording after it. Errors are
 * reported through the shared settings and the flags of the waves.
 */
#include "modules/scope/scope_processor.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <span>

#include "logging/log_record.hpp"
#include "logging/throttled_log_record.hpp"

namespace vornak::detail {

namespace {

constexpr std::chrono::seconds timestampInterval{10};

// NaN never equals itself, so a plain comparison would see a change at every block whose dt is NaN
// and reset the processor each time.
bool sameDt(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// The number of elements of a block's element type that its event really carries.
std::size_t availableElements(const CoreScopeWave& block) {
  switch (block.typeMaskedSampleFormat()) {
    case 0: return sampleSource<std::int16_t>(block).size();
    case 1: return sampleSource<std::int32_t>(block).size();
    case 2: return sampleSource<float>(block).size();
    // An unknown format counts as holding no elements, so a block that claims samples in it fails
    // the size check in appendScopeBlock.
    default: return 0;
  }
}

template <class T>
CoreScopeWave::AlignedVector<T>& ownedData(CoreScopeWave& wave) {
  return const_cast<CoreScopeWave::AlignedVector<T>&>(getData<T>(wave));
}

// Channel j of the shot starts at j * total, and this block fills n values from writeOffset on.
// With 2 channels, a total of 8, an offset of 4 and n = 4, channel 1 goes to elements 12 to 15.
// Its sample k = 2 comes from source element 5 if interleaved, else from element 6. Nothing is
// bounds-checked here; the caller has compared sizes first.
template <class T>
void copyChannels(const CoreScopeWave& block, CoreScopeWave& shot, std::uint64_t writeOffset) {
  const std::span<const T> source = sampleSource<T>(block);
  auto& target = ownedData<T>(shot);
  const std::uint64_t n = block.samplecount;
  const std::uint64_t channels = block.channelCount;
  const std::uint64_t total = block.totalsamples;
  for (std::uint64_t j = 0; j < channels; ++j) {
    T* out = target.data() + writeOffset + j * total;
    if (block.isInterleaved()) {
      for (std::uint64_t k = 0; k < n; ++k) {
        out[k] = source[j + channels * k];
      }
    } else {
      std::copy_n(source.data() + j * n, n, out);
    }
  }
}

}  // namespace

std::uint64_t chunkSizeBytes(const ScopeChunk& chunk) {
  std::uint64_t size = 0;
  for (const CoreScopeWave& wave : chunk.data) {
    size += wave.sizeInBytes();
  }
  return size;
}

// Never 0, so progress can be divided by it and segment 0 is always within range.
std::uint32_t effectiveSegmentCount(const CoreScopeWave& wave) { return std::max<std::uint32_t>(wave.totalsegments, 1); }

// The timer is built from the member, not from the parameter of the same name. That works because
// timeTracker is declared before timestampTimer and is therefore initialised first.
ScopeProcessor::ScopeProcessor(ScopeSettings& settings, std::shared_ptr<ScopeNode> target,
                               std::shared_ptr<ChunkNameGenerator> chunkNameGenerator,
                               std::shared_ptr<utils::TimeTracker> timeTracker)
    : settings(settings),
      target(std::move(target)),
      chunkNameGenerator(std::move(chunkNameGenerator)),
      timeTracker(timeTracker->shared_from_this()),
      timestampTimer(*this->timeTracker, timestampInterval) {
  timestampTimer.updateExpiryPoint();
}

void ScopeProcessor::updateTargetNodeTimestamp(std::uint64_t timestamp, bool force) {
  if (!force && !timestampTimer.expired()) {
    return;
  }
  // A forced update restarts the interval too, so the next unforced one waits the full 10 s again.
  timestampTimer.restart();
  target->setNodeLastTimeStamp(timestamp);
}

// NaN marks a channel that came without a scaling. The divisor is the full scale of the integer
// type, so an external scaling of 1.5 with 16-bit samples gives 1.5 / 32768, about 0.0000458 per
// count. Floating-point samples get the external scaling itself. Once filled in, a scaling is no
// longer NaN, so repeated calls for the parts of one shot leave it alone.
void ScopeProcessor::preprocessRawSegment(CoreScopeWave& wave) const {
  double divisor = 1.0;
  switch (wave.typeMaskedSampleFormat()) {
    case 0: divisor = 32768.0; break;
    case 1: divisor = 2147483648.0; break;
    default: break;
  }
  const auto scaling = static_cast<float>(settings.externalScaling / divisor);
  for (std::size_t c = 0; c < 4; ++c) {
    if (wave.channelenable[c] != 0 && std::isnan(wave.channelscaling[c])) {
      wave.channelscaling[c] = scaling;
    }
  }
}

std::shared_ptr<ScopeChunk> ScopeProcessor::makeNewChunkPtr(const std::shared_ptr<ChunkHeader>& header) {
  const std::uint64_t length = settings.historyLength;
  // Makes room before growing: with a length of 100 and 100 chunks present, the node shrinks to 99
  // and then grows back to 100. Lengths of 0 and 1 skip the trimming.
  if (length >= 2 && target->size() >= length) {
    target->resize(length - 1);
  }
  target->growBy(1);
  auto& chunk = target->getLastDataChunkPtr();
  // The header is shared, not copied, so what the caller later writes through its own pointer also
  // shows up in the record.
  chunk->header = header;
  return chunk;
}

void ScopeProcessor::completeRecord() {
  setFlags(*target->getLastChunkHeader(), CHUNK_FINISHED, true);
  ++recordCount;
}

InPlaceScopeProcessor::InPlaceScopeProcessor(ScopeSettings& settings, std::shared_ptr<ScopeNode> target,
                                             std::shared_ptr<ChunkNameGenerator> chunkNameGenerator,
                                             std::shared_ptr<utils::TimeTracker> timeTracker)
    : ScopeProcessor(settings, std::move(target), std::move(chunkNameGenerator), std::move(timeTracker)),
      assemblingChunk(std::make_shared<ScopeChunk>()) {}

void InPlaceScopeProcessor::reset() {
  startNewRecord = true;
  expectedSegment = 0;
  skipUntilNextRecord = false;
  // With the count back at 0, progress again follows the segments instead of staying at 1.
  beginRecords();
}

std::shared_ptr<ScopeChunk> InPlaceScopeProcessor::makeAssemblingChunk(const CoreScopeWave& block) {
  // A fresh header for each shot is needed because prepareProcessing may have given the previous
  // one to a record in the history. The name stays empty until a record really starts, so no name
  // is generated for the other segments.
  assemblingChunk->header = std::make_shared<ChunkHeader>(block.blockStartTimestamp, std::string());
  if (assemblingChunk->data.empty()) {
    assemblingChunk->emplace_back(block, CoreScopeWave::HeaderOnly{});
  } else {
    // The private chunk holds a single wave, which is reused from shot to shot.
    assemblingChunk->data.back().reset(block);
  }
  return assemblingChunk;
}

CoreScopeWave& InPlaceScopeProcessor::recordWave() { return target->getLastDataChunk().data.back(); }

// A segment out of order is still taken, but its record gets flag bit 1. With 4 segments,
// expecting 2 and receiving 3 logs the loss, accepts the segment and expects 0 next. While
// skipping, only the expected segment ends the skip. The record's header fields are updated even
// when the result is false, so the caller must look at the result before it writes samples.
bool InPlaceScopeProcessor::prepareProcessing(const std::shared_ptr<ScopeChunk>& chunk,
                                              std::uint64_t samplesPerSegment) {
  CoreScopeWave& segment = chunk->data.back();
  const std::uint32_t s = segment.segmentnumber;
  const std::uint32_t segments = effectiveSegmentCount(segment);
  bool inOrder = false;
  bool accepted = false;
  bool take = true;
  if (s == expectedSegment) {
    inOrder = true;
  } else if (skipUntilNextRecord) {
    take = false;
  } else {
    logging::warning() << "Segments lost: received segment " << s << ", expected " << expectedSegment;
  }
  if (take) {
    skipUntilNextRecord = false;
    expectedSegment = s + 1 < segments ? s + 1 : 0;
    accepted = true;
  }
  if (s >= segments) {
    logging::warning() << "Scope segment number higher than configured segments - skipping until next record. "
                       << "Using API level larger than 4 may resolve this issue.";
    // Expecting segment 0 while skipping makes the start of the next record the point where
    // segments are accepted again.
    expectedSegment = 0;
    skipUntilNextRecord = true;
    accepted = inOrder = false;
  }
  if (segment.flags != 0) {
    logging::throttled(logging::Severity::warning, std::chrono::seconds(5)) << "Invalid scope segment - skipping";
    settings.error = segment.flags;
    settings.errorChanged = true;
    accepted = inOrder = false;
  }
  preprocessRawSegment(segment);
  // A reader may have taken every record, the one in progress included.
  if ((!settings.lastReplace && s == 0) || target->empty()) {
    startNewRecord = true;
  }
  if (startNewRecord) {
    auto& header = chunk->header;
    auto record = makeNewChunkPtr(header);
    header->name = chunkNameGenerator->get(header->createdtimestamp);
    record->emplace_back(segment, CoreScopeWave::HeaderOnly{});
  }
  ScopeChunk& recordChunk = target->getLastDataChunk();
  CoreScopeWave& record = recordChunk.data.back();
  if (startNewRecord) {
    record.sampleformat = 2;
    record.flags |= 8;
    record.totalsegments = segments;
    record.totalsamples = segments * samplesPerSegment;
    record.samplecount = 0;
    // Zero-filled for the whole record, so segments that never arrive read as 0. With 2 channels,
    // 4 segments and 1000 samples each, this is 8000 values.
    record.floatData.assign(std::uint64_t{segment.channelCount} * segments * samplesPerSegment, 0.0f);
    recordChunk.header->gridrows = segments;
    recordChunk.header->gridcols = static_cast<std::uint32_t>(samplesPerSegment);
    // Has to follow the allocation above, since the size is computed from the wave's data.
    recordChunk.header->chunksizebytes = chunkSizeBytes(recordChunk);
    startNewRecord = false;
    settings.error = segment.flags;
    settings.errorChanged = true;
  } else if (s == 0) {
    // Reached when lastReplace reuses the record: the flags of the previous pass are dropped and
    // the record counts as unfinished until its last segment is in.
    record.flags = 8;
    settings.error = segment.flags;
    settings.errorChanged = true;
    setFlags(*recordChunk.header, CHUNK_FINISHED, false);
  }
  record.triggertimestamp = segment.triggertimestamp;
  record.timestamp = segment.timestamp;
  record.blockStartTimestamp = segment.blockStartTimestamp;
  record.segmentnumber = s;
  record.sequencenumber = segment.sequencenumber;
  record.flags |= (inOrder ? 0 : 1) | segment.flags;
  // Until the first record completes, this is the share of segments seen, such as (1 + 1) / 4 =
  // 0.5 for segment 1 of 4. Afterwards it stays at 1 until a reset.
  currentProgress = recordCount > 0 ? 1.0
                                    : static_cast<double>(record.segmentnumber + 1) /
                                          static_cast<double>(effectiveSegmentCount(record));
  return accepted;
}

void InPlaceScopeProcessor::finalizeTargetRecording(const std::shared_ptr<ScopeChunk>& chunk) {
  updateTargetNodeTimestamp(chunk->data.back().timestamp, true);
  const CoreScopeWave& record = recordWave();
  // Relies on the segment number that prepareProcessing stored in the record; with 4 segments,
  // number 3 completes it.
  if (record.segmentnumber + 1 >= effectiveSegmentCount(record)) {
    completeRecord();
  }
}

std::shared_ptr<ScopeChunk> PassThroughScopeProcessor::makeAssemblingChunk(const CoreScopeWave& block) {
  const std::string name = chunkNameGenerator->get(block.blockStartTimestamp);
  // The chunk is in the history from the first block on, but it carries the finished flag only
  // after process.
  auto chunk = makeNewChunkPtr(std::make_shared<ChunkHeader>(block.blockStartTimestamp, name));
  chunk->emplace_back(block, CoreScopeWave::HeaderOnly{});
  currentProgress = 0.0;
  return chunk;
}

void PassThroughScopeProcessor::partiallyProcess(const std::shared_ptr<ScopeChunk>& chunk) {
  finishShotPart(chunk, false);
}

void PassThroughScopeProcessor::process(const std::shared_ptr<ScopeChunk>& chunk) {
  // A shot of a single block gets the same scaling, size and time stamp as one of many.
  finishShotPart(chunk, true);
  completeRecord();
  currentProgress = 1.0;
}

void PassThroughScopeProcessor::finishShotPart(const std::shared_ptr<ScopeChunk>& chunk, bool last) {
  CoreScopeWave& wave = chunk->data.back();
  preprocessRawSegment(wave);
  // Computed again for each part, and the time stamp is forced only for the last one.
  chunk->header->chunksizebytes = chunkSizeBytes(*chunk);
  updateTargetNodeTimestamp(wave.timestamp, last);
  // During the first record this is the share of samples received, such as 256 of 1024 = 0.25. The
  // test for 0 avoids a division by zero.
  currentProgress = recordCount < 1 && wave.totalsamples != 0
                        ? static_cast<double>(wave.samplecount) / static_cast<double>(wave.totalsamples)
                        : 1.0;
}

// The shot's format was cut down to its low two bits when it began, so the block's format is
// compared in masked form too.
bool ScopeAssembler::matchesShot(const CoreScopeWave& block, const CoreScopeWave& shot) const {
  return block.channelCount == shot.channelCount && block.channelenable == shot.channelenable &&
         block.totalsamples == shot.totalsamples && block.typeMaskedSampleFormat() == shot.sampleformat;
}

bool ScopeAssembler::appendScopeBlock(const CoreScopeWave& block) {
  // The header copy outlives its shot, so a change of settings between two shots is noticed as
  // well as one within a shot.
  if (shotHeader_) {
    const CoreScopeWave& h = *shotHeader_;
    if (!sameDt(block.dt, h.dt) || block.sampleformat != h.sampleformat || block.totalsamples != h.totalsamples ||
        block.channelenable != h.channelenable || block.totalsegments != h.totalsegments) {
      processor_->reset();
    }
  }
  // Block 0 begins a new shot even if the previous one never ended.
  if (block.blocknumber == 0) {
    assemblingChunk_ = processor_->makeAssemblingChunk(block);
    shotHeader_ = std::make_shared<CoreScopeWave>(block, CoreScopeWave::HeaderOnly{});
    CoreScopeWave& shot = assemblingChunk_->data.back();
    // The header copy brought the first block's sample count along; it is cleared because the
    // blocks are added up below, block 0 included.
    shot.samplecount = 0;
    shot.sampleformat &= 3;
    const std::uint64_t size = block.totalsamples * block.channelCount;
    switch (shot.sampleformat) {
      case 0: shot.int16Data.resize(size); break;
      case 1: shot.int32Data.resize(size); break;
      case 2: shot.floatData.resize(size); break;
      default:
        logging::error() << "Unknown scope sample format " << unsigned{shot.sampleformat};
        // Without a chunk, the continuation blocks of this shot are ignored until another block 0
        // arrives.
        assemblingChunk_.reset();
        return false;
    }
    // Block 0 then passes the sequence test below, as -1 + 1 is 0.
    lastBlockNumber_ = -1;
    writeOffset_ = 0;
  }
  if (!assemblingChunk_) {
    return false;
  }
  CoreScopeWave& shot = assemblingChunk_->data.back();
  if (block.blocknumber != 0 && block.sequencenumber != shot.sequencenumber) {
    logging::warning() << "Detected non-matching sequence in continuation scope block. Lost data? Skip until next "
                          "segment.";
    assemblingChunk_.reset();
    return false;
  }
  const bool inSequence = static_cast<std::int64_t>(block.blocknumber) == std::int64_t{lastBlockNumber_} + 1;
  // Stored even after a gap, so for blocks 0, 1, 3, 4 only block 3 counts as out of sequence. Its
  // samples are not added, which leaves the shot's count short at the end.
  lastBlockNumber_ = static_cast<std::int32_t>(block.blocknumber);
  // A block that does not fit its shot, or claims more samples than its event holds, would
  // write outside the shot's buffer or read outside the event.
  const bool fits = matchesShot(block, shot) &&
                    std::uint64_t{block.samplecount} * block.channelCount <= availableElements(block);
  if (inSequence && fits && writeOffset_ + block.samplecount <= block.totalsamples) {
    shot.flags |= block.flags;
    shot.timestamp = block.timestamp;
    shot.samplecount += block.samplecount;
    // The pointer argument is unused and only carries the sample type to the lambda.
    const bool copied = visitScopeSampleType(
        block.sampleformat, [&]<class T>(T*) { copyChannels<T>(block, shot, writeOffset_); });
    if (!copied) {
      for (std::uint32_t j = 0; j < block.channelCount; ++j) {
        logging::error() << "Not supported scope sample format, scope block ignored.";
        shot.flags |= 4;
      }
    }
    writeOffset_ += block.samplecount;
  } else {
    if (inSequence && fits) {
      logging::error() << "Actual number of samples in scope blocks exceeds 'totalSamples'. Invalidating scope shot.";
    }
    shot.flags |= 4;
  }
  // A marker of 0 means that more blocks of this shot follow.
  if (block.blockmarker == 0) {
    processor_->partiallyProcess(assemblingChunk_);
    return false;
  }
  // Only a shot with its full number of samples is processed; flag 4 alone does not hold one back.
  if (shot.samplecount == shot.totalsamples) {
    processor_->process(assemblingChunk_);
  } else {
    logging::warning() << "Inconsistent segment assembly detected, ignoring segment.";
  }
  // Drops just the assembler's reference; a chunk that the processor or the history also holds
  // lives on.
  assemblingChunk_.reset();
  return true;
}

}  // namespace vornak::detail
