/*
 * Checks how raw scope events become waves with typed sample buffers, and how those samples are
 * read back per channel. A helper builds events in memory by writing a header record and then the
 * samples behind it; the node appends one wave per event to its last chunk, which has to exist
 * beforehand. Depending on a constructor flag, a wave either owns aligned copies of the samples or
 * only points into the event. Header counts are kept as received even when fewer samples were
 * stored, so readers are bounded by the buffers. The rest covers time and segment queries, reset
 * and restamping.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "qvcore_nodes/event_builder.hpp"
#include "waves/captured_log.hpp"
#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"

namespace vornak {
namespace {

using test::makeEvent;
using test::messageOf;

// Seconds per tick of a 210 MHz clock. A dt divided by it gives ticks per sample.
constexpr double kTimeBase = 1.0 / 210e6;

// A scope event of value type 35 or 36 whose record has the given enables, format and
// per-channel count, with samples 0, 1, 2, ... of the format's element type.
std::unique_ptr<QVEvent> scopeEvent(std::uint32_t valueType, std::array<std::uint8_t, 4> enable,
                                    std::uint8_t format, std::uint32_t count,
                                    std::size_t samplesWritten) {
  auto event = makeEvent(valueType, "/dev1/scopes/0/wave");
  auto& head = *event->records.scopeWave;  // the first 88 bytes are the same in both forms
  head.timestamp = 1'000'000;
  head.triggertimestamp = 999'000;
  head.dt = 100 * kTimeBase;  // 100 ticks per sample
  std::copy(enable.begin(), enable.end(), head.channelenable);
  head.sampleformat = format;
  head.samplecount = count;
  head.totalsamples = count;
  // Channel 0 gets an explicit scaling, while NaN on channels 1 and 2 makes the wave fall back to
  // the default scaling of the sample type.
  head.channelscaling[0] = 0.5f;
  head.channelscaling[1] = head.channelscaling[2] = std::numeric_limits<float>::quiet_NaN();
  // Samples start right behind the record, and the extended record is longer, so the offset
  // depends on the value type.
  const std::size_t offset =
      valueType == QV_VALUE_TYPE_SCOPE_WAVE_EX ? sizeof(QVScopeWaveEx) : sizeof(QVScopeWave);
  // These fields exist only in the extended form; in the short form the same bytes already belong
  // to the samples.
  if (valueType == QV_VALUE_TYPE_SCOPE_WAVE_EX) {
    auto& ex = *event->records.scopeWaveEx;
    ex.totalsegments = 3;
    ex.channeloffset[0] = 0.25;
    ex.channeloffset[2] = -1.0;
  }
  // samplesWritten counts over all channels together, whereas count is per channel, so a caller
  // with two channels of 6 passes 12. The low two bits of the format pick the element type, and 3
  // falls into the int16 branch here. memcpy avoids alignment and aliasing trouble in the raw byte
  // area.
  for (std::size_t i = 0; i < samplesWritten; ++i) {
    if ((format & 3) == 1) {
      const auto v = static_cast<std::int32_t>(i);
      std::memcpy(event->data + offset + 4 * i, &v, 4);
    } else if ((format & 3) == 2) {
      const auto v = static_cast<float>(i);
      std::memcpy(event->data + offset + 4 * i, &v, 4);
    } else {
      const auto v = static_cast<std::int16_t>(i);
      std::memcpy(event->data + offset + 2 * i, &v, 2);
    }
  }
  event->count = 1;
  return event;
}

// Appending needs an existing chunk, so the node is given one up front.
qvData<CoreScopeWave> scopeNode() {
  qvData<CoreScopeWave> node(true);
  node.resize(1);
  return node;
}

TEST(ScopeNode, event_with_two_interleaved_int32_channels_becomes_one_wave) {
  constexpr std::uint32_t n = 6;
  auto node = scopeNode();
  // Format 5 is 4 + 1: the 4 marks interleaved channels and the 1 selects int32, which is why the
  // masked format reads 1.
  node.appendData(*scopeEvent(QV_VALUE_TYPE_SCOPE_WAVE, {1, 0, 1, 0}, 5, n, 2 * n));
  ASSERT_EQ(node.getLastDataChunk().data.size(), 1u);
  const CoreScopeWave& wave = node.getLast();
  EXPECT_EQ(wave.channelCount, 2u);
  ASSERT_EQ(wave.int32Data.size(), 2 * n);
  EXPECT_EQ(wave.int32Data[11], 11);
  EXPECT_TRUE(wave.int16Data.empty() && wave.floatData.empty());
  EXPECT_TRUE(wave.isInterleaved());
  EXPECT_EQ(wave.typeMaskedSampleFormat(), 1);
  EXPECT_EQ(wave.dTicks(), 100u);
  // The record's time stamp marks the end of the block, so the start lies six samples of 100 ticks
  // earlier: 1,000,000 - 600 = 999,400.
  EXPECT_EQ(wave.blockStartTimestamp, 1'000'000u - n * 100);
  EXPECT_EQ(wave.triggertimestamp, 999'000u);
  // The short record has no segment count or offsets, so both must read as 0 and not as bytes from
  // the sample area.
  EXPECT_EQ(wave.totalsegments, 0u);
  EXPECT_EQ(wave.channeloffset[0], 0.0);
  EXPECT_EQ(node.getLatestTimeStamp(), 1'000'000u);
  EXPECT_GE(node.getLastDataChunk().data.capacity(), 100u);
  EXPECT_EQ(node.getName(), "/dev1/scopes/0/wave");
}

TEST(ScopeNode, extended_record_carries_offsets_and_segments) {
  auto node = scopeNode();
  node.appendData(*scopeEvent(QV_VALUE_TYPE_SCOPE_WAVE_EX, {1, 0, 0, 0}, 2, 4, 4));
  const CoreScopeWave& wave = node.getLast();
  EXPECT_EQ(wave.totalsegments, 3u);
  EXPECT_EQ(wave.channeloffset[0], 0.25);
  EXPECT_EQ(wave.channeloffset[2], -1.0);
  EXPECT_EQ(wave.floatData, (CoreScopeWave::AlignedVector<float>{0.0f, 1.0f, 2.0f, 3.0f}));
  // The buffer has to start on a 16-byte boundary, which is stricter than the 4 bytes a float
  // itself requires.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wave.floatData.data()) % 16, 0u);
}

TEST(ScopeNode, unknown_sample_format_logs_both_texts_and_keeps_no_samples) {
  // Both values have the low bits 3, which name no element type; 7 also sets the interleave bit.
  // The messages quote the whole byte, not the masked one.
  for (std::uint8_t format : {3, 7}) {
    test::CapturedLog log;
    auto node = scopeNode();
    node.appendData(*scopeEvent(QV_VALUE_TYPE_SCOPE_WAVE, {1, 0, 0, 0}, format, 5, 10));
    const CoreScopeWave& wave = node.getLast();
    const std::string f = std::to_string(format);
    EXPECT_EQ(log.errors(), (std::vector<std::string>{
                                "Unknown sample format " + f + ", assuming Int16 = 0.",
                                "Unknown sampleFormat " + f + ", data was not processed."}));
    EXPECT_TRUE(wave.isEmpty());
    EXPECT_EQ(wave.waveSize(), 0u);
    // The header counts survive although nothing was stored, so samplecount alone is no valid loop
    // bound.
    EXPECT_EQ(wave.samplecount, 5u);
    EXPECT_EQ(wave.totalsamples, 5u);
  }
}

TEST(ScopeNode, oversize_count_is_cut_to_the_event_with_one_warning) {
  test::CapturedLog log;
  auto node = scopeNode();
  // Two channels of 3,000,000 int16 samples would need 12,000,000 bytes. What fits is the
  // 4,194,304-byte area less the 88-byte header, or 2,097,108 samples, and the header's count is
  // not corrected.
  node.appendData(*scopeEvent(QV_VALUE_TYPE_SCOPE_WAVE, {1, 1, 0, 0}, 0, 3'000'000, 0));
  const CoreScopeWave& wave = node.getLast();
  EXPECT_EQ(wave.int16Data.size(), (4'194'304u - 88) / 2);
  EXPECT_EQ(wave.samplecount, 3'000'000u);
  EXPECT_EQ(log.warnings(), (std::vector<std::string>{
                                "Bad sample count 6000000 in scope event, truncating to the max event size."}));
  // The channel helpers read no further than the samples there are.
  std::size_t seen = 0;
  forEachChannel(wave, [&](const auto& channel) { seen += channel.count; });
  EXPECT_LE(seen, wave.int16Data.size());
}

TEST(ScopeNode, non_scope_events_and_missing_chunks_are_refused) {
  auto node = scopeNode();
  auto demod = makeEvent(QV_VALUE_TYPE_DEMOD_SAMPLE, "/dev1/scopes/0/wave");
  demod->count = 1;
  EXPECT_EQ(messageOf<Exception>([&] { node.appendData(*demod); }),
            "Attempt to append non-scope event to scope data");
  // With no records the same event passes silently, so the count is looked at before the type.
  demod->count = 0;
  EXPECT_NO_THROW(node.appendData(*demod));
  EXPECT_TRUE(node.emptyChunks());

  // Without a chunk the node throws; it does not create one itself.
  qvData<CoreScopeWave> chunkless(true);
  auto empty = makeEvent(QV_VALUE_TYPE_SCOPE_WAVE, "/dev1/scopes/0/wave");
  EXPECT_EQ(messageOf<QVAPIException>([&] { chunkless.appendData(*empty); }),
            "Accessing last data chunk on empty data.");
}

TEST(ScopeNode, oldest_record_has_no_time_and_leaves_the_chunk_time_alone) {
  auto node = scopeNode();
  // The old record carries no time, so its wave reads 0. This earlier stamp must survive the
  // append, or the node's time would jump back.
  node.setNodeLastTimeStamp(77);
  auto event = makeEvent(QV_VALUE_TYPE_SCOPE_WAVE_OLD, "/dev1/scopes/0/wave");
  ScopeWave& record = *event->records.scopeWaveOld;
  record.dt = 1e-6;
  // Only the low part of the channel words is kept, 0x102 giving input 2 and 0x203 giving 3.
  // Likewise only bit 0 of bwlimit becomes a flag: 0xFFFF gives 1 and 0xFFFE gives 0.
  record.scopechannel = 0x102;
  record.triggerchannel = 0x203;
  record.bwlimit = 0xFFFF;
  record.samplecount = 3;
  const std::int16_t samples[] = {5, -6, 7};
  std::memcpy(event->data + sizeof(ScopeWave), samples, sizeof(samples));
  event->count = 1;
  node.appendData(*event);
  const CoreScopeWave& wave = node.getLast();
  EXPECT_EQ(wave.timestamp, 0u);
  EXPECT_EQ(node.getLatestTimeStamp(), 77u);
  EXPECT_EQ(wave.int16Data, (CoreScopeWave::AlignedVector<std::int16_t>{5, -6, 7}));
  EXPECT_EQ(wave.channelinput[0], 2);
  EXPECT_EQ(wave.triggerinput, 3);
  EXPECT_EQ(wave.flags, 1);
  EXPECT_EQ(wave.channelCount, 1u);
  // The record counts as one complete block, so the total equals its own sample count of 3.
  EXPECT_EQ(wave.blockmarker, 1);
  EXPECT_EQ(wave.totalsamples, 3u);
  EXPECT_EQ(wave.channeloffset[0], 0.0);
  // The single channel has offset 0, while the channels this record cannot describe are marked
  // NaN.
  EXPECT_TRUE(std::isnan(wave.channeloffset[1]));
  record.bwlimit = 0xFFFE;
  EXPECT_EQ(CoreScopeWave(record, true).flags, 0);
}

TEST(ScopeWave, views_look_at_the_record_and_copies_keep_looking) {
  auto event = scopeEvent(QV_VALUE_TYPE_SCOPE_WAVE, {0, 0, 0, 0}, 0, 5, 5);
  // With false the wave stores a pointer into the event and no samples, so it counts as empty and
  // the event has to outlive it.
  const CoreScopeWave view(*event->records.scopeWave, kTimeBase, false);
  EXPECT_EQ(view.channelCount, 1u) << "samples without an enabled channel count as one";
  EXPECT_TRUE(view.isEmpty());
  EXPECT_EQ(view.int16View, reinterpret_cast<const std::int16_t*>(event->data + sizeof(QVScopeWave)));
  // Copying a view copies the pointer, so the copy depends on the same event. The header-only copy
  // drops the pointer but keeps the counts.
  const CoreScopeWave copy(view);
  EXPECT_EQ(copy.int16View, view.int16View);
  const CoreScopeWave header(view, CoreScopeWave::HeaderOnly{});
  EXPECT_EQ(header.int16View, nullptr);
  EXPECT_EQ(header.samplecount, 5u);
}

TEST(ScopeWave, channel_layout_scaling_and_target_spans) {
  auto event = scopeEvent(QV_VALUE_TYPE_SCOPE_WAVE_EX, {1, 0, 1, 0}, 0, 3, 6);
  CoreScopeWave wave(*event->records.scopeWaveEx, kTimeBase, true);
  // The index counts the enabled channels before the given one, not samples. Channels 0 and 2 come
  // before 3, giving 2; only channel 0 comes before 2, giving 1.
  EXPECT_EQ(wave.getChannelStartIndex(3), 2u);
  EXPECT_EQ(wave.getChannelStartIndex(2), 1u);
  std::vector<std::vector<double>> values;
  std::vector<std::size_t> channels;
  forEachChannel(wave, [&](const auto& channel) {
    channels.push_back(channel.channel);
    std::vector<double> v;
    for (std::size_t k = 0; k < channel.count; ++k) {
      v.push_back(channel.value(k));
    }
    values.push_back(v);
  });
  EXPECT_EQ(channels, (std::vector<std::size_t>{0, 2}));
  // Channel 0: scaling 0.5, offset 0.25; channel 2: default int16 scaling, offset -1.
  EXPECT_EQ(values[0], (std::vector<double>{0.25, 0.75, 1.25}));
  // Without interleaving, channel 2 starts at 1 * 3, so its raw samples are 3, 4 and 5. Its NaN
  // scaling is replaced by 1/32768.
  EXPECT_EQ(values[1], (std::vector<double>{3 / 32768.0 - 1, 4 / 32768.0 - 1, 5 / 32768.0 - 1}));

  wave.floatData.assign(6, 0.0f);
  const auto span = getTargetSpan(wave, 2);
  EXPECT_EQ(span.data(), wave.floatData.data() + 3);
  EXPECT_EQ(span.size(), 3u);
  // With two entries left, the channel's start at index 3 is already past the end, so the span is
  // empty.
  wave.floatData.resize(2);
  EXPECT_TRUE(getTargetSpan(wave, 2).empty()) << "never beyond the buffer the caller sized";

  // Reading an unknown format throws, whereas appending such an event only logs.
  wave.sampleformat = 3;
  EXPECT_EQ(messageOf<Exception>([&] { forEachChannel(wave, [](const auto&) {}); }),
            "Unknown scope sample format.");
}

TEST(ScopeWave, queries_and_their_degenerate_divisions) {
  CoreScopeWave wave(kTimeBase);
  wave.dt = 10 * kTimeBase;
  wave.samplecount = 50;
  wave.blockStartTimestamp = 1000;
  EXPECT_EQ(wave.firstSampleIndex(500), 0u);
  // (1105 - 1000) / 10 ticks is 10.5, rounded down to sample 10. Times before the block give 0,
  // and times after it stop at samplecount, 50, which is one past the last sample.
  EXPECT_EQ(wave.firstSampleIndex(1105), 10u);
  EXPECT_EQ(wave.firstSampleIndex(1'000'000), 50u);
  wave.dt = 0.0;
  EXPECT_EQ(wave.firstSampleIndex(1105), 0u) << "no tick interval";
  // NaN and negative intervals must become 0 ticks explicitly, since converting such a double to
  // an unsigned integer is undefined.
  wave.dt = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(wave.dTicks(), 0u);
  wave.dt = -1.0;
  EXPECT_EQ(wave.dTicks(), 0u);
  wave.totalsamples = 90;
  wave.totalsegments = 0;
  EXPECT_EQ(wave.numSamplesPerSegment(), 90u) << "zero segments count as one";
  wave.totalsegments = 4;
  // 90 samples over 4 segments is 22.5; the fraction is dropped.
  EXPECT_EQ(wave.numSamplesPerSegment(), 22u);
  // The value 2 marks an FFT and 4 makes it complex, but only together with 2: 6 is a complex FFT,
  // 4 alone is none, and 2 is a real one.
  wave.channelmath = {6, 4, 2, 0};
  EXPECT_TRUE(wave.isComplexFft(0) && !wave.isRealFft(0));
  EXPECT_FALSE(wave.isComplexFft(1) || wave.isRealFft(1));
  EXPECT_TRUE(wave.isRealFft(2) && wave.isFft(2));

  wave.triggerinput = 3;
  wave.flags = 8;
  // This is not a full reset: the trigger input and the -1.0 left in dt stay, while flags and the
  // sample count are cleared.
  wave.zeroInit();
  EXPECT_EQ(wave.triggerinput, 3);
  EXPECT_EQ(wave.dt, -1.0) << "kept";
  EXPECT_EQ(wave.flags, 0);
  EXPECT_EQ(wave.samplecount, 0u);
}

TEST(ScopeWave, reset_copies_the_header_and_keeps_buffer_capacity) {
  auto event = scopeEvent(QV_VALUE_TYPE_SCOPE_WAVE, {1, 0, 0, 0}, 1, 8, 8);
  const CoreScopeWave source(*event->records.scopeWave, kTimeBase, true);
  CoreScopeWave target(source);
  const auto capacity = target.int32Data.capacity();
  // Only the header is taken from the source; its eight samples are not copied. The kept capacity
  // lets the next fill avoid an allocation, and sizeInBytes counts that capacity even though the
  // buffer is empty.
  target.reset(source);
  EXPECT_TRUE(target.int32Data.empty());
  EXPECT_EQ(target.int32Data.capacity(), capacity);
  EXPECT_EQ(target.timestamp, source.timestamp);
  EXPECT_EQ(target.sizeInBytes(), sizeof(CoreScopeWave) + capacity * sizeof(std::int32_t));
}

TEST(ScopeNode, update_time_stamp_moves_the_three_wave_stamps_but_not_the_header) {
  auto node = scopeNode();
  node.appendData(*scopeEvent(QV_VALUE_TYPE_SCOPE_WAVE, {1, 0, 0, 0}, 0, 2, 2));
  // A known value shows that the header is left alone. Sweeper nodes behave differently: there the
  // header's changedtimestamp follows the update.
  node.getLastChunkHeader()->changedtimestamp = 5;
  node.updateTimeStamp(40);
  const CoreScopeWave& wave = node.getLast();
  EXPECT_EQ(wave.timestamp, 40u);
  EXPECT_EQ(wave.blockStartTimestamp, 40u);
  EXPECT_EQ(wave.triggertimestamp, 40u);
  EXPECT_EQ(node.getLatestTimeStamp(), 40u);
  EXPECT_EQ(node.getLastChunkHeader()->changedtimestamp, 5u);
}

}  // namespace
}  // namespace vornak
