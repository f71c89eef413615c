/*
 * Builds scope packets byte by byte, queues them as received sequences and checks which events the
 * tracker makes of them. Shot produces consistent frames whose samples form a ramp, so a sample's
 * value tells its place in the shot; RawFrame sets header fields freely for contradictory input.
 * Harness owns the queue, the payload bytes and the clock, and hands the tracker one sequence
 * after another until an event is ready. Tests therefore add packets first, then call next and
 * inspect the event, the log or the number of released sequences.
 */
#include "io/protocol/session/binmsg/scope_frames_tracker.hpp"

#include <cstring>
#include <deque>
#include <thread>

#include <gtest/gtest.h>

#include "support/console_log_capture.hpp"
#include "wire.hpp"

namespace vornak {
namespace {

using test::Bytes;

// One shot's frame header fields; frames of 16-bit samples unless an encoding is given.
struct Shot {
  uint32_t sequence = 1;
  uint8_t rate = 0;
  uint32_t totalFrames = 4;
  uint16_t control = 1;  // channel mask in bits 0-1
  uint32_t length = 0;   // samples per channel
  int32_t preTrigger = 0;
  uint64_t triggerTS = 1000;
  uint32_t spf = 256;    // samples (of all channels) per frame
  uint16_t frameType = 2;
  float gain = 1.0f;

  // Only both mask bits together mean two channels: control 3 gives 2, while 1 and 2 give 1.
  uint32_t channels() const { return (control & 3) == 3 ? 2 : 1; }
  // Tick of the shot's last sample: with 1024 samples, no pre-trigger, rate 0 and trigger 1000 it
  // is 1000 + 1023 = 2023. Each step of rate doubles the ticks between samples. length must be set
  // first, as 0 would take the sum below the trigger.
  uint64_t lastTS() const { return triggerTS + ((uint64_t{length} - 1 - preTrigger) << rate); }
  // Type 2 takes two bytes a sample, type 1 three bytes for two samples and the others three bytes
  // a sample: 256 samples give 512, 384 or 768 bytes.
  uint32_t dataBytes() const { return frameType == 2 ? spf * 2 : frameType == 1 ? spf / 2 * 3 : spf * 3; }
  // The same amount in 32-bit words, a quarter of dataBytes(): 128, 96 or 192 for 256 samples.
  // Keep the two in step, since the header announces this count and the payload carries the other.
  uint32_t dwords() const { return frameType == 2 ? spf / 2 : frameType == 1 ? spf * 3 / 8 : spf * 3 / 4; }
  // The packet's size field has 16 bits, so 16-bit frames can hold at most 32,741 samples; the
  // largest here, 32,000, gives 64,052 bytes.
  uint16_t frameSize() const { return static_cast<uint16_t>(52 + dataBytes()); }

  std::vector<uint8_t> frame(uint32_t number, const std::vector<uint8_t>& data) const {
    Bytes b;
    // The first three words each carry a 24-bit number with an unrelated byte on top: the rate,
    // then the low and the high byte of control. The masks keep a large number from spilling into
    // that byte.
    b.put<uint32_t>((sequence & 0xFFFFFF) | (uint32_t{rate} << 24));
    b.put<uint32_t>((totalFrames & 0xFFFFFF) | (uint32_t{control & 0xFFu} << 24));
    b.put<uint32_t>((number & 0xFFFFFF) | (static_cast<uint32_t>(control >> 8u) << 24));
    // The trigger time is split: its low half stands here at offset 16, its high half at offset
    // 40, just before the last timestamp. Together the fields make up the 52 bytes that
    // frameSize() counts.
    b.put<uint16_t>(0).put<uint16_t>(0).put<uint32_t>(static_cast<uint32_t>(triggerTS)).put<uint32_t>(length);
    b.put<float>(gain).put<float>(gain).put<int32_t>(preTrigger).put<uint32_t>(dwords());
    b.put<uint32_t>(static_cast<uint32_t>(triggerTS >> 32)).put<uint64_t>(lastTS()).raw(data);
    return b.data;
  }

