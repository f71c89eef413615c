// Module results reach C callers as event blocks: the block frame, its reuse and growth, and
// each node kind's records, read at their byte offsets rather than through the C structs.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qvInterface/qvCore/nodes/QvNodeNone.hpp"
#include "qvInterface/qvCore/waves/CoreWaveNode.hpp"
#include "support/log_records.hpp"
#include "tree_module.hpp"

namespace vornak::test {
namespace {

using ModuleEvents = TreeModuleHandle;

// The fixed part of a block, with 8-byte pointers: allocated size at 0, header pointer at 8, value
// type at 16, count at 20, path at 24 with 256 bytes, and the pointer to the records at 280. That
// ends at 288, where the chunk header starts.
constexpr std::size_t headerAt = 288;
// The chunk header takes 184 bytes, and 288 + 184 = 472 is where the records start.
constexpr std::size_t valuesAt = 472;

// Each field follows its own formula in i, so a swapped field or a wrong stride shows up. The
// expected values come from calling this again with the same i: for i = 2 the time stamp is 1002,
// x is 1.0, y is -0.5 and dio is 0xA2.
CoreDemodSample demodSample(int i) {
  CoreDemodSample s;
  s.timestamp = 1000 + i;
  s.x = 0.5 * i;
  s.y = -0.25 * i;
  s.frequency = 1e5 + i;
  s.phase = 0.125 * i;
  s.dio = 0xA0 + i;
  s.trigger = 0x10 + i;
  s.auxin0 = 2.0 * i;
  s.auxin1 = 3.0 * i;
  return s;
}

TEST_F(ModuleEvents, demodulator_samples_fill_a_block_behind_the_head_and_chunk_header) {
  std::vector<CoreDemodSample> samples;
  for (int i = 0; i < 10; ++i) {
    samples.push_back(demodSample(i));
  }
  auto node = nodeOf<CoreDemodSample>(true, {samples});
  auto header = std::make_shared<ChunkHeader>();
  // Longer than the 32-byte name field of the header, so the block must hold a shortened name.
  header->name = std::string(40, 'n');
  header->gridcols = 10;
  header->flags = 0x19;
  header->nenbw = 1.5;
  node->back()->header = header;
  add("/dev8/demods/0/sample", node);

  // Selecting makes the node current for the chunk calls that follow, and returns the value type
  // and the number of chunks listed for it.
  EXPECT_EQ(select("/dev8/demods/0/sample"), std::make_pair(QV_VALUE_TYPE_DEMOD_SAMPLE, uint64_t{1}));
  ASSERT_EQ(chunk(0), QV_INFO_SUCCESS);
  ASSERT_NE(event, nullptr);
  // 472 + 10 * 64 = 1112 bytes need the next power of two above 1024.
  EXPECT_EQ(at<uint64_t>(0), 2048u);
  // The pointers at 8 and 280 lead into the block itself, so header and records live and end with
  // it.
  EXPECT_EQ(at<const char*>(8), reinterpret_cast<const char*>(event) + headerAt);
  EXPECT_EQ(at<uint32_t>(16), 3u);
  EXPECT_EQ(at<uint32_t>(20), 10u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(event) + 24), "/dev8/demods/0/sample");
  EXPECT_EQ(at<const char*>(280), reinterpret_cast<const char*>(event) + valuesAt);
  EXPECT_EQ(at<uint32_t>(headerAt + 24), 0x19u);
  EXPECT_EQ(at<uint32_t>(headerAt + 104), 10u);
  // Of the 40 characters 31 are kept, and the last byte of the field is the terminator.
  EXPECT_EQ(textAt(headerAt + 56, 32), std::string(31, 'n') + '\0');
  EXPECT_EQ(at<double>(headerAt + 176), 1.5);
  for (int i = 0; i < 10; ++i) {
    // Records are 64 bytes apart: the last one starts at 472 + 576 = 1048 and ends at 1112.
    const std::size_t r = valuesAt + 64 * i;
    const CoreDemodSample s = demodSample(i);
    EXPECT_EQ(at<uint64_t>(r), s.timestamp);
    EXPECT_EQ(at<double>(r + 8), s.x);
    EXPECT_EQ(at<double>(r + 16), s.y);
    EXPECT_EQ(at<double>(r + 24), s.frequency);
    EXPECT_EQ(at<double>(r + 32), s.phase);
    EXPECT_EQ(at<uint32_t>(r + 40), s.dio);
    EXPECT_EQ(at<uint32_t>(r + 44), s.trigger);
    EXPECT_EQ(at<double>(r + 48), s.auxin0);
    EXPECT_EQ(at<double>(r + 56), s.auxin1);
  }
}

TEST_F(ModuleEvents, one_block_is_reused_while_it_fits_and_replaced_when_it_does_not) {
  std::vector<CoreDouble> three(3), sixty(60), hundred(100);
  for (std::size_t i = 0; i < hundred.size(); ++i) {
    hundred[i].value = 0.5 * i;
  }
  // With false the doubles carry no time stamps, so a record is the bare 8-byte value.
  add("/older", nodeOf<CoreDouble>(false, {three, sixty, hundred}));
  EXPECT_EQ(select("/older"), std::make_pair(QV_VALUE_TYPE_DOUBLE_DATA, uint64_t{3}));

  ASSERT_EQ(chunk(0), QV_INFO_SUCCESS);
  QVModuleEvent* const first = event;
  // The three values need only 472 + 24 = 496 bytes, yet the block has 1024, although 512 would
  // have held them.
  EXPECT_EQ(at<uint64_t>(0), 1024u);
  EXPECT_EQ(event->count, 3u);
  ASSERT_EQ(chunk(1), QV_INFO_SUCCESS);  // 472 + 480 = 952 bytes
  EXPECT_EQ(event, first);
  EXPECT_EQ(event->count, 60u);
  ASSERT_EQ(chunk(2), QV_INFO_SUCCESS);  // 472 + 800 = 1272 bytes
  // The 1272 bytes do not fit into 1024, so the caller's pointer is changed to a new block. A
  // caller must therefore not keep a copy of the old pointer across calls.
  EXPECT_NE(event, first);
  EXPECT_EQ(at<uint64_t>(0), 2048u);
  EXPECT_EQ(event->valueType, QV_VALUE_TYPE_DOUBLE_DATA);
  EXPECT_EQ(event->count, 100u);
  // The last of the 100 records, 0.5 * 99, shows that the data was copied to its end.
  EXPECT_EQ(at<double>(valuesAt + 8 * 99), 49.5);
  // The replaced block went back to the module, the new one is its.
  EXPECT_EQ(qvAPIModEventDeallocate(handle, module, first), QV_ERROR_GENERAL);
  EXPECT_EQ(qvAPIModEventDeallocate(handle, module, event), QV_INFO_SUCCESS);
}

TEST_F(ModuleEvents, texts_carry_their_length_and_bytes_in_both_forms) {
  auto older = nodeOf<CoreString>(false, {{CoreString{}}});
  older->getLastDataChunk().data[0].value = "abc";
  add("/older", older);
  auto stamped = nodeOf<CoreString>(true, {{CoreString{}}});
  stamped->getLastDataChunk().data[0].timestamp = 77;
  // The length is given explicitly, because a string made from the literal alone would end at the
  // embedded NUL. It shows that the record's length field, not a terminator, bounds the text.
  stamped->getLastDataChunk().data[0].value = std::string("a\0b", 3);
  add("/stamped", stamped);
  auto plain = nodeOf<std::string>(true, {{std::string("xyz")}});
  // A plain std::string has no time stamp of its own, so its record takes this one from the chunk.
  plain->getLastDataChunk().continuousTime.lastTimestamp = 99;
  add("/plain", plain);

  EXPECT_EQ(select("/older"), std::make_pair(QV_VALUE_TYPE_BYTE_ARRAY, uint64_t{1}));
  ASSERT_EQ(chunk(0), QV_INFO_SUCCESS);
  EXPECT_EQ(event->valueType, 7u);
  // Counts texts, not bytes: the three characters are one record.
  EXPECT_EQ(event->count, 1u);
  // Without a time stamp the record is a 4-byte length followed by the bytes. With one, the stamp
  // takes the first 8 bytes, the length moves to 8 and the text to 12.
  EXPECT_EQ(at<uint32_t>(valuesAt), 3u);
  EXPECT_EQ(textAt(valuesAt + 4, 3), "abc");

  EXPECT_EQ(select("/stamped"), std::make_pair(QV_VALUE_TYPE_BYTE_ARRAY_TS, uint64_t{1}));
  ASSERT_EQ(chunk(0), QV_INFO_SUCCESS);
  EXPECT_EQ(event->valueType, 38u);
  EXPECT_EQ(at<uint64_t>(valuesAt), 77u);
  EXPECT_EQ(at<uint32_t>(valuesAt + 8), 3u);
  EXPECT_EQ(textAt(valuesAt + 12, 3), std::string("a\0b", 3));

  EXPECT_EQ(select("/plain"), std::make_pair(QV_VALUE_TYPE_BYTE_ARRAY_TS, uint64_t{1}));
  ASSERT_EQ(chunk(0), QV_INFO_SUCCESS);
  EXPECT_EQ(at<uint64_t>(valuesAt), 99u);
  EXPECT_EQ(textAt(valuesAt + 12, 3), "xyz");
}

TEST_F(ModuleEvents, tree_change_names_are_cut_to_31_characters_and_a_nul) {
  CoreTreeChange change;
  change.timestamp = 5;
  change.action = 2;
  change.name = std::string(40, 'c');
  add("/stamped", nodeOf<CoreTreeChange>(true, {{change, change}}));
  add("/older", nodeOf<CoreTreeChange>(false, {{change}}));

  select("/stamped");
  ASSERT_EQ(chunk(0), QV_INFO_SUCCESS);
  EXPECT_EQ(event->valueType, 48u);
  EXPECT_EQ(event->count, 2u);
  // Time stamp, action and name take 8 + 4 + 32 = 44 bytes, and the second record starts at 48, so
  // that its time stamp stays aligned to 8 bytes.
  for (std::size_t r : {valuesAt, valuesAt + 48}) {
    EXPECT_EQ(at<uint64_t>(r), 5u);
    EXPECT_EQ(at<uint32_t>(r + 8), 2u);
    EXPECT_EQ(textAt(r + 12, 32), std::string(31, 'c') + '\0');
  }
  select("/older");
  ASSERT_EQ(chunk(0), QV_INFO_SUCCESS);
  EXPECT_EQ(event->valueType, 16u);
  // Without the time stamp the action moves to the start of the record and the name follows at 4.
  EXPECT_EQ(at<uint32_t>(valuesAt), 2u);
  EXPECT_EQ(textAt(valuesAt + 4, 32), std::string(31, 'c') + '\0');
}

// Kinds with fixed records: value type, record stride and one field that tells them apart.
TEST_F(ModuleEvents, every_sample_kind_converts_into_its_records) {
  CoreInteger integer;
  integer.timestamp = 3;
  integer.value = -7;
  CoreDouble number;
  number.timestamp = 4;
  number.value = 2.5;
  CoreComplex complex;
  complex.timestamp = 6;
  complex.real = 1.0;
  complex.imag = -2.0;
  CoreAuxInSample auxin;
  auxin.ch1 = 8.5;
  CoreDioSample dio;
  dio.dio = 0xF0F0;
  CoreImpedanceSample impedance;
  impedance.bias = 9.25;
  impedance.flags = 0x33;
  CoreCounterSample counter;
  counter.counter = -12;
  counter.trigger = 7;
  CoreTriggerSample trigger;
  trigger.sampletick = 123;
  trigger.sequenceindex = 17;
  CoreAsyncReply reply;
  reply.command = 4;
  reply.resultcode = 0x18010;  // only the low 16 bits fit the record
  reply.tag = 99;
  add("/a_int_ts", nodeOf<CoreInteger>(true, {{integer, integer}}));
  add("/b_int", nodeOf<CoreInteger>(false, {{integer}}));
  add("/c_double_ts", nodeOf<CoreDouble>(true, {{number}}));
  add("/d_complex", nodeOf<CoreComplex>(true, {{complex}}));
  add("/e_auxin", nodeOf<CoreAuxInSample>(true, {{auxin, auxin}}));
  add("/f_dio", nodeOf<CoreDioSample>(true, {{dio}}));
  add("/g_impedance", nodeOf<CoreImpedanceSample>(true, {{impedance}}));
  add("/h_counter", nodeOf<CoreCounterSample>(true, {{counter}}));
  add("/i_trigger", nodeOf<CoreTriggerSample>(true, {{trigger}}));
  add("/j_reply", nodeOf<CoreAsyncReply>(true, {{reply}}));

  struct Case {
    const char* path;
    uint32_t type;
    uint32_t count;
    // Runs after the chunk was converted, so it reads the block that belongs to its own case.
    std::function<void()> check;
  };
  // Where a node has two samples, the check reads the second record, which pins the stride as
  // well: 16 bytes for an integer with a time stamp, 24 for an auxin sample. The offsets are
  // written as stride plus field.
  const std::vector<Case> cases{
      {"/a_int_ts", 33, 2, [&] { EXPECT_EQ(at<int64_t>(valuesAt + 16 + 8), -7); }},
      {"/b_int", 2, 1, [&] { EXPECT_EQ(at<int64_t>(valuesAt), -7); }},
      {"/c_double_ts", 32, 1,
       [&] {
         EXPECT_EQ(at<uint64_t>(valuesAt), 4u);
         EXPECT_EQ(at<double>(valuesAt + 8), 2.5);
       }},
      {"/d_complex", 34, 1, [&] { EXPECT_EQ(at<double>(valuesAt + 16), -2.0); }},
      {"/e_auxin", 5, 2, [&] { EXPECT_EQ(at<double>(valuesAt + 24 + 16), 8.5); }},
      {"/f_dio", 6, 1,
       [&] {
         EXPECT_EQ(at<uint32_t>(valuesAt + 8), 0xF0F0u);
         // The four bytes behind the value must be zero, not what an earlier conversion left in
         // the reused block.
         EXPECT_EQ(at<uint32_t>(valuesAt + 12), 0u);
       }},
      {"/g_impedance", 68, 1,
       [&] {
         EXPECT_EQ(at<uint32_t>(valuesAt + 40), 0x33u);
         EXPECT_EQ(at<double>(valuesAt + 72), 9.25);
       }},
      {"/h_counter", 46, 1,
       [&] {
         EXPECT_EQ(at<int32_t>(valuesAt + 8), -12);
         EXPECT_EQ(at<uint32_t>(valuesAt + 12), 7u);
       }},
      {"/i_trigger", 47, 1,
       [&] {
         EXPECT_EQ(at<uint64_t>(valuesAt + 8), 123u);
         EXPECT_EQ(at<uint32_t>(valuesAt + 32), 17u);
       }},
      {"/j_reply", 50, 1,
       [&] {
         EXPECT_EQ(at<uint16_t>(valuesAt + 16), 4u);
         EXPECT_EQ(at<uint16_t>(valuesAt + 18), 0x8010u);
         EXPECT_EQ(at<uint32_t>(valuesAt + 20), 99u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Has to come first, since chunk(0) converts whichever node was selected last.
    EXPECT_EQ(select(c.path).first, static_cast<QVValueType_enum>(c.type));
    ASSERT_EQ(chunk(0), QV_INFO_SUCCESS);
    EXPECT_EQ(event->valueType, c.type);
    EXPECT_EQ(event->count, c.count);
    EXPECT_STREQ(event->path, c.path);
    c.check();
  }
}

TEST_F(ModuleEvents, an_empty_chunk_gives_an_event_without_records) {
  add("/empty", nodeOf<CoreDemodSample>(true, {{}}));
  select("/empty");
  ASSERT_EQ(chunk(0), QV_INFO_SUCCESS);
  EXPECT_EQ(event->valueType, 3u);
  // The chunk itself exists, so the call succeeds and the type is set; only the count tells that
  // there is nothing to read.
  EXPECT_EQ(event->count, 0u);
  EXPECT_EQ(at<uint64_t>(0), 1024u);
}

TEST_F(ModuleEvents, paths_of_256_characters_or_more_end_in_a_nul) {
  // 300 characters with the slash, more than the event's path field can take but less than the 512
  // bytes given to the listing.
  const std::string longPath = "/" + std::string(299, 'p');
  add(longPath, nodeOf<CoreDouble>(true, {{CoreDouble{}}}));
  EXPECT_EQ(qvAPIModRead(handle, module, ""), QV_INFO_SUCCESS);
  char found[512];
  QVValueType_enum type;
  uint64_t chunks = 0;
  // Stops on the wanted node, which leaves it current for the chunk call below.
  while (qvAPIModNextNode(handle, module, found, sizeof found, &type, &chunks) == QV_INFO_SUCCESS &&
         found != longPath) {
  }
  ASSERT_EQ(found, longPath);
  ASSERT_EQ(chunk(0), QV_INFO_SUCCESS);
  // The field runs from 24 to 280, so 255 characters and a terminator fit. The listing returned
  // the path in full, so only the event shortens it.
  EXPECT_EQ(std::string(event->path), longPath.substr(0, 255));
}

TEST_F(ModuleEvents, a_chunk_index_beyond_the_node_is_refused_before_the_event_is_touched) {
  add("/two", nodeOf<CoreDouble>(true, {{CoreDouble{}}, {CoreDouble{}}}));
  select("/two");
  ASSERT_EQ(chunk(1), QV_INFO_SUCCESS);
  QVModuleEvent* const before = event;
  // A marker that would be overwritten if one of the refused calls below wrote to the event.
  event->count = 1234;
  EXPECT_EQ(chunk(2), QV_ERROR_INVALID_ARGUMENT);
  // Adding one to this index would wrap to 0, so a bounds check written as index + 1 would let it
  // pass.
  EXPECT_EQ(chunk(std::numeric_limits<uint64_t>::max()), QV_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(event, before);
  EXPECT_EQ(event->count, 1234u);
}

// ---- Waves ------------------------------------------------------------------------------------

CoreScopeWave scopeWave(std::uint8_t format) {
  // The sample data is left empty. A test fills the vector that matches the format: int16Data for
  // 0, int32Data for 1 and floatData for 6.
  CoreScopeWave wave;
  wave.timestamp = 111;
  wave.triggertimestamp = 99;
  wave.dt = 1e-9;
  // Channels 0 and 2 are on, so three samples per channel make six values in all.
  wave.channelenable = {1, 0, 1, 0};
  wave.channelinput = {3, 0, 4, 0};
  wave.channelscaling = {0.5f, 1.0f, 0.25f, 1.0f};
  wave.channeloffset = {1.0, 2.0, 3.0, 4.0};
  wave.sequencenumber = 7;
  wave.totalsamples = 3;
  wave.samplecount = 3;
  wave.totalsegments = 2;
  wave.sampleformat = format;
  wave.flags = 0x8;
  return wave;
}

TEST_F(ModuleEvents, a_scope_node_without_time_stamps_is_listed_as_type_4_and_read_as_type_36) {
  CoreScopeWave wave = scopeWave(0);
  wave.int16Data.assign({1, -2, 3, -4, 5, -6});
  add("/scope", nodeOf<CoreScopeWave>(false, {{wave}}));

  EXPECT_EQ(select("/scope"), std::make_pair(QV_VALUE_TYPE_SCOPE_WAVE_OLD, uint64_t{1}));
  ASSERT_EQ(chunk(0), QV_INFO_SUCCESS);
  EXPECT_EQ(event->valueType, 36u);
  // Counts waves, not samples; the number of samples is inside the record.
  EXPECT_EQ(event->count, 1u);
  EXPECT_EQ(at<uint64_t>(valuesAt), 111u);
  EXPECT_EQ(at<uint64_t>(valuesAt + 8), 99u);
  EXPECT_EQ(at<double>(valuesAt + 16), 1e-9);
  // The channel arrays are indexed by channel, whether it is enabled or not: enable bytes at 24,
  // input bytes at 28, float scalings at 44 and double offsets at 88. The checks read channel 2,
  // and channel 3 for the offset.
  EXPECT_EQ(at<uint8_t>(valuesAt + 24 + 2), 1u);
  EXPECT_EQ(at<uint8_t>(valuesAt + 28 + 2), 4u);
  EXPECT_EQ(at<float>(valuesAt + 44 + 8), 0.25f);
  EXPECT_EQ(at<uint32_t>(valuesAt + 60), 7u);
  EXPECT_EQ(at<uint64_t>(valuesAt + 72), 3u);
  EXPECT_EQ(at<uint8_t>(valuesAt + 82), 0x8u);
  EXPECT_EQ(at<uint32_t>(valuesAt + 84), 3u);
  EXPECT_EQ(at<double>(valuesAt + 88 + 24), 4.0);
  EXPECT_EQ(at<uint32_t>(valuesAt + 120), 2u);
  for (int i = 0; i < 6; ++i) {
    // The samples start 376 bytes into the record. The expected value alternates in sign: i = 2
    // gives 3 and i = 3 gives -4.
    EXPECT_EQ(at<int16_t>(valuesAt + 376 + 2 * i), (i % 2 ? -1 : 1) * (i + 1));
  }
}

TEST_F(ModuleEvents, scope_waves_beyond_their_room_or_of_unknown_format_are_refused) {
  CoreScopeWave tooLarge = scopeWave(1);
  tooLarge.int32Data.assign(7, 1);  // 28 bytes where 4 * 2 channels * 3 samples = 24 are reserved
  CoreScopeWave unknown = scopeWave(3);
  CoreScopeWave floats = scopeWave(6);
  floats.floatData.assign(6, 0.75f);
  add("/a_large", nodeOf<CoreScopeWave>(true, {{tooLarge}}));
  add("/b_unknown", nodeOf<CoreScopeWave>(true, {{unknown}}));
  add("/c_floats", nodeOf<CoreScopeWave>(true, {{floats}}));

  for (const char* path : {"/a_large", "/b_unknown"}) {
    select(path);
    EXPECT_EQ(chunk(0), QV_ERROR_COMMAND) << path;
    // The pointer is still null from the start of the test, so a refused wave leaves no
    // half-filled block behind.
    EXPECT_EQ(event, nullptr) << path;
  }
  select("/c_floats");
  ASSERT_EQ(chunk(0), QV_INFO_SUCCESS);
  // The last of the six floats, 20 bytes behind the start of the samples.
  EXPECT_EQ(at<float>(valuesAt + 376 + 4 * 5), 0.75f);
}

TEST_F(ModuleEvents, a_pwa_wave_carries_its_bins) {
  CorePwaWave wave;
  wave.timestamp = 8;
  wave.frequency = 50.0;
  wave.harmonic = 3;
  wave.commensurable = 1;
  // Only the second bin is filled, so the checks below must reach past the first one. That pins
  // both the 48 bytes in front of the bins and the 32 bytes each bin takes.
  wave.bins.resize(2);
  wave.bins[1].binphase = 0.5;
  wave.bins[1].y = 2.0;
  wave.bins[1].countbin = 12;
  add("/pwa", nodeOf<CorePwaWave>(true, {{wave}}));
  select("/pwa");
  ASSERT_EQ(chunk(0), QV_INFO_SUCCESS);
  EXPECT_EQ(event->valueType, 8u);
  EXPECT_EQ(at<uint32_t>(valuesAt + 24), 3u);
  // The number of bins, which a reader needs because the event's own count is for waves.
  EXPECT_EQ(at<uint32_t>(valuesAt + 28), 2u);
  EXPECT_EQ(at<double>(valuesAt + 32), 50.0);
  EXPECT_EQ(at<uint8_t>(valuesAt + 43), 1u);
  EXPECT_EQ(at<double>(valuesAt + 48 + 32), 0.5);
  EXPECT_EQ(at<double>(valuesAt + 48 + 32 + 16), 2.0);
  EXPECT_EQ(at<uint32_t>(valuesAt + 48 + 32 + 24), 12u);
}

TEST_F(ModuleEvents, a_demodulator_sweep_gives_its_points_with_the_triples_in_order) {
  // Five points. The last three arguments come back as bytes 16, 18 and 19 of the record, while
  // byte 17 holds the format, which is 1 for DEMOD.
  CoreSweeperWave wave(CoreSweeperWave::DEMOD, 5, 1, 2, 3);
  wave.updateTimestamp(42);
  std::vector<double> grid{10, 20, 30, 40, 50};
  wave.insertData("grid", grid);
  wave.insertData("xpwr", std::vector<double>{1, 2, 3, 4, 5});
  wave.insertData("auxin1pwr", std::vector<double>{6, 7, 8, 9, 10});
  wave.insertData("frequency", std::vector<double>{-1, -2, -3, -4, -5});
  wave.insertData("count", std::vector<uint64_t>{11, 12, 13, 14, 15});
  wave.insertData("nexttimestamp", std::vector<uint64_t>{21, 22, 23, 24, 25});
  add("/sweep", nodeOf<CoreSweeperWave>(true, {{wave}}));

  EXPECT_EQ(select("/sweep").first, static_cast<QVValueType_enum>(64));
  ASSERT_EQ(chunk(0), QV_INFO_SUCCESS);
  EXPECT_EQ(event->valueType, 64u);
  EXPECT_EQ(event->count, 1u);
  EXPECT_EQ(at<uint64_t>(0), 2048u);  // 472 + 32 + 5 * 232 = 1664
  EXPECT_EQ(at<uint64_t>(valuesAt), 42u);
  EXPECT_EQ(at<uint64_t>(valuesAt + 8), 5u);
  EXPECT_EQ(at<uint8_t>(valuesAt + 16), 1u);
  EXPECT_EQ(at<uint8_t>(valuesAt + 17), 1u);
  EXPECT_EQ(at<uint8_t>(valuesAt + 18), 2u);
  EXPECT_EQ(at<uint8_t>(valuesAt + 19), 3u);
  for (int i = 0; i < 5; ++i) {
    // The wave starts with 32 bytes of its own, and each point takes 232: the last one starts at
    // 32 + 4 * 232 = 960 behind the start of the records.
    const std::size_t r = valuesAt + 32 + 232 * i;
    EXPECT_EQ(at<double>(r), grid[i]);
    EXPECT_EQ(at<uint64_t>(r + 16), 11u + i);
    EXPECT_EQ(at<uint64_t>(r + 56), 21u + i);
    // The triple of x covers 64 to 88 with xpwr as its third entry, and the triple of y begins
    // right behind it.
    EXPECT_EQ(at<double>(r + 64 + 16), 1.0 + i);     // xpwr
    EXPECT_EQ(at<double>(r + 160), -1.0 - i);        // frequency
    EXPECT_EQ(at<double>(r + 224), 6.0 + i);         // auxin1pwr, the record's last entry
    EXPECT_TRUE(std::isnan(at<double>(r + 88)));     // y: NaN as the wave made it
  }
}

TEST_F(ModuleEvents, signals_a_sweep_lacks_read_as_nan_and_zero) {
  // Has to exist before the conversion, whose message is counted at the end.
  LogRecords logs;
  CoreSweeperWave wave;  // format 0 without any signal
  wave.resize(2);
  wave.insertData("grid", std::vector<double>{1.0, 2.0});
  wave.insertData("value", std::vector<double>{5.0});  // shorter than the wave
  add("/sweep", nodeOf<CoreSweeperWave>(true, {{wave}}));
  select("/sweep");
  ASSERT_EQ(chunk(0), QV_INFO_SUCCESS);
  EXPECT_EQ(at<uint8_t>(valuesAt + 17), 0u);
  // Points of format 0 take 48 bytes, so this is the second of the two.
  const std::size_t second = valuesAt + 32 + 48;
  EXPECT_EQ(at<double>(second), 2.0);
  EXPECT_TRUE(std::isnan(at<double>(second + 8)));  // bandwidth
  EXPECT_EQ(at<uint64_t>(second + 16), 0u);         // count
  // The signal has one element for two points. The first point reads 5.0, and the second must read
  // NaN, not memory behind the vector.
  EXPECT_TRUE(std::isnan(at<double>(second + 24)));  // value beyond its end
  EXPECT_EQ(at<double>(valuesAt + 32 + 24), 5.0);
  // Reported once for the wave, not once for each of its two points.
  EXPECT_EQ(logs.count(logging::Severity::error, "Signal 'stddev' not found."), 1u);
}

TEST_F(ModuleEvents, an_impedance_sweep_puts_its_flags_after_the_triples) {
  CoreSweeperWave wave(CoreSweeperWave::IMPEDANCE, 2, 0, 0, 0);
  // The first value is wider than the 32-bit field of the record, so only its low half, 5,
  // arrives.
  wave.insertData("flags", std::vector<uint64_t>{0x1'0000'0005ull, 6});
  wave.insertData("biaspwr", std::vector<double>{3.5, 4.5});
  add("/sweep", nodeOf<CoreSweeperWave>(true, {{wave}}));
  select("/sweep");
  ASSERT_EQ(chunk(0), QV_INFO_SUCCESS);
  EXPECT_EQ(at<uint8_t>(valuesAt + 17), 2u);
  // The entry takes 272 to 280, and the flags follow at 280. A point is 288 bytes long, which
  // keeps the doubles of the next one aligned.
  EXPECT_EQ(at<double>(valuesAt + 32 + 272), 3.5);
  EXPECT_EQ(at<uint32_t>(valuesAt + 32 + 280), 5u);
  EXPECT_EQ(at<uint32_t>(valuesAt + 32 + 288 + 280), 6u);
}

TEST_F(ModuleEvents, sweeps_of_other_formats_are_refused_before_the_event_is_touched) {
  add("/a_wqt", nodeOf<CoreSweeperWave>(true, {{CoreSweeperWave(CoreSweeperWave::WQT_DEMOD, 2, 0, 0, 0)}}));
  add("/b_basic", nodeOf<CoreSweeperWave>(true, {{CoreSweeperWave(CoreSweeperWave::BASIC_DEMOD, 2, 0, 0, 0)}}));
  select("/a_wqt");
  EXPECT_EQ(chunk(0), QV_ERROR_GENERAL);
  EXPECT_EQ(lastError(), "Unsupported conversion of WQT demodulator data.");
  // The format is checked before a block is made, so the caller has nothing to free after this
  // failure.
  EXPECT_EQ(event, nullptr);
  select("/b_basic");
  EXPECT_EQ(chunk(0), QV_ERROR_GENERAL);
  EXPECT_EQ(event, nullptr);
}

TEST_F(ModuleEvents, spectrum_and_advisor_waves_give_their_point_records) {
  CoreSpectrumWave spectrum(CoreSpectrumWave::SPECTRUM_DEMOD, 3);
  spectrum.timestamp = 9;
  spectrum.window = 4;
  spectrum.overlap = 0.5;
  // The signal is assigned through the returned reference, with one value for each of the three
  // points.
  spectrum.doubleSignal("r") = {7, 8, 9};
  spectrum.doubleSignal("grid") = {1, 2, 3};
  CoreAdvisorWave advisor(1, 0, {1, 2}, {3, 4}, {5, 6});
  add("/spectrum", nodeOf<CoreSpectrumWave>(true, {{spectrum}}));
  add("/advisor", nodeOf<CoreAdvisorWave>(true, {{advisor}}));

  EXPECT_EQ(select("/spectrum").first, static_cast<QVValueType_enum>(65));
  ASSERT_EQ(chunk(0), QV_INFO_SUCCESS);
  EXPECT_EQ(event->valueType, 65u);
  EXPECT_EQ(at<uint64_t>(valuesAt + 8), 3u);
  EXPECT_EQ(at<uint8_t>(valuesAt + 19), 4u);
  EXPECT_EQ(at<double>(valuesAt + 80), 0.5);
  // A spectrum has 88 bytes in front of its points and 40 bytes per point. The third point starts
  // at 88 + 80 = 168, with grid first and r at 32.
  EXPECT_EQ(at<double>(valuesAt + 88 + 40 * 2), 3.0);
  EXPECT_EQ(at<double>(valuesAt + 88 + 40 * 2 + 32), 9.0);

  EXPECT_EQ(select("/advisor").first, static_cast<QVValueType_enum>(66));
  ASSERT_EQ(chunk(0), QV_INFO_SUCCESS);
  EXPECT_EQ(event->valueType, 66u);
  EXPECT_EQ(at<uint64_t>(valuesAt + 8), 2u);
  EXPECT_EQ(at<uint8_t>(valuesAt + 17), 1u);
  // The three vectors become the columns of 24-byte points, so the second point reads 2, 4, 6, the
  // second element of each vector.
  EXPECT_EQ(at<double>(valuesAt + 32 + 24), 2.0);
  EXPECT_EQ(at<double>(valuesAt + 32 + 24 + 8), 4.0);
  EXPECT_EQ(at<double>(valuesAt + 32 + 24 + 16), 6.0);
}

TEST_F(ModuleEvents, a_wave_chunk_must_hold_exactly_one_wave) {
  add("/two", nodeOf<CoreAdvisorWave>(true, {{CoreAdvisorWave(), CoreAdvisorWave()}}));
  // The same rule holds for texts: a chunk without its one text is an error, whereas an empty
  // chunk of demodulator samples gives an event with count 0.
  add("/none", nodeOf<CoreString>(true, {{}}));
  for (const char* path : {"/two", "/none"}) {
    select(path);
    EXPECT_EQ(chunk(0), QV_ERROR_COMMAND) << path;
  }
}

// ---- Vectors, null nodes and ownership ---------------------------------------------------------

TEST_F(ModuleEvents, vector_nodes_give_no_event) {
  add("/vector", nodeOf<CoreVectorData>(true, {{CoreVectorData()}}));
  add("/number", nodeOf<CoreDouble>(true, {{CoreDouble{}}}));

  EXPECT_EQ(select("/vector"), std::make_pair(QV_VALUE_TYPE_VECTOR_DATA, uint64_t{1}));
  // Success does not mean that there is an event, so a caller has to test the pointer as well as
  // the code.
  EXPECT_EQ(chunk(0), QV_INFO_SUCCESS);
  EXPECT_EQ(event, nullptr);

  // An event of the module is kept, but no longer reads as the number it held.
  select("/number");
  ASSERT_EQ(chunk(0), QV_INFO_SUCCESS);
  QVModuleEvent* const kept = event;
  select("/vector");
  EXPECT_EQ(chunk(0), QV_INFO_SUCCESS);
  EXPECT_EQ(event, kept);
  EXPECT_EQ(event->valueType, 0u);
  EXPECT_EQ(event->count, 0u);
}

TEST_F(ModuleEvents, an_entry_without_a_node_is_listed_empty) {
  add("/hole", nullptr);
  EXPECT_EQ(select("/hole"), std::make_pair(QV_VALUE_TYPE_NONE, uint64_t{0}));
  // The node is listed with no chunks, so even index 0 lies beyond its end.
  EXPECT_EQ(chunk(0), QV_ERROR_INVALID_ARGUMENT);
}

TEST_F(ModuleEvents, events_are_freed_once_and_only_by_their_module) {
  uint64_t other = 0;
  ASSERT_EQ(qvAPIModCreate(handle, &other, "dataAcquisitionModule"), QV_INFO_SUCCESS);
  add("/number", nodeOf<CoreDouble>(true, {{CoreDouble{}}}));
  select("/number");
  ASSERT_EQ(chunk(0), QV_INFO_SUCCESS);

  // The other module reads the same tree, but the event is not its own.
  ASSERT_EQ(qvAPIModRead(handle, other, ""), QV_INFO_SUCCESS);
  char path[64];
  QVValueType_enum type;
  uint64_t chunks;
  // Each module has its own position in the listing, so the other one must read and step to a node
  // before it can be asked for a chunk.
  ASSERT_EQ(qvAPIModNextNode(handle, other, path, sizeof path, &type, &chunks), QV_INFO_SUCCESS);
  QVModuleEvent* const mine = event;
  // A pointer that is not null is taken as a block to reuse, so it must belong to the module that
  // is asked. The refusal leaves the caller's pointer as it was.
  EXPECT_EQ(qvAPIModGetChunk(handle, other, 0, &event), QV_ERROR_MALLOC);
  EXPECT_EQ(lastError(), "The module event pointer is not one the library handed out for this module.");
  EXPECT_EQ(event, mine);
  EXPECT_EQ(qvAPIModEventDeallocate(handle, other, event), QV_ERROR_GENERAL);
  EXPECT_EQ(lastError(), "Attempt to free untracked memory.");

  // Freeing does not clear the caller's pointer. The second attempt below passes the same address,
  // which the module no longer tracks, and gets an error instead of a double free.
  EXPECT_EQ(qvAPIModEventDeallocate(handle, module, event), QV_INFO_SUCCESS);
  EXPECT_EQ(lastError(), "");
  EXPECT_EQ(qvAPIModEventDeallocate(handle, module, event), QV_ERROR_GENERAL);
  EXPECT_EQ(lastError(), "Attempt to free untracked memory.");
  // Unlike free(), freeing null is an error here.
  EXPECT_EQ(qvAPIModEventDeallocate(handle, module, nullptr), QV_ERROR_GENERAL);
}

TEST_F(ModuleEvents, clearing_a_module_frees_and_reports_the_events_left) {
  LogRecords logs;
  add("/small", nodeOf<CoreDouble>(true, {{CoreDouble{}}}));
  select("/small");
  // Two separate null pointers make each call hand out a block of its own; passing the first one
  // again would have reused it.
  QVModuleEvent* first = nullptr;
  QVModuleEvent* second = nullptr;
  ASSERT_EQ(qvAPIModGetChunk(handle, module, 0, &first), QV_INFO_SUCCESS);
  ASSERT_EQ(qvAPIModGetChunk(handle, module, 0, &second), QV_INFO_SUCCESS);
  EXPECT_NE(first, second);
  // Frees both blocks, so first and second dangle from here on and must not be read.
  ASSERT_EQ(qvAPIModClear(handle, module), QV_INFO_SUCCESS);
  // A single message covers both blocks and names their number.
  EXPECT_EQ(logs.count(logging::Severity::info,
                       "Memory leak detected: 2 pointers are still in repository on lifecycle end. They will be "
                       "forcibly freed."),
            1u);
}

// ---- Parameters the tree module serves ---------------------------------------------------------

TEST_F(ModuleEvents, a_vector_parameter_too_large_for_the_buffer_reports_what_it_needs) {
  const std::vector<double> values{1.5, 2.5, 3.5};
  probe->vector = detail::toVectorData(values.data(), QV_VECTOR_ELEMENT_TYPE_DOUBLE, values.size());
  double buffer[4] = {};
  // In bytes. It goes in as the room in the buffer and comes back as the size needed: three
  // doubles take 24, eight more than offered.
  unsigned size = 16;
  QVVectorElementType_enum type = QV_VECTOR_ELEMENT_TYPE_UINT8;
  unsigned count = 9;
  EXPECT_EQ(qvAPIModGetVector(handle, module, "anything", buffer, &size, &type, &count), QV_ERROR_LENGTH);
  EXPECT_EQ(size, 24u);
  // The 9 set above is replaced although the call fails, and the element type is given too, so a
  // caller can allocate the right buffer from this answer.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(type, QV_VECTOR_ELEMENT_TYPE_DOUBLE);
  EXPECT_EQ(buffer[0], 0.0);
  EXPECT_NE(lastError(), "");

  // Must be set again, because the failed call left the needed size here.
  size = sizeof buffer;
  EXPECT_EQ(qvAPIModGetVector(handle, module, "anything", buffer, &size, &type, &count), QV_INFO_SUCCESS);
  // On success the size stays at the 32 bytes offered and is not lowered to the 24 used, so the
  // number of elements has to be taken from count.
  EXPECT_EQ(size, sizeof buffer);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(buffer[2], 3.5);
}

TEST_F(ModuleEvents, a_vector_of_an_unknown_element_type_is_refused) {
  const uint8_t bytes[4] = {};
  EXPECT_NE(qvAPIModSetVector(handle, module, "anything", bytes, static_cast<QVVectorElementType_enum>(9), 4),
            QV_INFO_SUCCESS);
  // Position 0 means that the message begins with this text.
  EXPECT_EQ(lastError().find("Unknown vector element type 9"), 0u);
}

// ---- One node of every kind, for a reader that knows only the byte layout ----------------------

// The synthetic read that tests/python/test_module_event_blocks.py decodes: with
// VORNAK_KEEP_EVENTS naming a folder, every event block is left there as "<node>.bin".
TEST_F(ModuleEvents, a_read_with_one_node_of_every_kind_converts_chunk_by_chunk) {
  // Takes the sample by value and returns the changed copy, so one original can be added with
  // several time stamps, as d is below with 6, 7 and 8, and still be used unstamped.
  auto stamped = [](auto value, std::uint64_t timestamp) {
    value.timestamp = timestamp;
    return value;
  };
  CoreDouble d;
  d.value = 1.25;
  CoreInteger i;
  i.value = -3;
  CoreComplex c;
  c.real = 0.5;
  c.imag = -0.5;
  CoreAuxInSample aux;
  aux.ch0 = 4.0;
  aux.ch1 = 5.0;
  CoreDioSample dio;
  dio.dio = 0x55;
  CoreImpedanceSample z;
  z.realz = 7.0;
  z.flags = 9;
  CoreCounterSample counter;
  counter.counter = -4;
  counter.trigger = 2;
  CoreTriggerSample trig;
  trig.sampletick = 77;
  trig.sequenceindex = 3;
  CoreAsyncReply reply;
  reply.command = 5;
  reply.resultcode = 0x4003;
  reply.tag = 11;
  CoreTreeChange change;
  change.action = 1;
  // 41 characters, so the record can hold only its first 31.
  change.name = "/dev8/a/node/whose/name/is/longer/than/31";
  CoreString text;
  text.timestamp = 15;
  text.value = "abc";
  CorePwaWave pwa;
  pwa.timestamp = 16;
  pwa.frequency = 2.0;
  pwa.bins.resize(2);
  pwa.bins[1].x = 3.0;
  pwa.bins[1].countbin = 4;
  CoreScopeWave scope = scopeWave(0);
  scope.int16Data.assign({10, 20, 30, 40, 50, 60});
  // The three sweeps share value type 64 but differ in the layout of their points, so a reader
  // must look at the format byte in the record to tell them apart.
  CoreSweeperWave sweepDouble(CoreSweeperWave::DOUBLE, 2, 0, 0, 0);
  sweepDouble.insertData("grid", std::vector<double>{1, 2});
  sweepDouble.insertData("value", std::vector<double>{3, 4});
  sweepDouble.insertData("count", std::vector<uint64_t>{5, 6});
  CoreSweeperWave sweepDemod(CoreSweeperWave::DEMOD, 2, 0, 0, 0);
  sweepDemod.insertData("grid", std::vector<double>{1, 2});
  sweepDemod.insertData("x", std::vector<double>{7, 8});
  sweepDemod.insertData("phasestddev", std::vector<double>{9, 10});
  sweepDemod.insertData("settimestamp", std::vector<uint64_t>{11, 12});
  CoreSweeperWave sweepZ(CoreSweeperWave::IMPEDANCE, 1, 0, 0, 0);
  sweepZ.insertData("absz", std::vector<double>{13});
  sweepZ.insertData("flags", std::vector<uint64_t>{14});
  CoreSpectrumWave spectrum(CoreSpectrumWave::SPECTRUM_DEMOD, 2);
  spectrum.doubleSignal("filter") = {15, 16};
  spectrum.doubleSignal("y") = {17, 18};
  CoreAdvisorWave advisor(2, 0, {19, 20}, {21, 22}, {23, 24});

  add("/synthetic/advisor", nodeOf<CoreAdvisorWave>(true, {{advisor}}));
  add("/synthetic/async", nodeOf<CoreAsyncReply>(true, {{stamped(reply, 1)}}));
  add("/synthetic/auxin", nodeOf<CoreAuxInSample>(true, {{stamped(aux, 2)}}));
  add("/synthetic/complex", nodeOf<CoreComplex>(true, {{stamped(c, 3)}}));
  add("/synthetic/counter", nodeOf<CoreCounterSample>(true, {{stamped(counter, 4)}}));
  add("/synthetic/demod", nodeOf<CoreDemodSample>(true, {{demodSample(1), demodSample(2)}}));
  add("/synthetic/dio", nodeOf<CoreDioSample>(true, {{stamped(dio, 5)}}));
  add("/synthetic/double", nodeOf<CoreDouble>(false, {{d, d}}));
  // Two chunks, the second with two samples. With a folder set they are kept as doublets.bin and
  // doublets.1.bin.
  add("/synthetic/doublets", nodeOf<CoreDouble>(true, {{stamped(d, 6)}, {stamped(d, 7), stamped(d, 8)}}));
  add("/synthetic/impedance", nodeOf<CoreImpedanceSample>(true, {{stamped(z, 9)}}));
  add("/synthetic/integer", nodeOf<CoreInteger>(false, {{i}}));
  add("/synthetic/integerts", nodeOf<CoreInteger>(true, {{stamped(i, 10)}}));
  add("/synthetic/none", std::make_shared<QvNodeNone>());
  add("/synthetic/pwa", nodeOf<CorePwaWave>(true, {{pwa}}));
  add("/synthetic/scope", nodeOf<CoreScopeWave>(false, {{scope}}));
  add("/synthetic/spectrum", nodeOf<CoreSpectrumWave>(true, {{spectrum}}));
  add("/synthetic/string", nodeOf<CoreString>(false, {{text}}));
  add("/synthetic/stringts", nodeOf<CoreString>(true, {{text}}));
  add("/synthetic/sweepdemod", nodeOf<CoreSweeperWave>(true, {{sweepDemod}}));
  add("/synthetic/sweepdouble", nodeOf<CoreSweeperWave>(true, {{sweepDouble}}));
  add("/synthetic/sweepimpedance", nodeOf<CoreSweeperWave>(true, {{sweepZ}}));
  add("/synthetic/treechange", nodeOf<CoreTreeChange>(true, {{stamped(change, 12)}}));
  add("/synthetic/treechangeold", nodeOf<CoreTreeChange>(false, {{change}}));
  add("/synthetic/trigger", nodeOf<CoreTriggerSample>(true, {{stamped(trig, 13)}}));
  add("/synthetic/uint64", nodeOf<std::uint64_t>(true, {{std::uint64_t{1}}}));
  add("/synthetic/vector", nodeOf<CoreVectorData>(true, {{CoreVectorData()}}));

  // For each node, the value type in the listing and then the one in its event. They differ for
  // scope, listed as 4 and read as 36, and for vector, whose second number is never compared
  // because it gives no event.
  const std::map<std::string, std::pair<uint32_t, uint32_t>> listed{
      {"advisor", {66, 66}},       {"async", {50, 50}},        {"auxin", {5, 5}},
      {"complex", {34, 34}},       {"counter", {46, 46}},      {"demod", {3, 3}},
      {"dio", {6, 6}},             {"double", {1, 1}},         {"doublets", {32, 32}},
      {"impedance", {68, 68}},     {"integer", {2, 2}},        {"integerts", {33, 33}},
      {"none", {0, 0}},            {"pwa", {8, 8}},            {"scope", {4, 36}},
      {"spectrum", {65, 65}},      {"string", {7, 7}},         {"stringts", {38, 38}},
      {"sweepdemod", {64, 64}},    {"sweepdouble", {64, 64}},  {"sweepimpedance", {64, 64}},
      {"treechange", {48, 48}},    {"treechangeold", {16, 16}}, {"trigger", {47, 47}},
      {"uint64", {0, 0}},          {"vector", {67, 0}}};
  const char* keep = std::getenv("VORNAK_KEEP_EVENTS");
  ASSERT_EQ(qvAPIModRead(handle, module, ""), QV_INFO_SUCCESS);
  char path[256];
  QVValueType_enum type;
  uint64_t chunks = 0;
  std::size_t seen = 0;
  while (qvAPIModNextNode(handle, module, path, sizeof path, &type, &chunks) == QV_INFO_SUCCESS) {
    const std::string name = path;
    // Searching backwards from position 0 can only match at the start, so this is a prefix test
    // that skips other nodes.
    if (name.rfind("/synthetic/", 0) != 0) {
      continue;
    }
    // The prefix "/synthetic/" is 11 characters long.
    const std::string kind = name.substr(11);
    SCOPED_TRACE(kind);
    // Ends the test on an unknown node, for which the lookups below would throw.
    ASSERT_TRUE(listed.contains(kind));
    ++seen;
    EXPECT_EQ(static_cast<uint32_t>(type), listed.at(kind).first);
    for (uint64_t index = 0; index < chunks; ++index) {
      ASSERT_EQ(chunk(index), QV_INFO_SUCCESS);
      // A vector chunk succeeds without giving an event, so there is nothing to compare or to
      // write.
      if (kind == "vector") {
        continue;
      }
      EXPECT_EQ(event->valueType, listed.at(kind).second);
      EXPECT_EQ(std::string(event->path), name);
      if (keep != nullptr) {
        const std::string file =
            std::string(keep) + "/" + kind + (index == 0 ? "" : "." + std::to_string(index)) + ".bin";
        // Writes the whole block, spare room included. The pointers inside are addresses of this
        // process, so a reader of the file has to use the fixed offsets instead. Binary mode keeps
        // newline bytes from being translated.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(event), event->allocatedSize);
      }
    }
  }
  // The loop cannot notice a node that the listing left out; this count does.
  EXPECT_EQ(seen, listed.size());
}

}  // namespace
}  // namespace vornak::test
