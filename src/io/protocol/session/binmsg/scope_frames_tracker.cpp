/*
 * Turns queued packets of raw scope frames into events that each carry one block of samples.
 * `process` parses the current packet, and the step machine in `checkScopeSeq` discards it, leaves
 * it queued so that the block can grow, or asks for decoding. Waiting packets stay unreleased
 * between `beginIndex_` and `endIndex_`; `decodeScope` reads and releases that range, then has one
 * of two builders write the event header. The shot state spans several blocks, and `state_` lets
 * the next call resume at the step where the last one stopped. `hasTimeoutExpired` flushes waiting
 * samples when no packet follows.
 */
#include "io/protocol/session/binmsg/scope_frames_tracker.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <sstream>

#include "foundation/Exception.hpp"
#include "io/protocol/session/binmsg/value_payload.hpp"
#include "logging/log_record.hpp"
#include "logging/throttled_log_record.hpp"

namespace vornak {
namespace {

// All ones, so that adding one in 32 bits wraps to 0 and frame 0 is the first one expected.
constexpr uint32_t noFrameDecoded = 0xFFFFFFFF;
// Sequence, total and frame numbers fill the low 24 bits of their words, so the frame counter
// wraps from 16777215 to 0.
constexpr uint32_t frameCounterMask = 0xFFFFFF;

template <typename T>
T load(const uint8_t* at) {
  // Copied byte by byte because a frame may start at any offset in the packet, where a cast
  // pointer could be misaligned.
  T value;
  std::memcpy(&value, at, sizeof(T));
  return value;
}

// Types 5 to 7 carry the same sample encodings as 1 to 3 behind a longer header, so clearing bit 2
// lets both share one decoder: 6 becomes 2. Type 4 becomes 0, which `ScopeFrame` leaves invalid.
uint32_t encodingOf(ScopeFrameType type) { return static_cast<uint32_t>(type) & ~4U; }

uint8_t inputCode(uint32_t base, uint32_t extension) {
  if (extension == 0) {
    return static_cast<uint8_t>(base);
  }
  // Bit 3 of the base moves up to bit 4 and the low three extension bits go to the top: base 9
  // with extension 1 gives 32 + 16 + 1 = 49.
  return static_cast<uint8_t>(((extension & 7) << 5) | ((base & 8) << 1) | (base & 7));
}

// Offset of the samples in the event record. `newShot` derives the block capacity from it and
// `decodeScope` writes samples there, so both have to pass the same level.
std::size_t recordHeaderSize(QVAPIVersion_enum level) {
  switch (level) {
    case QV_API_LEVEL1: return offsetof(ScopeWave, data);
    case QV_API_LEVEL4: return offsetof(QVScopeWave, data);
    default: return offsetof(QVScopeWaveEx, data);
  }
}

}  // namespace

// Unknown types also get 52, so a result from here does not prove that the type is supported.
uint32_t scopeFrameHeaderSize(ScopeFrameType type) noexcept {
  auto t = static_cast<uint32_t>(type);
  return t >= 5 && t <= 7 ? 76 : 52;
}

// Holds pointers into the queued sequence rather than copies, so it must not outlive that queue
// entry.
struct ScopeFramesTracker::ScopePacket {
  uint32_t frameCount = 0;
  uint16_t frameSize = 0;
  ScopeFrameType frameType = ScopeFrameType::invalid;
  double clock = 0;
  const uint8_t* firstFrame = nullptr;
  const uint8_t* lastFrame = nullptr;
  // Points into the sequence, like the frames.
  std::string_view path;
  // Must be true before a frame is read: `firstFrame` and `lastFrame` are set whatever the size
  // check yields.
  bool fitsPayload = false;

  // Reads the packet header of a value block; nothing is read beyond the block.
  explicit ScopePacket(const SessionRawSequence& sequence) {
    const uint8_t* cursor = sequence.start();
    const uint8_t* end = sequence.end();
    getValueType(cursor, end);
    frameCount = getCount(cursor, end);
    path = getPathView(cursor, end);
    auto word = readField<uint16_t>(cursor, end);
    // Two header layouts share this word. Below 8 it is a frame type, followed by the clock and
    // the frame size; otherwise it is the frame size itself, and type and clock are derived from
    // it.
    if (word < 8) {
      frameType = static_cast<ScopeFrameType>(word);
      clock = readField<double>(cursor, end);
      frameSize = readField<uint16_t>(cursor, end);
    } else {
      frameSize = word;
      // This test has to come first, since such sizes are multiples of 4 too: 564 is 8 * 64 + 52
      // and means packed samples, while 560 falls through to 16-bit ones. Other sizes leave the
      // type invalid.
      if (frameSize % 64 == 52) {
        frameType = ScopeFrameType::packed12;
        clock = 1.8e9;
      } else if (frameSize % 4 == 0) {
        frameType = ScopeFrameType::int16;
        clock = 6e7;
      }
    }
    firstFrame = cursor;
    const auto available = static_cast<uint64_t>(end - cursor);
    // Widened to 64 bits, as count times size could wrap in 32 bits and pass as a small block.
    fitsPayload = frameCount > 0 && uint64_t{frameCount} * frameSize <= available;
    lastFrame = firstFrame + (frameCount > 0 ? uint64_t{frameCount - 1} * frameSize : 0);
  }
};

// Decoded copy of a frame header, except that `data` still points into the packet. A
// default-constructed frame, or one with an unknown encoding, stays invalid.
struct ScopeFramesTracker::ScopeFrame {
  bool valid = false;
  uint32_t sequence = 0;
  uint8_t rate = 0;
  uint32_t totalFrames = 0;
  uint32_t frameNumber = 0;
  uint16_t control = 0;
  uint32_t channelCount = 1;
  uint16_t segment = 0;
  uint16_t missedTriggers = 0;
  uint32_t length = 0;
  int32_t preTrigger = 0;
  uint32_t dataSizeInDWords = 0;
  uint64_t triggerTS = 0;
  uint64_t lastTS = 0;
  float gain0 = 0;
  float gain1 = 0;
  uint32_t dataSizeInSamples = 0;
  const uint8_t* data = nullptr;
  double offset0 = 0;
  double offset1 = 0;
  uint16_t segmentCount = 0;
  uint16_t extension = 0;