  // A packet of consecutive frames starting at `first`, whose 16-bit sample k of the shot is `k`.
  std::vector<uint8_t> packet(uint32_t first, uint32_t count, const std::string& path = "/dev1/scopes/0/wave") const {
    Bytes frames;
    for (uint32_t n = first; n < first + count; ++n) {
      Bytes data;
      // Values wrap at 16 bits in long shots, so tests compare against an equally cast index.
      // Frame 2 of 256 samples starts with 512.
      for (uint32_t k = 0; k < dataBytes() / 2; ++k) data.put<int16_t>(static_cast<int16_t>(n * spf + k));
      frames.raw(frame(n, data.data));
    }
    Bytes p;
    p.put<uint16_t>(35).put<uint32_t>(count).counted(path).put<uint16_t>(frameType).put<double>(60e6);
    p.put<uint16_t>(frameSize()).raw(frames.data);
    return p.data;
  }
};

// Plays the connection's part: queues packets and offers them to one tracker as poll does.
class Harness {
public:
  explicit Harness(QVAPIVersion_enum level = QV_API_LEVEL6,
                   std::chrono::milliseconds continuation = std::chrono::milliseconds(10000))
      : time_(std::make_shared<utils::TimeTracker>()),
        tracker_(queue_, time_, "/dev1/scopes/0/wave", level, continuation) {}

  void add(std::vector<uint8_t> payload) {
    // A deque keeps references to its elements valid when it grows at the back, and the queued
    // sequences point straight into these bytes.
    storage_.push_back(std::move(payload));
    auto& bytes = storage_.back();
    queue_.emplace_back(MessageType::value, static_cast<uint32_t>(bytes.size()), 0, bytes.data(), "", 0, 0, serial_++);
  }

  // Returns at the first event and leaves later packets queued, so a caller repeats the call to
  // get the rest. False means that neither the queue nor the time-out had anything to give.
  bool next(QVEvent& event) {
    time_->updateTime();
    // Brings the index back in line with the queue in case sequences were popped from the front
    // since the last call.
    index_.adjust(queue_);
    while (index_ < queue_.size()) {
      auto& sequence = queue_[index_()];
      if (!isReadyForUse(sequence)) {
        ++index_;
        continue;
      }
      // Moved on before the tracker runs, so the index it is given already stands behind the
      // offered sequence, and that sequence is not offered again on the next call.
      ++index_;
      if (tracker_.process(event, index_)) {
        return true;
      }
    }
    // The clock is read again so that the time-out is judged by the time after the queue was
    // walked.
    time_->updateTime();
    return tracker_.hasTimeoutExpired(event);
  }

