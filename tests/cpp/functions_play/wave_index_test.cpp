// Wave indices given by the program and the DIO wave table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "functions_play/play_fixture.hpp"

namespace vornak::test {
namespace {

using ::testing::ElementsAre;

// Ties waveforms to indices and DIO table entries chosen by the program, then checks the waves
// themselves, the load and table records, and the refusals. assignWaveIndex writes its result into
// the Waveform object, so the tests keep the pointer from addWave and read it after run(). Indices
// and names have to be unique within one program, which is why the refusal cases add two waves and
// often need two statements. setWaveDIO is checked against the size of the wave cache, just above
// and just below its limit.
TEST(MivoWaveIndex, the_wave_keeps_its_index_and_play_word) {
  for (const auto device : {AWG_DEVICE_PALLUN, AWG_DEVICE_MORSK_SG}) {
    MivoCompile c(device);
    auto w = addWave(c, "w", 64);
    ASSERT_EQ(c.run("assignWaveIndex(\"w\", 5);"), "") << ::testing::PrintToString(c.errors());
    EXPECT_EQ(w->index, 5);
    // Channel field 1, device rate (bit 22), the routing of channel 1 in bits 6 to 19.
    EXPECT_EQ(w->playConfig, 0x004FFF81u);
    EXPECT_TRUE(w->markedForLoad);
    EXPECT_EQ(w->minLength, device == AWG_DEVICE_PALLUN ? 32u : 16u);
    EXPECT_THAT(body(c), ElementsAre("<load>"));
    // body() sees only the program's own statements, while records() also covers the frame around
    // them. Counting there shows that the wave isn't loaded a second time elsewhere.
    std::size_t loadsOfW = 0;
    for (const auto* load : records(c, Node::LOAD)) {
      loadsOfW += load->node->wave == w ? 1 : 0;
    }
    EXPECT_EQ(loadsOfW, 1u);
  }
}

TEST(MivoWaveIndex, a_new_name_moves_the_wave) {
  MivoCompile c(AWG_DEVICE_PALLUN);
  auto w = addWave(c, "w", 64);
  ASSERT_EQ(c.run("assignWaveIndex(\"w\", 7, \"alpha\");"), "") << ::testing::PrintToString(c.errors());
  // The wave object stays the same and only its name in the table changes, so pointers taken
  // before run() remain valid for comparison.
  EXPECT_EQ(c.wavetable->getWaveform("alpha"), w);
  EXPECT_EQ(w->index, 7);
}

TEST(MivoWaveIndex, refusals) {
  struct Case {
    const char* program;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"assignWaveIndex(\"w\", 16000);", "1: waveform index exceeds wavetable size"},
      {"assignWaveIndex(\"w\", -1);", "1: waveform index exceeds wavetable size"},
      {"assignWaveIndex(\"w\", 5, \"a\");\nassignWaveIndex(\"v\", 6, \"a\");",
       "2: waveform name a is already in use, please make sure to use unique waveform names."},
      // A name that another waveform of the table carries is refused the same way.
      {"assignWaveIndex(\"w\", 5, \"v\");",
       "1: waveform name v is already in use, please make sure to use unique waveform names."},
      {"assignWaveIndex(\"w\", 5, \"1a\");",
       "1: invalid waveform name encountered. Please make sure that the waveform name supplied "
       "contains only alphanumeric characters or underscores and does not start with a digit."},
      {"assignWaveIndex(\"w\", 5);\nassignWaveIndex(\"v\", 5);", "2: waveform index already used"},
      {"assignWaveIndex(\"w\", 5);\nassignWaveIndex(\"w\", 6);",
       "2: waveform w has already assigned index"},
      {"assignWaveIndex(\"w\", 5, 1);", "1: assignWaveIndex: unexpected arguments"},
      {"var i = 5;\nassignWaveIndex(\"w\", i);", "2: assignWaveIndex: only const waveform index allowed"},
      {"setWaveDIO(-1, \"w\");", "1: invalid value for argument 1 of function setWaveDIO"},
      {"var i = 1;\nsetWaveDIO(i, \"w\");", "2: setWaveDIO expects a const as the first argument"},
  };
  for (const auto& test : cases) {
    MivoCompile c(AWG_DEVICE_PALLUN);
    addWave(c, "w", 64);
    addWave(c, "v", 64);
    EXPECT_NE(c.run(test.program), "") << test.program;
    EXPECT_THAT(c.errorLines(), ElementsAre(test.error)) << test.program;
  }
  MivoCompile same(AWG_DEVICE_PALLUN);
  addWave(same, "w", 64);
  // Repeating an assignment with the same index is accepted; only a different index for the same
  // wave is an error.
  EXPECT_EQ(same.run("assignWaveIndex(\"w\", 5);\nassignWaveIndex(\"w\", 5);"), "");
}

TEST(MivoDioTable, entries_must_fit_the_wave_cache) {
  MivoCompile full(AWG_DEVICE_PALLUN);
  // Two channels of 262144 samples make 524288 in all, which is refused. The wave that fits below
  // is 16 samples shorter per channel, one step of this device's granularity, so the pair encloses
  // the limit closely.
  addWave(full, "w", 262144, 2);
  EXPECT_NE(full.run("setWaveDIO(0, \"w\");"), "");
  EXPECT_THAT(full.errorLines(), ElementsAre("1: setWaveDIO waveform too long; cache memory full"));

  MivoCompile fits(AWG_DEVICE_PALLUN);
  auto w = addWave(fits, "w", 262128, 2);
  ASSERT_EQ(fits.run("setWaveDIO(0, \"w\");"), "") << ::testing::PrintToString(fits.errors());
  const auto tables = records(fits, Node::TABLE);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0]->node->tableIndex, 0);
  EXPECT_EQ(tables[0]->node->wave, w);
  EXPECT_EQ(tables[0]->node->length, 262128u);
  // The same mask as for a two-channel wave in playWave: bits 0 and 8 cleared from 0x3FFF.
  EXPECT_EQ(tables[0]->node->playConfig.selectMask, 0x3EFE);

  // A later entry at the same index replaces the earlier size. One wave for both entries, so
  // that it also fits the wave memory once the planner places it there.
  MivoCompile replaced(AWG_DEVICE_PALLUN);
  // Counted twice, 200000 samples per channel would come to 400000, well past the refused 262144,
  // so the run succeeds only if index 3 is charged once.
  addWave(replaced, "a", 200000, 2);
  EXPECT_EQ(replaced.run("setWaveDIO(3, \"a\");\nsetWaveDIO(3, \"a\");"), "");
}

}  // namespace
}  // namespace vornak::test