  ScopeFrame() = default;
  // `bytes` holds at least the header of `type` (checked by the caller).
  ScopeFrame(const uint8_t* bytes, ScopeFrameType type) {
    sequence = load<uint32_t>(bytes) & frameCounterMask;
    rate = bytes[3];
    totalFrames = load<uint32_t>(bytes + 4) & frameCounterMask;
    frameNumber = load<uint32_t>(bytes + 8) & frameCounterMask;
    // The top bytes of the total and frame number words, masked off above, form the control word:
    // channel mask in bits 0 and 1, trigger enable in 2 and 3, then three 4-bit input codes.
    control = static_cast<uint16_t>(bytes[7] | (bytes[11] << 8));
    channelCount = (control & 3) == 3 ? 2 : 1;
    segment = load<uint16_t>(bytes + 12);
    missedTriggers = load<uint16_t>(bytes + 14);
    // The trigger time is split: its low half is at byte 16, its high half at byte 40.
    triggerTS = load<uint32_t>(bytes + 16) | (uint64_t{load<uint32_t>(bytes + 40)} << 32);
    length = load<uint32_t>(bytes + 20);
    gain0 = load<float>(bytes + 24);
    gain1 = load<float>(bytes + 28);
    preTrigger = load<int32_t>(bytes + 32);
    dataSizeInDWords = load<uint32_t>(bytes + 36);
    lastTS = load<uint64_t>(bytes + 44);
    if (scopeFrameHeaderSize(type) == 76) {
      offset0 = load<double>(bytes + 52);
      offset1 = load<double>(bytes + 60);
      segmentCount = load<uint16_t>(bytes + 68);
      extension = load<uint16_t>(bytes + 70);
    }
    data = bytes + scopeFrameHeaderSize(type);
    // Converts 32-bit words to samples over all channels. Three words are 96 bits, hence 8 packed
    // 12-bit samples or 4 samples of 24 bits; one word holds 2 samples of 16 bits.
    switch (encodingOf(type)) {
      case 1: dataSizeInSamples = static_cast<uint32_t>(uint64_t{dataSizeInDWords} * 8 / 3); break;
      case 2: dataSizeInSamples = static_cast<uint32_t>(uint64_t{dataSizeInDWords} * 2); break;
      case 3: dataSizeInSamples = static_cast<uint32_t>(uint64_t{dataSizeInDWords} * 4 / 3); break;
      default: return;
    }
    // Sample intervals beyond 2^63 ticks cannot be represented; such a frame is garbage.
    valid = rate < 64;
  }

  // An empty mask counts as the first channel, in line with `channelCount` being 1 in that case.
  uint32_t getChannelsMask() const noexcept { return (control & 3) == 0 ? 1U : control & 3U; }

  std::string dump() const {
    std::ostringstream text;
    // `rate` is widened because a stream would print a `uint8_t` as a character.
    text << "[sequence=" << sequence << ", totalFrames=" << totalFrames << ", frameNumber=" << frameNumber
         << ", control=" << control << ", channelCount=" << channelCount << ", segment=" << segment
         << ", missedTriggers=" << missedTriggers << ", rate=" << unsigned{rate} << ", length=" << length
         << ", preTrigger=" << preTrigger << ", dataSizeInDWords=" << dataSizeInDWords
         << ", triggerTS=" << triggerTS << ", lastTS=" << lastTS << ", gain0=" << gain0 << ", gain1=" << gain1
         << ", dataSizeInSamples=" << dataSizeInSamples << "]";
    return text.str();
  }