  // Works because the harness pops nothing: released sequences stay in the queue and can be
  // counted.
  std::size_t released() const {
    return static_cast<std::size_t>(std::count_if(queue_.begin(), queue_.end(), [](auto& s) { return s.isReleased(); }));
  }

private:
  SessionRawSequences queue_;
  std::deque<std::vector<uint8_t>> storage_;
  SessionRawSequenceQueueIndex index_;
  uint64_t serial_ = 0;
  std::shared_ptr<utils::TimeTracker> time_;
  // Declared last because its constructor takes the queue and the clock, and members are built in
  // order of declaration.
  ScopeFramesTracker tracker_;
};

// Views the record's data in place, so read the samples before the event is passed to next again.
// Two channels would lie interleaved.
const int16_t* samplesEx(const QVEvent& e) { return reinterpret_cast<const int16_t*>(e.records.scopeWaveEx->data); }

TEST(ScopeFramesTracker, block_shot_in_four_packets_gives_one_event_after_the_last) {
  Shot shot;
  shot.length = 4 * shot.spf;
  Harness harness;
  auto event = std::make_unique<QVEvent>();
  for (uint32_t n = 0; n < 3; ++n) {
    harness.add(shot.packet(n, 1));
    EXPECT_FALSE(harness.next(*event)) << n;
  }
  harness.add(shot.packet(3, 1));
  ASSERT_TRUE(harness.next(*event));
  const auto& wave = *event->records.scopeWaveEx;
  EXPECT_EQ(event->valueType, QV_VALUE_TYPE_SCOPE_WAVE_EX);
  EXPECT_EQ(wave.samplecount, 4 * shot.spf);
  EXPECT_EQ(wave.datatransfermode, 0);
  EXPECT_EQ(wave.blockmarker, 1);
  EXPECT_EQ(wave.flags, 0);
  // The event's time lies one tick past the last sample: 2023 + 1 = 2024 for this shot.
  EXPECT_EQ(wave.timestamp, shot.lastTS() + 1);
  EXPECT_EQ(wave.triggertimestamp, shot.triggerTS);
  EXPECT_DOUBLE_EQ(wave.dt, 1 / 60e6);
  EXPECT_FLOAT_EQ(wave.channelscaling[0], 1.0f / 32768);
  for (uint32_t k = 0; k < wave.samplecount; ++k) ASSERT_EQ(samplesEx(*event)[k], static_cast<int16_t>(k)) << k;
  EXPECT_EQ(harness.released(), 4u);
  // A finished shot must not be reported a second time.
  EXPECT_FALSE(harness.next(*event));
}

TEST(ScopeFramesTracker, level_four_gives_the_short_record) {
  Shot shot;
  shot.length = 4 * shot.spf;
  Harness harness{QV_API_LEVEL4};
  harness.add(shot.packet(0, 4));
  auto event = std::make_unique<QVEvent>();
  ASSERT_TRUE(harness.next(*event));
  EXPECT_EQ(event->valueType, QV_VALUE_TYPE_SCOPE_WAVE);
  auto* samples = reinterpret_cast<const int16_t*>(event->records.scopeWave->data);
  // The ramp makes the value equal to the index, here inside the last of the four frames.
  EXPECT_EQ(samples[1000], 1000);
}

TEST(ScopeFramesTracker, level_one_keeps_channel_zero_of_two) {
  Shot shot;
  shot.control = 3;
  shot.length = 2 * shot.spf;  // per channel: 4 frames of spf/2
  Harness harness{QV_API_LEVEL1};
  harness.add(shot.packet(0, 4));
  auto event = std::make_unique<QVEvent>();
  ASSERT_TRUE(harness.next(*event));
  EXPECT_EQ(event->valueType, QV_VALUE_TYPE_SCOPE_WAVE_OLD);
  const auto& wave = *event->records.scopeWaveOld;
  EXPECT_EQ(wave.samplecount, 2 * shot.spf);
  EXPECT_EQ(wave.scopechannel, 0u);
  // Samples of the two channels alternate, so channel 0 holds the even places of the ramp: 0, 2, 4
  // and so on.
  for (uint32_t i = 0; i < wave.samplecount; ++i) ASSERT_EQ(wave.data[i], static_cast<int16_t>(2 * i)) << i;
}

TEST(ScopeFramesTracker, missing_first_frames_are_zero_filled_and_flagged) {
  Shot shot;
  shot.length = 4 * shot.spf;
  Harness harness;
  // Frames 0 and 1 are absent, yet the shot's last frame is here, so the event comes at once with
  // 512 zeros ahead of the 512 real samples.
  harness.add(shot.packet(2, 2));
  auto event = std::make_unique<QVEvent>();
  ASSERT_TRUE(harness.next(*event));
  const auto& wave = *event->records.scopeWaveEx;
  EXPECT_EQ(wave.samplecount, 4 * shot.spf);
  EXPECT_EQ(wave.flags, 1);
  EXPECT_EQ(samplesEx(*event)[0], 0);
  EXPECT_EQ(samplesEx(*event)[2 * shot.spf - 1], 0);
  EXPECT_EQ(samplesEx(*event)[2 * shot.spf], static_cast<int16_t>(2 * shot.spf));
}

TEST(ScopeFramesTracker, shot_larger_than_one_event_comes_in_numbered_blocks) {
  Shot shot;
  shot.spf = 32000;
  shot.totalFrames = 80;  // 2.56 M samples; an event holds about 2.1 M
  shot.length = shot.totalFrames * shot.spf;
  Harness harness;
  // Ten packets of 256,000 samples each are all queued before the first poll, so the split into
  // events comes from the event's capacity and not from the arrival of data.
  for (uint32_t n = 0; n < shot.totalFrames; n += 8) harness.add(shot.packet(n, 8));
  auto event = std::make_unique<QVEvent>();
  std::vector<uint32_t> blocks;
  std::vector<int> markers;
  uint64_t total = 0;
  while (harness.next(*event)) {
    const auto& wave = *event->records.scopeWaveEx;
    blocks.push_back(wave.blocknumber);
    markers.push_back(wave.blockmarker);
    EXPECT_EQ(wave.datatransfermode, 1);
    // total is the number of samples already returned, so this fails if a block repeats or skips
    // samples at the seam.
    EXPECT_EQ(samplesEx(*event)[0], static_cast<int16_t>(total));
    total += wave.samplecount;
  }
  EXPECT_EQ(blocks, (std::vector<uint32_t>{0, 1}));
  // Only the final block carries the marker; a shot that fits one event has it on that event.
  EXPECT_EQ(markers, (std::vector<int>{0, 1}));
  EXPECT_EQ(total, uint64_t{shot.length});
}

TEST(ScopeFramesTracker, incomplete_block_shot_is_returned_after_the_continuation_time_out) {
  Shot shot;
  shot.length = 4 * shot.spf;
  Harness harness{QV_API_LEVEL6, std::chrono::milliseconds(500)};
  harness.add(shot.packet(0, 2));
  auto event = std::make_unique<QVEvent>();
  // This poll has to come before the sleep: it hands the tracker the first half, and the wait for
  // the remainder starts from there.
  EXPECT_FALSE(harness.next(*event));
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  test::LogCapture log;
  ASSERT_TRUE(harness.next(*event));
  EXPECT_EQ(event->records.scopeWaveEx->samplecount, 2 * shot.spf);
  EXPECT_TRUE(log.contains("Scope continuation was not received within timeout (10s), returning pending samples."));
  // This shot has the same sequence number as the one given up, and must still start afresh with
  // all 1024 samples.
  harness.add(shot.packet(0, 4));
  ASSERT_TRUE(harness.next(*event)) << "the next packet starts a new shot";
  EXPECT_EQ(event->records.scopeWaveEx->samplecount, 4 * shot.spf);
}

TEST(ScopeFramesTracker, twelve_bit_frames_unpack_two_samples_per_three_bytes) {
  Shot shot;
  shot.frameType = 1;
  shot.spf = 16;
  shot.totalFrames = 2;
  shot.length = 32;
  Harness harness;
  Bytes frames;
  for (uint32_t n = 0; n < 2; ++n) {
    Bytes data;
    // Read as a little-endian number the three bytes are 0x654321: the low 12 bits are the first
    // sample, the high 12 the second. Eight groups fill the frame's 16 samples.
    for (int g = 0; g < 8; ++g) data.put<uint8_t>(0x21).put<uint8_t>(0x43).put<uint8_t>(0x65);  // 0x321, 0x654
    frames.raw(shot.frame(n, data.data));
  }
  Bytes packet;
  packet.put<uint16_t>(35).put<uint32_t>(2).counted("/dev1/scopes/0/wave").put<uint16_t>(1).put<double>(1.8e9);
  packet.put<uint16_t>(shot.frameSize()).raw(frames.data);
  harness.add(packet.data);
  auto event = std::make_unique<QVEvent>();
  ASSERT_TRUE(harness.next(*event));
  EXPECT_EQ(event->records.scopeWaveEx->samplecount, 32u);
  // Samples are moved up to the top of the 16-bit range: 0x321 becomes 0x3210, or 12816.
  EXPECT_EQ(samplesEx(*event)[0], static_cast<int16_t>(0x321 << 4));
  EXPECT_EQ(samplesEx(*event)[1], static_cast<int16_t>(0x654 << 4));
}

TEST(ScopeFramesTracker, unusable_packets_are_dropped_with_their_reason) {
  struct Case {
    std::vector<uint8_t> payload;
    const char* logged;
  };
  // A first value below 8 is a frame type, followed by the sample rate and the frame size; a
  // larger one stands for the size itself and nothing follows it. The frames are all zeros, so
  // their headers announce no samples.
  auto packet = [](uint16_t typeOrSize, uint16_t frameSize, uint32_t count, std::size_t bytes) {
    Bytes p;
    p.put<uint16_t>(35).put<uint32_t>(count).counted("/dev1/scopes/0/wave").put<uint16_t>(typeOrSize);
    if (typeOrSize < 8) p.put<double>(60e6).put<uint16_t>(frameSize);
    p.raw(std::vector<uint8_t>(bytes));
    return p.data;
  };
  // With a header of 52 bytes, size 52 leaves no data and 40 cuts the header short. Three frames
  // of 100 bytes need 300, but only 200 are there.
  const Case cases[] = {
      {packet(2, 52, 1, 52), "Detected empty scope frame. 1 frames will be ignored."},
      {packet(2, 40, 1, 40), "Too short scope frame. 1 frames will be ignored."},
      {packet(118, 0, 1, 118), "Illegal length of scope frame. 1 frames will be ignored."},
      {packet(2, 100, 3, 200), "Illegal length of scope frame. 3 frames will be ignored."},  // frames beyond the payload
      {packet(2, 100, 1, 100), "Detected invalid scope frame. 1 frames will be ignored."},   // no samples announced
  };
  for (const auto& c : cases) {
    // A capture and a harness for each case keep one case's message or state from satisfying the
    // next.
    test::LogCapture log;
    Harness harness;
    harness.add(c.payload);
    auto event = std::make_unique<QVEvent>();
    EXPECT_FALSE(harness.next(*event));
    // A dropped packet must still be released, or its buffer would stay held.
    EXPECT_EQ(harness.released(), 1u) << c.logged;
    EXPECT_TRUE(log.contains(c.logged)) << c.logged << "\n" << log.text();
  }
}

TEST(ScopeFramesTracker, frame_size_244_of_the_oldest_form_is_twelve_bit) {
  EXPECT_EQ(scopeFrameHeaderSize(ScopeFrameType::packed12), 52u);
  EXPECT_EQ(scopeFrameHeaderSize(ScopeFrameType::int16Ex), 76u);
  Shot shot;
  shot.frameType = 1;
  shot.spf = 128;  // 192 data bytes: 244 - 52
  shot.totalFrames = 2;
  shot.length = 256;
  Bytes frames;
  for (uint32_t n = 0; n < 2; ++n) frames.raw(shot.frame(n, std::vector<uint8_t>(192, 0)));
  Bytes packet;
  // No rate is written in this form, so the expected dt below comes from the tracker's own 1.8
  // GHz.
  packet.put<uint16_t>(35).put<uint32_t>(2).counted("/dev1/scopes/0/wave").put<uint16_t>(244).raw(frames.data);
  Harness harness;
  harness.add(packet.data);
  auto event = std::make_unique<QVEvent>();
  ASSERT_TRUE(harness.next(*event));
  EXPECT_DOUBLE_EQ(event->records.scopeWaveEx->dt, 1 / 1.8e9);
  EXPECT_EQ(event->records.scopeWaveEx->samplecount, 256u);
}

TEST(ScopeFramesTracker, gap_inside_a_waiting_run_drops_the_frames_after_it) {
  Shot shot;
  shot.length = 4 * shot.spf;
  Harness harness;
  test::LogCapture log;
  harness.add(shot.packet(0, 1));
  auto event = std::make_unique<QVEvent>();
  EXPECT_FALSE(harness.next(*event));
  harness.add(shot.packet(2, 2));  // frame 1 never comes
  ASSERT_TRUE(harness.next(*event));
  // Unlike frames missing at the start, a gap after frame 0 is not filled with zeros: the event
  // ends with the 256 samples before it.
  EXPECT_EQ(event->records.scopeWaveEx->samplecount, shot.spf);
  EXPECT_TRUE(log.contains("Detected scope frame counter continuity violation. Frames will be ignored."));
}


// A frame header with every field given, for headers no well-behaved device sends.
struct RawFrame {
  uint32_t sequence = 1;
  uint8_t rate = 0;
  uint32_t totalFrames = 0;
  uint8_t control = 1;
  uint32_t frameNumber = 0;
  uint64_t triggerTS = 1000;
  uint32_t length = 0;
  int32_t preTrigger = 0;
  uint32_t dwords = 4;  // 16-bit samples: 8
  uint64_t lastTS = 2000;
  // Independent of dwords, so that a header can announce more than the frame carries; the defaults
  // agree, as 4 words are 16 bytes.
  std::size_t dataBytes = 16;

