/*
 * Feeds shortened and altered copies of valid inputs to the two fuzz entry points, so the readers
 * meet damaged data in an ordinary test run. The text test starts from literal seeds, while the
 * image test first has ElfWriter build a small image and reads its bytes back. Neither checks a
 * result of the reader itself: a test passes when each call returns, whether the input was
 * accepted or refused with the reader's own exception.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qvAWG/qvAWGCompilerLib/elf/ElfWriter.hpp"
#include "qvAWG/qvAWGDevice/DeviceConstants.hpp"
#include "waveform/wave_file_fuzz_entry.hpp"

namespace vornak {
namespace {

// The fuzzers' entry points over damaged versions of valid inputs.
TEST(WaveFileFuzz, csv_reader_survives_damaged_text) {
  // The last seed gives its length, 32, because it contains zero bytes, at which a plain literal
  // would be cut off.
  const std::vector<std::string> seeds = {
      "0.5\n-0.25\n1\n",
      "4\n0x7\n8\n",
      "% Time (s), a, b\n0,0.1,0.2\n1,0.3\n2,0.4,0.5,0.6,0.7\n",
      "% Time (s), a\n-1,0.1\n0,0.2\n-1,0.3\n0,0.4\n1,0.5\n-1,0.6\n",
      ",,;;\n1 2 3\n4\n",
      "0x3FFFF 0x40000\n-0\n",
      "1e999\n",
      // A time layout whose rows do not split evenly into its channels.
      std::string("8\n11\xcf\xce\xce\xeb" "1\x1a\0\n% Time (s)\0\0\n\n-111\xcf" "e", 32),
  };
  for (const auto& seed : seeds) {
    // Runs from the empty input up to and including the whole seed.
    for (std::size_t cut = 0; cut <= seed.size(); ++cut) {
      test::fuzzCsvReader(reinterpret_cast<const std::uint8_t*>(seed.data()), cut);
    }
    std::string flipped = seed;
    for (std::size_t i = 0; i < flipped.size(); ++i) {
      // Flips one bit, which turns '0' (0x30) into a space (0x20); the byte is restored below, so
      // damage never adds up.
      flipped[i] = static_cast<char>(flipped[i] ^ 0x10);
      test::fuzzCsvReader(reinterpret_cast<const std::uint8_t*>(flipped.data()), flipped.size());
      flipped[i] = seed[i];
    }
  }
}

TEST(WaveFileFuzz, elf_reader_survives_damaged_images) {
  const DeviceConstants constants = getDeviceConstants(AWG_DEVICE_PALLUN);
  ElfWriter writer(2);
  writer.setMemoryOffset(0x80000000u);
  auto wave = std::make_shared<Waveform>("w", Waveform::GEN, constants);
  wave->signal = Signal(std::vector<double>{0.5, -0.5}, 1);
  wave->address = 0x80001000u;
  writer.addWaveform(wave, SAMPLE_FORMAT_PALLUN16, true, 0);
  writer.addCode({1, 2, 3});
  const std::uint32_t lines[8] = {0, 0, 1, 4, 1, 1, 2, 5};
  writer.addData(lines, sizeof lines, ".linenr");
  const auto path = std::filesystem::temp_directory_path() / ("fuzz_seed_" + std::to_string(::getpid()));
  ASSERT_TRUE(writer.writeFile(path.string()));
  std::ifstream in(path, std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The bytes are already in memory, and each fuzz call writes its own scratch file.
  std::filesystem::remove(path);
  for (std::size_t cut = 0; cut <= image.size(); cut += 3) {
    test::fuzzElfReader(reinterpret_cast<const std::uint8_t*>(image.data()), cut);
  }
  std::string damaged = image;
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    for (const char value : {'\xFF', '\x00', '\x80'}) {
      damaged[i] = value;
      test::fuzzElfReader(reinterpret_cast<const std::uint8_t*>(damaged.data()), damaged.size());
    }
    damaged[i] = image[i];
  }
}

}  // namespace
}  // namespace vornak