  bool checkSameShot(const ScopeFrame& frame) const {
    if (!frame.valid) {
      logging::warning() << "Invalid frame will be ignored.";
      return false;
    }
    if (frame.sequence != sequence) {
      logging::warning() << "Detected scope frame from another scope shot (current " << sequence << ", got "
                         << frame.sequence << "). Frame will be ignored.";
      return false;
    }
    if (frame.totalFrames != totalFrames) {
      logging::warning() << "Detected scope frame with not matching total frames count. Frame will be ignored.";
      return false;
    }
    // Frames of one multi-frame shot repeat the same `lastTS`. In a continuous shot it belongs to
    // the single frame, so it is not compared.
    if (totalFrames >= 2 && frame.lastTS != lastTS) {
      logging::warning() << "Detected scope frame within the shot with not matching timestamp. Frame will be ignored.";
      return false;
    }
    return true;
  }
};

// Everything that must survive from one block of a shot to the next, filled by `newShot` from the
// header of the first frame.
struct ScopeFramesTracker::ShotState {
  ScopeFrame frame;
  bool started = false;
  uint16_t frameSize = 0;
  uint16_t frameDataSize = 0;
  ScopeFrameType encoding = ScopeFrameType::invalid;
  // Counted per channel and including zeros, unlike `padSamples`, `skipSamples`, `trimmedSamples`
  // and `capacity`, which count samples over all channels.
  uint64_t decodedSamples = 0;
  uint32_t lastDecodedFrame = noFrameDecoded;
  uint64_t lastFrameTime = 0;
  uint64_t padSamples = 0;
  uint32_t skipSamples = 0;
  uint32_t trimmedSamples = 0;
  double clock = 0;
  uint32_t capacity = 0;
  bool continuity = true;
  // Zero samples the shot may still add (before its data, for missing frames and after its
  // data): no more than its frames hold and one event, so that the length, pre-trigger and
  // frame numbers of a header cannot make a server's few bytes into gigabytes of padding.
  uint64_t zeroBudget = 0;
  // The packet that started the shot. Seeing it start another one means it was already
  // returned; it must not be returned again.
  uint64_t firstSerial = 0;

  bool isContinuous() const noexcept { return frame.totalFrames < 2; }
  bool is24Bit() const noexcept { return encodingOf(encoding) == 3; }
  bool isFinished() const noexcept {
    return isContinuous() || uint64_t{lastDecodedFrame} + 1 >= frame.totalFrames || decodedSamples >= frame.length;
  }
  // Tells whether later blocks are due: frames are outstanding and the requested length is not yet
  // reached. The builders use it to mark the last block.
  bool goesOn() const noexcept {
    return uint64_t{lastDecodedFrame} + 1 < frame.totalFrames && decodedSamples < frame.length;
  }

  // Takes over the first frame of a shot and works out how many zeros precede its data or how many
  // samples to drop at its start. Returns false for a header that cannot describe a usable shot.
  // The caller must have checked that the frame is larger than its header, or `dataBytes` would
  // wrap.
  bool newShot(const ScopeFrame& first, const ScopePacket& packet, QVAPIVersion_enum level) {
    if (!first.valid) {
      return false;
    }
    const bool newSequence = !started || first.sequence != frame.sequence;
    // 24-bit samples are widened to 32 bits in the event, so they take twice the room of the
    // others.
    const uint32_t width = encodingOf(packet.frameType) == 3 ? 4 : 2;
    const auto room = static_cast<uint32_t>((QV_EVENT_DATA_SIZE - recordHeaderSize(level)) / width);
    // A frame that cannot fit one event could never be returned; one that announces more
    // data than its own data area holds describes frames that do not exist.
    const uint64_t dataBytes = packet.frameSize - scopeFrameHeaderSize(packet.frameType);
    if (first.dataSizeInSamples == 0 || first.dataSizeInSamples > room ||
        uint64_t{first.dataSizeInDWords} * 4 > dataBytes) {
      return false;
    }
    frame = first;
    started = true;
    frameSize = packet.frameSize;
    frameDataSize = static_cast<uint16_t>(packet.frameSize - scopeFrameHeaderSize(packet.frameType));
    encoding = packet.frameType;
    decodedSamples = 0;
    if (first.totalFrames > 1 || newSequence) {
      lastDecodedFrame = noFrameDecoded;
    }
    if (!isContinuous() && first.frameNumber >= first.totalFrames) {
      return false;
    }
    // Also keeps the unsigned difference below from wrapping.
    if (first.lastTS < first.triggerTS) {
      logging::warning() << "Trigger position is beyond the scope shot last sample! Considering frame as invalid.";
      return false;
    }
    // Tick differences reach 2^64 and the pre-trigger is signed: 128 bits hold every sum.
    using Wide = __int128;
    const uint64_t interval = uint64_t{1} << first.rate;
    // Samples per channel from the trigger to the last one, both included, rounded to the nearest
    // interval. With a distance of 1000 ticks and rate 3, (1000 + 4) >> 3 is 125, plus one makes
    // 126.
    const Wide t = isContinuous()
                       ? 0
                       : ((Wide{first.lastTS - first.triggerTS} + interval / 2) >> first.rate) + 1;
    // A continuous shot may announce 0 frames; counting at least one still gives it a zero budget.
    const uint64_t frames = std::max<uint32_t>(first.totalFrames, 1);
    const auto returned = static_cast<uint32_t>(uint64_t{first.dataSizeInSamples} * first.totalFrames / first.channelCount);
    zeroBudget = std::min<uint64_t>(frames * first.dataSizeInSamples, room);
    if (first.length > returned) {
      logging::warning() << "Requested scope shot length exceeds the number of actually returned samples!"
                            "Scope shot will be padded with 0.";
    }
    // Samples per channel needed from the requested start to the last one. If 4096 were returned,
    // a reach of 4200 pads 104 per channel in front, while a reach of 4000 drops the first 96 per
    // channel.
    const Wide reach = t + first.preTrigger;
    if (reach > Wide{returned}) {
      const Wide beforeWide = (reach - returned) * first.channelCount;
      const uint64_t before = static_cast<uint64_t>(std::min<Wide>(beforeWide, Wide{UINT64_MAX}));
      logging::warning() << "(pre-)trigger position precedes the first returned sample by " << before
                         << " samples! LastTS=" << first.lastTS << ", trigTS=" << first.triggerTS
                         << ". Scope shot will be padded with 0.";
      // Padding never exceeds the requested length or the budget, and it is charged to the budget
      // at once, so zeros for missing frames and for the tail share what is left.
      padSamples = std::min({before, uint64_t{first.channelCount} * first.length, zeroBudget});
      zeroBudget -= padSamples;
      skipSamples = 0;
    } else {
      padSamples = 0;
      const Wide skip = (Wide{returned} - reach) * first.channelCount;
      skipSamples = static_cast<uint32_t>(std::min<Wide>(skip, Wide{UINT32_MAX}));
    }
    trimmedSamples = 0;
    clock = packet.clock;
    capacity = room;
    return true;
  }
};

// Progress of the block being filled. `samplesInBlock` counts zeros placed ahead of the data until
// `decodePacket` adds the real samples.
struct ScopeFramesTracker::BlockState {
  bool complete = true;
  uint32_t blockNumber = 0;
  uint32_t samplesInBlock = 0;
  // Samples that the waiting packets will add once decoded; nothing has been written for them yet.
  uint32_t pending = 0;
  // Samples still to be dropped at the start of the shot.
  uint32_t shift = 0;

