/*
 * Checks how a Wavetable names waves, numbers them, pads them and places them in wave memory.
 * Waves are created in the table, chosen with setUsedWaveforms, given an index, padded or sized,
 * and finally given an address by updateWaveforms; the later steps work on the chosen waves.
 * Expected addresses are in bytes and lengths in samples, at two bytes per sample. A separate
 * table covers the allocation for a device with a FIFO.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qvAWG/qvAWGCompilerLib/waveform/Wavetable.hpp"
#include "qvAWG/qvAWGDevice/DeviceConstants.hpp"

namespace vornak {
namespace {

class WaveTable : public ::testing::Test {
protected:
  DeviceConstants constants = getDeviceConstants(AWG_DEVICE_OSTREL);
  Wavetable table{constants, 0, 0, ""};

  // A wave of `bytes` bytes on one channel (two bytes per sample).
  std::shared_ptr<Waveform> wave(std::uint32_t bytes) {
    // The length is half the byte count. The wave is marked for load because the index listing
    // leaves out unmarked waves and the allocation rejects them.
    auto w = table.newWaveform(Signal(std::vector<double>(bytes / 2, 0.1), 1), "w", {});
    w->markedForLoad = true;
    return w;
  }
};

TEST_F(WaveTable, generated_names_carry_line_and_a_shared_counter) {
  // A name is made of the prefix, the current line and a counter. The counter is shared between
  // prefixes, so the first "x" after two "w" gets 2 and not 0.
  table.setCurrentLine(4);
  EXPECT_EQ(table.getUniqueName("w"), "__w_4_0");
  EXPECT_EQ(table.getUniqueName("w"), "__w_4_1");
  EXPECT_EQ(table.getUniqueName("x"), "__x_4_2");

  // A second wave of the same name does not replace the first: lookup still finds the first, both
  // stay in the table and both are flagged.
  const auto first = table.newWaveformFromFile("f", "a.csv", Waveform::CSV);
  const auto second = table.newWaveformFromFile("f", "b.csv", Waveform::CSV);
  EXPECT_EQ(table.getWaveform("f"), first);
  EXPECT_TRUE(first->nameClash && second->nameClash);
  EXPECT_EQ(table.waveforms().size(), 2u);

  // The empty wave exists under its name but has no content yet, so the check for initialisation
  // refuses it.
  const auto empty = table.newEmptyWaveform("e");
  try {
    table.checkWaveformInitialized(empty->name);
    ADD_FAILURE();
  } catch (const WavetableException& e) {
    EXPECT_STREQ(e.what(), "tried to access uninitialized waveform");
  }
  EXPECT_THROW(table.getWaveformSampleLength("nosuch"), WavetableException);
}

TEST_F(WaveTable, implicit_indexes_fill_from_zero_and_fillers_close_gaps) {
  const auto a = wave(64);
  const auto b = wave(64);
  const auto c = wave(64);
  table.assignWaveIndex(a, 5);
  // Assigning the index a wave already has is accepted; a different one is refused, as the end of
  // this test shows.
  table.assignWaveIndex(a, 5);
  table.setUsedWaveforms({a, b, c});
  // With a fixed at 5, the free indexes are given out from 0 in the order of use, so b gets 0 and
  // c gets 1. The gap 2, 3, 4 is closed by three fillers appended behind the three real waves,
  // which makes 6 entries.
  table.assignWaveIndexImplicit();
  EXPECT_EQ(b->index, 0);
  EXPECT_EQ(c->index, 1);
  ASSERT_EQ(table.usedWaveforms().size(), 6u);
  for (std::size_t k = 3; k < 6; ++k) {
    const auto& filler = table.usedWaveforms()[k];
    // Fillers start at position 3 with index 2, hence the offset of one.
    EXPECT_EQ(filler->index, static_cast<std::int32_t>(k - 1));
    EXPECT_TRUE(filler->markedForLoad);
    EXPECT_TRUE(filler->signal.placeholder);
    EXPECT_EQ(filler->signal.length, constants.minWaveformLength);
    EXPECT_EQ(filler->generatorName, "filler");
  }

  const auto d = wave(64);
  struct Case {
    std::int32_t index;
    std::string text;
  };
  // The wave d is not among the used waves, and its index is still checked against the table size
  // and against the 5 held by a.
  for (const auto& [index, text] : std::vector<Case>{{16000, "waveform index exceeds wavetable size"},
                                                     {5, "waveform index already used"}}) {
    try {
      table.assignWaveIndex(d, index);
      ADD_FAILURE();
    } catch (const WavetableException& e) {
      EXPECT_EQ(e.what(), text);
    }
  }
  try {
    table.assignWaveIndex(a, 7);
    ADD_FAILURE();
  } catch (const WavetableException& e) {
    EXPECT_EQ(e.what(), "waveform " + a->name + " has already assigned index");
  }
}

TEST_F(WaveTable, json_index_lists_loaded_waves_by_index) {
  // With no waves the value is an empty string and not an empty list.
  EXPECT_EQ(table.getJsonIndex(SampleFormat{}), "{\"waveforms\":\"\"}\n");
  const auto a = wave(64);
  const auto unloaded = wave(64);
  // The wave stays among the used ones but must not appear in the listing.
  unloaded->markedForLoad = false;
  table.setUsedWaveforms({a, unloaded});
  table.assignWaveIndexImplicit();
  const std::string json = table.getJsonIndex(SampleFormat{});
  EXPECT_NE(json.find(a->name), std::string::npos);
  EXPECT_EQ(json.find(unloaded->name), std::string::npos);
}

TEST_F(WaveTable, plain_allocation_packs_lines_behind_the_index_header) {
  const auto a = wave(1024);
  const auto b = wave(1024);
  const auto c = wave(8192);
  table.setUsedWaveforms({a, b, c});
  table.assignWaveIndexImplicit();
  table.alignWaveformSizes();
  // Both flags false: no FIFO layout, and the first 4096 bytes are reserved for the index header.
  // The waves a and b share the line from 4096 to 8192, as 1024 + 1024 bytes fit. The 8192 bytes
  // of c do not fit behind them, so c starts on the next line at 8192 and ends at 16384.
  table.updateWaveforms(false, false);
  EXPECT_EQ(a->address, 4096u);
  EXPECT_EQ(b->address, 4096u + 1024u);
  EXPECT_EQ(c->address, 4096u + 4096u);
  EXPECT_EQ(a->alignment, 4096u);
  EXPECT_NE(b->alignment, 4096u);
  EXPECT_EQ(c->alignment, 4096u);
  EXPECT_TRUE(a->cacheMapped);
  // The line was already mapped by a, so b, which is packed into it, does not map it again.
  EXPECT_FALSE(b->cacheMapped);
  EXPECT_EQ(table.dataStartAddress(), 4096u);
  EXPECT_EQ(table.nextFreeAddress(), 16384u);
}

TEST_F(WaveTable, plain_allocation_without_header_and_overflowing_memory) {
  Wavetable mapped{constants, 0, 0, ""};
  auto a = mapped.newWaveform(Signal(std::vector<double>(512, 0.1), 1), "w", {});
  a->markedForLoad = true;
  auto b = mapped.newWaveform(Signal(std::vector<double>(512, 0.1), 1), "w", {});
  b->markedForLoad = true;
  mapped.setUsedWaveforms({a, b});
  // The second flag is the only change from the plain allocation above: no header is reserved and
  // the first wave starts at address 0.
  mapped.updateWaveforms(false, true);
  EXPECT_EQ(a->address, 0u);
  EXPECT_EQ(b->address, 1024u);
  EXPECT_EQ(mapped.nextFreeAddress(), 2048u);

  // As large as the whole wave memory, so together with the header it cannot fit.
  const auto big = wave(constants.waveMemorySize);
  table.setUsedWaveforms({big});
  try {
    table.updateWaveforms(false, false);
    ADD_FAILURE();
  } catch (const WavetableException& e) {
    EXPECT_STREQ(e.what(), "waveforms are not fitting into wave memory");
  }
  // After the failed allocation the next free address is still 0.
  EXPECT_EQ(table.nextFreeAddress(), 0u);

  const auto unloaded = wave(64);
  // A used wave that is not marked for load makes the allocation throw.
  unloaded->markedForLoad = false;
  table.setUsedWaveforms({unloaded});
  EXPECT_THROW(table.updateWaveforms(false, false), WavetableException);
}

TEST_F(WaveTable, alignment_pads_samples_and_respects_minimum_length) {
  auto odd = table.newWaveform(Signal(std::vector<double>(33, 0.5), 1), "w", {});
  auto small = table.newWaveform(Signal(std::vector<double>(20, 0.5), 1), "w", {});
  // The minimum length wins over the 20 samples present: the wave is padded to 64.
  small->minLength = 64;
  // Reserves 33 samples without holding any. Padding raises only its length and must not create
  // samples.
  auto placeholder =
      table.newWaveform(Signal(Signal::ReserveOnly{}, 33, MarkerBitsPerChannel{0}), "p", {});
  table.setUsedWaveforms({odd, small, placeholder});
  table.alignWaveformSizes();
  // Rounds 33 up to the next multiple of the granularity; a granularity of 16, for instance, would
  // give 48. The padding consists of zeros at the end, hence the check of the last sample.
  const std::uint64_t granular = (33 + constants.waveformGranularity - 1) /
                                 constants.waveformGranularity * constants.waveformGranularity;
  EXPECT_EQ(odd->signal.length, std::max<std::uint64_t>(granular, 0));
  EXPECT_EQ(odd->signal.samples.size(), granular);
  EXPECT_EQ(odd->signal.samples.back(), 0.0);
  EXPECT_EQ(small->signal.length, 64u);
  EXPECT_TRUE(placeholder->signal.samples.empty());
  EXPECT_EQ(placeholder->signal.length, granular);
}

TEST_F(WaveTable, fifo_allocation_maps_fresh_lines_and_packs_small_waves) {
  const auto pallun = getDeviceConstants(AWG_DEVICE_PALLUN);
  Wavetable fifo{pallun, 0, 0, ""};
  std::vector<std::shared_ptr<Waveform>> waves;
  for (const std::uint32_t bytes : {8192u, 128u, 128u}) {
    auto w = fifo.newWaveform(Signal(std::vector<double>(bytes / 2, 0.1), 1), "w", {});
    w->markedForLoad = true;
    waves.push_back(w);
  }
  fifo.setUsedWaveforms(waves);
  // The allocation sizes must be set before the addresses, because each following address is
  // derived from them.
  fifo.assignWaveformAllocationSizes();
  fifo.updateWaveforms(true, true);
  EXPECT_EQ(waves[0]->address, 0u);
  EXPECT_TRUE(waves[0]->cacheMapped);
  // The first wave fills 0 to 8192 completely, so the second one has no mapped line to share and
  // maps a fresh one.
  EXPECT_EQ(waves[1]->address, 8192u);
  EXPECT_TRUE(waves[1]->cacheMapped);
  // Packed on a 64-byte boundary into the line the previous wave mapped.
  EXPECT_EQ(waves[2]->address, 8192u + waves[1]->allocationSize);
  EXPECT_FALSE(waves[2]->cacheMapped);
  EXPECT_EQ(fifo.nextFreeAddress(), waves[2]->address + waves[2]->allocationSize);
}

}  // namespace
}  // namespace vornak