  std::vector<uint8_t> bytes() const {
    Bytes b;
    // Nothing is masked here, so sequence, totalFrames and frameNumber must stay below 2^24 to
    // leave the top byte alone.
    b.put<uint32_t>(sequence | (uint32_t{rate} << 24)).put<uint32_t>(totalFrames | (uint32_t{control} << 24));
    b.put<uint32_t>(frameNumber).put<uint16_t>(0).put<uint16_t>(0).put<uint32_t>(static_cast<uint32_t>(triggerTS));
    b.put<uint32_t>(length).put<float>(1).put<float>(1).put<int32_t>(preTrigger).put<uint32_t>(dwords);
    b.put<uint32_t>(static_cast<uint32_t>(triggerTS >> 32)).put<uint64_t>(lastTS);
    for (std::size_t k = 0; k < dataBytes / 2; ++k) b.put<int16_t>(static_cast<int16_t>(k + 1));
    return b.data;
  }
};

std::vector<uint8_t> rawPacket(const std::vector<RawFrame>& frames, const std::string& path = "/dev1/scopes/0/wave") {
  Bytes p;
  const auto first = frames.front().bytes();
  // The packet has a single frame size, taken from the first frame, so the frames need equal
  // dataBytes and the list must not be empty.
  p.put<uint16_t>(35).put<uint32_t>(static_cast<uint32_t>(frames.size())).counted(path).put<uint16_t>(2);
  p.put<double>(60e6).put<uint16_t>(static_cast<uint16_t>(first.size()));
  for (const auto& f : frames) p.raw(f.bytes());
  return p.data;
}

// Polls until nothing more comes, at most `rounds` times; returns the events and their samples.
std::pair<int, uint64_t> drain(Harness& harness, int rounds) {
  auto event = std::make_unique<QVEvent>();
  int events = 0;
  uint64_t samples = 0;
  // The limit on rounds ends the test even if the tracker kept producing events from one packet.
  // The sum reads the extended record, so the harness must run at its default level.
  for (int k = 0; k < rounds && harness.next(*event); ++k) {
    ++events;
    samples += event->records.scopeWaveEx->samplecount;
  }
  return {events, samples};
}

TEST(ScopeFramesTracker, hostile_headers_give_a_bounded_number_of_samples_once) {
  struct Case {
    const char* name;
    std::vector<RawFrame> frames;
  };
  RawFrame continuous;
  continuous.frameNumber = 42496;
  continuous.preTrigger = 12;
  continuous.length = 8;
  RawFrame unrelated = continuous;  // a second frame whose counter does not follow
  unrelated.frameNumber = 7;
  RawFrame huge;  // a block shot asking for 2^32 samples, most of them before the trigger
  huge.totalFrames = 2;
  huge.length = 0xFFFFFFFF;
  huge.preTrigger = 0x7FFFFFFF;
  RawFrame farTrigger = huge;  // a tick difference whose sum with the pre-trigger passes 2^63
  // The tick difference alone is 2^63 - 2; adding the pre-trigger of 2^31 - 1 takes it past the
  // signed 64-bit range.
  farTrigger.triggerTS = 0;
  farTrigger.lastTS = 0x7FFFFFFFFFFFFFFE;
  RawFrame wrapping = farTrigger;  // and one that reaches 2^64
  // From tick 0 to the largest tick, both included, there are 2^64 ticks, a count that wraps to 0
  // in 64 bits.
  wrapping.lastTS = UINT64_MAX;
  RawFrame boasting = huge;  // announces more samples than the frame carries
  boasting.preTrigger = 0;
  // That is 1,048,576 words, or 2,097,152 samples, where the frame carries 8.
  boasting.dwords = 0x100000;
  RawFrame ahead = huge;  // the shot's first frames never come
  ahead.preTrigger = 0;
  // The counter reads 16,777,200 in a shot of two frames, so filling up to it would need a vast
  // run of zeros.
  ahead.frameNumber = 0xFFFFF0;
  // Takes its frame by value and changes only the copy's number, so each pair counts 0, 1 and the
  // oddity under test is the sole one.
  auto second = [](RawFrame f) {
    f.frameNumber = 1;
    return f;
  };
  const Case cases[] = {
      {"continuous packet whose frames do not follow", {continuous, unrelated}},
      {"length and pre-trigger at their limits", {huge, second(huge)}},
      {"tick difference and pre-trigger beyond 2^63", {farTrigger, second(farTrigger)}},
      {"tick difference of 2^64", {wrapping, second(wrapping)}},
      {"more samples announced than carried", {boasting, second(boasting)}},
      {"first frame far beyond the shot", {ahead}},
  };
  for (const auto& c : cases) {
    Harness harness;
    harness.add(rawPacket(c.frames));
    const auto [events, samples] = drain(harness, 100);
    // Two frames of eight samples: the frames and as many zeros again at most.
    EXPECT_LE(samples, 2u * 2 * 8) << c.name;
    // The sample bound alone would let a stream of empty events pass.
    EXPECT_LE(events, 4) << c.name;
    EXPECT_EQ(harness.released(), 1u) << c.name;
    // Asks once more, which also fails if drain stopped at its limit with events still coming.
    EXPECT_FALSE(harness.next(*std::make_unique<QVEvent>())) << c.name;
  }
}

}  // namespace
}  // namespace vornak