  void newShot(uint32_t skip) {
    complete = true;
    blockNumber = 0;
    samplesInBlock = 0;
    pending = 0;
    shift = skip;
  }
  // Leaves `shift` alone, because the part to be dropped may reach into the next block.
  void nextBlock() {
    complete = true;
    ++blockNumber;
    samplesInBlock = 0;
    pending = 0;
  }
};

ScopeFramesTracker::ScopeFramesTracker(SessionRawSequences& queue, std::shared_ptr<utils::TimeTracker> time,
                                       std::string path, QVAPIVersion_enum apiLevel,
                                       std::chrono::milliseconds continuationTimeout)
    : queue_(queue),
      time_(std::move(time)),
      path_(std::move(path)),
      apiLevel_(apiLevel),
      continuationTimeout_(continuationTimeout),
      shot_(std::make_unique<ShotState>()),
      block_(std::make_unique<BlockState>()) {}

ScopeFramesTracker::~ScopeFramesTracker() = default;

// `index` stands just past the current packet. Stepping back keeps that packet out of the decoded
// range and has it offered again, so the step stored in `state_` must be the one to resume with.
ScopeFramesTracker::Check ScopeFramesTracker::emit(SessionRawSequenceQueueIndex& index) {
  --index;
  endIndex_ = index;
  return decode;
}

// Keeps the current packet in the range: `endIndex_` is exclusive and `index` is already past it.
void ScopeFramesTracker::waitForContinuation(SessionRawSequenceQueueIndex& index) {
  if (!continuationArmed_) {
    continuation_ = utils::IntervalTimer(*time_, continuationTimeout_);
    continuationArmed_ = true;
  }
  // Restarted for each waiting packet, so the limit applies to the gap between packets and not to
  // the age of the block.
  continuation_.restart();
  endIndex_ = index;
}

// Returns true once `event` is filled. False means that the packet was dropped or is waiting, or
// that its block came out empty. `index` must already be past the packet, as it is read at
// `index() - 1`.
bool ScopeFramesTracker::process(QVEvent& event, SessionRawSequenceQueueIndex& index) {
  auto& sequence = queue_[index() - 1];
  sequence.markScopeFrame();
  const auto serial = sequence.serial();
  std::optional<ScopePacket> packet;
  try {
    packet.emplace(sequence);
  } catch (const Exception&) {
    sequence.markReleased();
    return false;
  }
  switch (checkScopeSeq(*packet, serial, index)) {
    case discard:
      sequence.markReleased();
      return false;
    case wait:
      return false;
    case decode: break;
  }
  continuation_.stop();
  if (decodeScope(event)) {
    return true;
  }
  // An emitted block that yields nothing would offer the same packet for ever.
  index.adjust(queue_);
  // The serial identifies the packet whatever its position. It matches when `emit` stepped back to
  // this packet; when the packet itself ended the shot, the index is past it and nothing more is
  // dropped.
  if (index() < queue_.size() && queue_[index()].serial() == serial) {
    logging::warning() << "Detected invalid scope frame. " << packet->frameCount << " frames will be ignored.";
    queue_[index()].markReleased();
    ++index;
    state_ = 0;
  }
  return false;
}

// Runs the steps until one yields a verdict; a step that only changes `state_` goes round the loop
// again with the same packet. The size and type checks come first because the frame headers are
// read right after them.
ScopeFramesTracker::Check ScopeFramesTracker::checkScopeSeq(const ScopePacket& packet, uint64_t serial,
                                                            SessionRawSequenceQueueIndex& index) {
  const auto n = packet.frameCount;
  const auto headerSize = scopeFrameHeaderSize(packet.frameType);
  if (packet.frameSize < headerSize) {
    logging::warning() << "Too short scope frame. " << n << " frames will be ignored.";
    return discard;
  }
  if (packet.frameSize == headerSize) {
    logging::warning() << "Detected empty scope frame. " << n << " frames will be ignored.";
    return discard;
  }
  if (packet.frameType == ScopeFrameType::invalid || !packet.fitsPayload) {
    logging::warning() << "Illegal length of scope frame. " << n << " frames will be ignored.";
    return discard;
  }
  const ScopeFrame first{packet.firstFrame, packet.frameType};
  auto& shot = *shot_;
  auto& block = *block_;
  // Even an empty block could not hold this packet, so waiting for the next block would not help.
  if (shot.started && uint64_t{n} * shot.frame.dataSizeInSamples > shot.capacity) {
    logging::warning() << "Packet is not fitting to the block. " << n << " frames will be ignored.";
    return discard;
  }
  // Step 0 starts a shot, 1 puts zeros before its data, 2 fills in frames missing ahead of the
  // packet, 3 adds the packet's own frames, and 4 pads the tail and goes back to 0.
  for (;;) {
    switch (state_) {
      case 0:
        if (shot.started && serial == shot.firstSerial) {
          logging::warning() << "Detected invalid scope frame. " << n << " frames will be ignored.";
          shot.started = false;
          return discard;
        }
        if (!shot.newShot(first, packet, apiLevel_) ||
            uint64_t{n} * first.dataSizeInSamples > shot.capacity) {
          logging::warning() << "Detected invalid scope frame. " << n << " frames will be ignored.";
          shot.started = shot.started && shot.frame.valid;
          return discard;
        }
        shot.firstSerial = serial;
        block.newShot(shot.skipSamples);
        state_ = shot.padSamples > 0 ? 1 : 2;
        continue;
      case 1:
        block.complete = false;
        if (shot.padSamples > shot.capacity) {
          block.samplesInBlock = shot.capacity;
          shot.padSamples -= shot.capacity;
          return emit(index);
        }
        block.samplesInBlock = static_cast<uint32_t>(shot.padSamples);
        shot.padSamples = 0;
        state_ = 2;
        continue;
      case 2: {
        const uint32_t f = first.frameNumber;
        if (shot.isContinuous()) {
          // Gaps in a continuous shot are not filled; counting simply starts at this packet. For
          // frame 0 the result wraps to `noFrameDecoded`.
          shot.lastDecodedFrame = f - 1;
          state_ = 3;
          continue;
        }
        // Zeros stand in for missing frames only up to the shot's own frame count.
        if (f >= shot.frame.totalFrames) {
          logging::warning() << "Detected scope frame counter overflow. " << n << " frames will be ignored.";
          return discard;
        }
        // Relies on 32-bit wrapping: if nothing is decoded yet and the packet starts at frame 3,
        // then 3 - 4294967295 - 1 gives 3 missing frames.
        const uint32_t missing = f - shot.lastDecodedFrame - 1;
        if (missing == 0) {
          state_ = 3;
          continue;
        }
        uint64_t remaining = discardMissingFrames(missing);
        if (remaining > 0 && shot.zeroBudget == 0) {
          // No zeros left for this shot: the frames stay missing, and the block says so.
          block.complete = false;
          remaining = 0;
        }
        if (remaining < f) {
          // Counts the filled frames as decoded. If frame 3 was the last, the packet starts at 10
          // and 2 of the 6 missing frames do not fit, this becomes 7; the block goes out, and the
          // next call finds 10 - 7 - 1 = 2 still missing.
          shot.lastDecodedFrame = static_cast<uint32_t>(f - remaining - 1);
          if (remaining >= 1) {
            return emit(index);
          }
        } else {
          // A packet that starts behind the last decoded frame can lead here: frame 2 after frame
          // 4 makes `missing` wrap to 4294967293.
          logging::error() << "remainingMissingFrames " << remaining << " exceeds packet first frame number " << f
                           << ", forcing to 0. Diagnostic info: filling " << missing << " missing frames, filled "
                           << block.samplesInBlock << " samples in block " << block.blockNumber << ", of max "
                           << shot.capacity << ", last decoded frame " << shot.lastDecodedFrame
                           << ", first shot frame " << shot.frame.dump() << ", first packet frame " << first.dump();
          shot.lastDecodedFrame = f - 1;
        }
        state_ = 3;
        continue;
      }
      case 3: {
        // Another shot has begun. The old block goes out without this packet, which then comes
        // back to step 4 for the old shot's tail before it starts its own shot.
        if (first.sequence != shot.frame.sequence) {
          state_ = 4;
          return emit(index);
        }
        if (packet.frameType != shot.encoding) {
          logging::warning() << "Encoding type do not match between frames in one scope shot. " << n
                             << " frames will be ignored.";
          return discard;
        }
        const ScopeFrame last{packet.lastFrame, packet.frameType};
        const uint64_t spf = shot.frame.dataSizeInSamples;
        if (!shot.isContinuous()) {
          // Samples still wanted over all channels, as `length` and `decodedSamples` count per
          // channel.
          const uint64_t left = shot.frame.length > shot.decodedSamples
                                    ? (shot.frame.length - shot.decodedSamples) * shot.frame.channelCount
                                    : 0;
          // `lastDecodedFrame` moves only when a block is decoded, so the difference covers all
          // waiting frames and this packet, and `pending` is replaced rather than added to. With
          // frame 3 decoded, a packet ending at frame 9 and 100 samples per frame, `p` is 600
          // unless less is wanted.
          const uint64_t p = std::min<uint64_t>(left, uint64_t{static_cast<uint32_t>(last.frameNumber - shot.lastDecodedFrame)} * spf);
          if (block.samplesInBlock + p > shot.capacity) {
            state_ = 2;
            return emit(index);
          }
          block.pending = static_cast<uint32_t>(p);
          // The shot's last frame is here, so this packet is decoded with the block and `index` is
          // not stepped back.
          if (uint64_t{last.frameNumber} + 1 >= shot.frame.totalFrames) {
            state_ = 4;
            endIndex_ = index;
            return decode;
          }
        } else {
          // The mask handles the wrap of the 24-bit counter: from 0xFFFFFE to 1 are 3 frames,
          // namely 0xFFFFFF, 0 and 1.
          const uint64_t p = uint64_t{(last.frameNumber - shot.lastDecodedFrame) & frameCounterMask} * spf;
          if (block.samplesInBlock + p > shot.capacity) {
            state_ = 4;
            return emit(index);
          }
          block.pending = static_cast<uint32_t>(p);
        }
        waitForContinuation(index);
        return wait;
      }
      case 4:
        // Pads a shot that delivered less than its length. The step stays at 4, so further zero
        // blocks follow until the length or the budget is used up.
        if (shot.decodedSamples < shot.frame.length && shot.zeroBudget > 0) {
          block.samplesInBlock = static_cast<uint32_t>(std::min<uint64_t>(
              {shot.capacity, (shot.frame.length - shot.decodedSamples) * shot.frame.channelCount, shot.zeroBudget}));
          shot.zeroBudget -= block.samplesInBlock;
          block.shift = 0;
          block.complete = false;
          return emit(index);
        }
        state_ = 0;
        continue;
      default:
        logging::error() << "Scope decoding is in unknown state. Attempt to recover, some scope data may be dropped.";
        state_ = 0;
        continue;
    }
  }
}

// Replaces missing frames with zeros and returns how many whole frames are still left over.
// Samples due to be dropped anyway are taken off first: with 100 samples per frame, 3 missing
// frames and a shift of 250, only 50 zeros are written and 0 is returned. The divisions need a
// non-zero frame size, which `newShot` ensures.
uint64_t ScopeFramesTracker::discardMissingFrames(uint64_t missing) {
  auto& shot = *shot_;
  auto& block = *block_;
  const uint64_t spf = shot.frame.dataSizeInSamples;
  uint64_t samples = missing * spf;
  if (block.shift > 0) {
    auto d = std::min<uint64_t>(samples, block.shift);
    samples -= d;
    block.shift -= static_cast<uint32_t>(d);
  }
  // Non-zero when the dropped part ends inside a missing frame; the rest of that frame is handled
  // here, so that whole frames remain below.
  const uint64_t partial = samples % spf;
  if (partial > 0) {
    const auto zeros = std::min<uint64_t>({partial, shot.capacity - block.samplesInBlock, shot.zeroBudget});
    block.samplesInBlock += static_cast<uint32_t>(zeros);
    shot.zeroBudget -= zeros;
    samples -= partial;
    block.complete = false;
  }
  uint64_t fill = std::min<uint64_t>({samples, shot.capacity - block.samplesInBlock, shot.zeroBudget});
  // Rounded down to whole frames, because the caller tracks progress in frame numbers.
  fill -= fill % spf;
  if (fill > 0) {
    block.samplesInBlock += static_cast<uint32_t>(fill);
    shot.zeroBudget -= fill;
    samples -= fill;
    block.complete = false;
  }
  return samples / spf;
}

// Appends the frames of one packet after the samples already in the block. Frames that do not
// continue the shot in order are skipped one by one; the caller has released the packet already.
void ScopeFramesTracker::decodePacket(int16_t* out16, int32_t* out32, const ScopePacket& packet) {
  auto& shot = *shot_;
  auto& block = *block_;
  const auto n = packet.frameCount;
  if (packet.frameSize != shot.frameSize) {
    logging::warning() << "Non-matching frame size detected during scope block decoding. " << n
                       << " frames will be ignored.";
    return;
  }
  if (uint64_t{n} * shot.frame.dataSizeInSamples + block.samplesInBlock > shot.capacity) {
    logging::warning() << "Packet is not fitting to the block. " << n << " frames will be ignored.";
    return;
  }
  const uint32_t encoding = encodingOf(shot.encoding);
  for (uint32_t k = 0; k < n; ++k) {
    const uint8_t* bytes = packet.firstFrame + uint64_t{k} * packet.frameSize;
    const ScopeFrame frame{bytes, shot.encoding};
    if (!shot.frame.checkSameShot(frame)) {
      continue;
    }
    if (!shot.isContinuous() && frame.frameNumber > frame.totalFrames) {
      logging::warning() << "Detected scope frame counter overflow. Frame will be ignored.";
      continue;
    }
    // Follows the 24-bit counter past its end. `noFrameDecoded` takes the other path and wraps to
    // 0 by itself.
    const uint32_t expected = shot.lastDecodedFrame == frameCounterMask ? 0 : shot.lastDecodedFrame + 1;
    if (frame.frameNumber != expected) {
      // Logs only the first frame of a run that is out of order; a frame with the expected number
      // ends the run.
      if (shot.continuity) {
        logging::throttled(logging::Severity::warning, std::chrono::seconds(5))
            << "Detected scope frame counter continuity violation. Frames will be ignored.";
      }
      shot.continuity = false;
      continue;
    }
    shot.continuity = true;
    shot.lastDecodedFrame = frame.frameNumber;
    if (shot.isContinuous()) {
      shot.lastFrameTime = frame.lastTS;
    }

    uint64_t position = block.samplesInBlock;
    auto put = [&](int32_t sample) {
      if (block.shift > 0) {
        --block.shift;
        return;
      }
      if (position >= shot.capacity) {
        return;
      }
      // The position advances even without an output buffer, so the sample count stays the same.
      if (encoding == 3) {
        if (out32) out32[position] = sample;
      } else if (out16) {
        out16[position] = static_cast<int16_t>(sample);
      }
      ++position;
    };
    const uint8_t* data = frame.data;
    // The whole data area is read, which may be larger than the sample count in the header; `put`
    // therefore checks the capacity for every sample.
    const std::size_t dataBytes = shot.frameDataSize;
    if (encoding == 2) {
      for (std::size_t i = 0; i + 2 <= dataBytes; i += 2) {
        put(load<int16_t>(data + i));
      }
    } else {
      for (std::size_t i = 0; i + 3 <= dataBytes; i += 3) {
        const uint32_t word = data[i] | (data[i + 1] << 8) | (uint32_t{data[i + 2]} << 16);
        if (encoding == 1) {
          // Three bytes hold two samples, the first in the low 12 bits: word 0x561234 yields
          // 0x2340 and 0x5610. The shift puts the sign in bit 15 and scales to the full 16-bit
          // range.
          put(static_cast<int16_t>((word & 0xFFF) << 4));
          put(static_cast<int16_t>(((word >> 12) & 0xFFF) << 4));
        } else {
          // Puts the sign of the 24-bit sample in bit 31, which matches the divisor used in
          // `buildEvent`.
          put(static_cast<int32_t>(word << 8));
        }
      }
    }
    block.samplesInBlock = static_cast<uint32_t>(position);
  }
}

// Builds one event from the zeros already counted in the block and the packets between the two
// indices. Returns false when no samples result or the builder declines.
bool ScopeFramesTracker::decodeScope(QVEvent& event) {
  auto& shot = *shot_;
  auto& block = *block_;
  event.records.untyped = event.data;
  uint8_t* samples = event.data + recordHeaderSize(apiLevel_);
  const uint32_t encoding = encodingOf(shot.encoding);
  int16_t* out16 = encoding == 3 ? nullptr : reinterpret_cast<int16_t*>(samples);
  int32_t* out32 = encoding == 3 && apiLevel_ != QV_API_LEVEL1 ? reinterpret_cast<int32_t*>(samples) : nullptr;
  // At this point the count covers only the zeros at the front; the event buffer may hold old data
  // there.
  if (block.samplesInBlock > 0) {
    if (out16) std::memset(out16, 0, std::size_t{block.samplesInBlock} * 2);
    if (out32) std::memset(out32, 0, std::size_t{block.samplesInBlock} * 4);
  }
  beginIndex_.adjust(queue_);
  endIndex_.adjust(queue_);
  for (auto i = beginIndex_(); i < endIndex_() && i < queue_.size(); ++i) {
    auto& sequence = queue_[i];
    if (sequence.isReleased() || !sequence.isScopeFrame()) {
      continue;
    }
    const ScopePacket packet{sequence};
    // Packets of other paths can lie in the same range and must stay unreleased.
    if (packet.path != path_) {
      continue;
    }
    sequence.markReleased();
    decodePacket(out16, out32, packet);
  }
  // The next block starts where this one ended, at the packet `emit` held back if there is one.
  beginIndex_ = endIndex_;

  shot.decodedSamples += block.samplesInBlock / shot.frame.channelCount;
  if (!shot.isContinuous() && shot.decodedSamples > shot.frame.length) {
    // With length 1000, two channels and 1024 samples decoded per channel, 48 samples are cut from
    // the end of the block. `decodedSamples` keeps the surplus, so `goesOn` stays false.
    shot.trimmedSamples = static_cast<uint32_t>((shot.decodedSamples - shot.frame.length) * shot.frame.channelCount);
    block.samplesInBlock -= std::min(block.samplesInBlock, shot.trimmedSamples);
  }
  if (block.samplesInBlock == 0) {
    return false;
  }
  setEventPath(event, path_, true);
  bool filled = apiLevel_ == QV_API_LEVEL1 ? buildOldEvent(event) : buildEvent(event);
  // Comes after the builders, which still need the number, completeness and sample count of this
  // block.
  block.nextBlock();
  return filled;
}

bool ScopeFramesTracker::buildEvent(QVEvent& event) {
  const auto& shot = *shot_;
  const auto& block = *block_;
  const auto& f = shot.frame;
  const bool extended = apiLevel_ != QV_API_LEVEL4;
  auto& wave = *reinterpret_cast<QVScopeWave*>(event.data);
  // Clears the header only, since the samples are already in place behind it.
  std::memset(&wave, 0, offsetof(QVScopeWave, data));
  const uint64_t spf = f.dataSizeInSamples;
  if (shot.isContinuous()) {
    wave.timestamp = shot.lastFrameTime;
  } else {
    const uint64_t after = ((uint64_t{f.totalFrames} - shot.lastDecodedFrame - 1) * spf + shot.trimmedSamples) / f.channelCount;
    // The stamp is that of the sample following the block. Four frames of 100 single-channel
    // samples with frame 1 decoded last leave 200, so it lies 199 intervals before `lastTS`. With
    // none left, `after - 1` wraps and the unsigned arithmetic adds one interval.
    wave.timestamp = f.lastTS - (after - 1) * (uint64_t{1} << f.rate);
  }
  wave.triggertimestamp = f.triggerTS;
  // Sample spacing in clock units: rate 3 at a clock of 1.8e9 gives 8 / 1.8e9, about 4.4e-9.
  wave.dt = static_cast<double>(uint64_t{1} << f.rate) / shot.clock;
  const uint32_t mask = f.getChannelsMask();
  const uint32_t ext = f.extension;
  const uint8_t inputs[2] = {inputCode((f.control >> 4) & 0xF, ext & 0xF), inputCode((f.control >> 8) & 0xF, (ext >> 4) & 0xF)};
  // Samples were shifted to the full range of their output type, so the gain is divided by that
  // range.
  const float divisor = encodingOf(shot.encoding) == 3 ? 2147483648.0f : 32768.0f;
  const float gains[2] = {f.gain0 / divisor, f.gain1 / divisor};
  for (int c = 0; c < 2; ++c) {
    if (mask & (1U << c)) {
      wave.channelenable[c] = 1;
      wave.channelinput[c] = inputs[c];
      wave.channelbwlimit[c] = static_cast<uint8_t>((ext >> (12 + c)) & 1);
      wave.channelscaling[c] = gains[c];
    }
  }
  wave.triggerenable = static_cast<uint8_t>((f.control >> 2) & 3);
  wave.triggerinput = inputCode((f.control >> 12) & 0xF, (ext >> 8) & 0xF);
  wave.sequencenumber = f.sequence;
  wave.segmentnumber = f.segment;
  wave.blocknumber = block.blockNumber;
  wave.totalsamples = f.length;
  if (shot.isContinuous()) {
    wave.datatransfermode = 3;
    wave.blockmarker = 1;
  } else {
    // Mode 0 is left for a shot that fits in a single block.
    wave.datatransfermode = block.blockNumber > 0 || shot.goesOn() ? 1 : 0;
    wave.blockmarker = shot.goesOn() ? 0 : 1;
  }
  wave.flags = block.complete ? 0 : 1;
  wave.sampleformat = static_cast<uint8_t>((encodingOf(shot.encoding) == 3 ? 1 : 0) + 4);
  wave.samplecount = block.samplesInBlock / (f.channelCount == 2 ? 2 : 1);
  event.valueType = extended ? QV_VALUE_TYPE_SCOPE_WAVE_EX : QV_VALUE_TYPE_SCOPE_WAVE;
  event.count = 1;
  if (extended) {
    auto& ex = *reinterpret_cast<QVScopeWaveEx*>(event.data);
    // These fields lie beyond the part cleared above and would otherwise keep old buffer contents.
    std::memset(ex.channeloffset, 0, sizeof ex.channeloffset);
    ex.totalsegments = 0;
    std::memset(ex.reserved1, 0, sizeof ex.reserved1);
    if (scopeFrameHeaderSize(shot.encoding) == 76) {
      if (mask & 1U) ex.channeloffset[0] = f.offset0;
      if (mask & 2U) ex.channeloffset[1] = f.offset1;
      ex.totalsegments = f.segmentCount;
    }
  }
  return true;
}

// Fills the level 1 record, which has no block numbers, so a shot gets one event at most and its
// later blocks are dropped.
bool ScopeFramesTracker::buildOldEvent(QVEvent& event) {
  auto& shot = *shot_;
  auto& block = *block_;
  const auto& f = shot.frame;
  if (block.blockNumber > 0) {
    logging::warning() << "API v1 doesn't support block transfer, not fitting scope data discarded.";
    return false;
  }
  if (!shot.isContinuous() && shot.goesOn()) {
    block.complete = false;
  }
  auto& wave = *reinterpret_cast<ScopeWave*>(event.data);
  wave.dt = static_cast<double>(uint64_t{1} << f.rate) / shot.clock;
  wave.scopechannel = f.channelCount == 2 ? 0 : f.getChannelsMask() - 1;
  wave.triggerchannel = inputCode((f.control >> 12) & 0xF, (f.extension >> 8) & 0xF);
  // An incomplete block has no flag of its own here; 0xFFFF takes the place of the bandwidth bit.
  wave.bwlimit = block.complete ? (f.extension >> 12) & 1U : 0xFFFF;
  wave.samplecount = block.samplesInBlock / (f.channelCount == 2 ? 2 : 1);
  if (f.channelCount == 2) {
    auto* samples = reinterpret_cast<int16_t*>(event.data + offsetof(ScopeWave, data));
    // Keeps the first channel of the interleaved pairs. Sample 0 is already in place, and each
    // read lies ahead of its write, so going upwards in place loses nothing.
    for (uint32_t i = 1; i < wave.samplecount; ++i) {
      samples[i] = samples[2 * i];
    }
  }
  event.valueType = QV_VALUE_TYPE_SCOPE_WAVE_OLD;
  event.count = 1;
  return true;
}

// Returns waiting samples when no packet comes to finish the block. A continuous shot with pending
// samples is flushed without waiting for the timer; other shots are held until it expires.
bool ScopeFramesTracker::hasTimeoutExpired(QVEvent& event) {
  if (continuationArmed_ && !continuation_.stopped() && continuation_.expired()) {
    logging::error() << "Scope continuation was not received within timeout (10s), returning pending samples.";
  } else if (!shot_->started || !shot_->isContinuous() || block_->pending == 0) {
    return false;
  }
  continuation_.stop();
  bool filled = decodeScope(event);
  // The next packet then starts a new shot instead of joining the flushed block.
  state_ = 0;
  return filled;
}

}  // namespace vornak
