#include <cmath>
#include <cstdio>
#include <limits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qvAWG/qvAWGUtils/WaveEncoding.hpp"

namespace vornak::util::wave {
namespace {

TEST(WaveEncoding, encoders_clamp_round_and_place_markers) {
  struct Case {
    std::uint16_t actual;
    std::uint16_t expected;
  };
  const std::vector<Case> cases = {
      {double2awg(1.0, 0), 0x7FFC},    {double2awg(1.0, 3), 0x7FFF},
      {double2awg(-1.0, 0), 0x8004},   {double2awg(-1.0, 3), 0x8007},
      {double2awg(0.5, 0), 0x4000},    {double2awg(0.5, 1), 0x4001},
      {double2awg(-0.5, 0), 0xC000},   {double2awg(2.0, 2), 0x7FFE},
      {double2awg(0.0, 7), 0x0003},    {double2awg(-5.0, 0), 0x8004},
      {double2awg1m(1.0, 1), 0x7FFF},  {double2awg1m(-1.0, 0), 0x8002},
      {double2awg16(1.0), 0x7FFF},     {double2awg16(-1.0), 0x8001},
      {double2awg16(-0.25), 0xE000},   {double2awg16(-0.5), 0xC000},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].actual, cases[i].expected) << "case " << i;
  }
}

TEST(WaveEncoding, samples_next_to_a_half_step_round_as_the_library_rounds) {
  // Halves away from zero, whatever a sample's product with the full scale rounded to.
  const auto word = [](double sample, double scale, long shift, long markers) {
    const double clamped = sample > 1.0 ? 1.0 : sample < -1.0 ? -1.0 : sample;
    return static_cast<std::uint16_t>(static_cast<std::uint64_t>(std::lround(clamped * scale) * shift + markers) &
                                      0xFFFFu);
  };
  for (long step = -32768; step <= 32767; ++step) {
    double sample = (static_cast<double>(step) + 0.5) / 32767.0;
    for (int ulp = 0; ulp < 2; ++ulp) {
      sample = std::nextafter(sample, -2.0);
    }
    for (int ulp = 0; ulp < 5; ++ulp, sample = std::nextafter(sample, 2.0)) {
      ASSERT_EQ(double2awg16(sample), word(sample, 32767.0, 1, 0)) << sample;
      ASSERT_EQ(double2awg1m(sample, 1), word(sample, 16383.0, 2, 1)) << sample;
      ASSERT_EQ(double2awg(sample, 2), word(sample, 8191.0, 4, 2)) << sample;
    }
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(double2awg16(nan), word(nan, 32767.0, 1, 0));
}

TEST(WaveEncoding, decoders_use_the_sixteen_bit_full_scale) {
  EXPECT_EQ(awg2double(0x8007), -32764.0 / 32767.0);
  EXPECT_EQ(awg2marker(0x8007), 3u);
  EXPECT_EQ(awg2double(0x7FFF), awg2double(0x7FFC));
  EXPECT_EQ(awg2double16(0x1FFFC), 1.0);
  EXPECT_EQ(awg2double16(0x20000), -32768.0 / 32767.0);
  EXPECT_EQ(awg2double16(0xFFFC0003u | (5u << 2)), 5.0 / 32767.0);
  EXPECT_EQ(awg2double16(0x7u << 2), 7.0 / 32767.0);
}

TEST(WaveEncoding, file_digest_is_sha1_as_five_words) {
  const auto dir = std::filesystem::temp_directory_path() / ("wave_hash_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "abc.csv").string();
  std::ofstream(path, std::ios::binary) << "abc";
  EXPECT_EQ(hash(path), (std::vector<std::uint32_t>{0xa9993e36, 0x4706816a, 0xba3e2571, 0x7850c26c,
                                                    0x9cd0d89d}));
  EXPECT_EQ(hash2str(hash(path)), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // A file larger than the read buffer and not a multiple of it.
  const std::string big = (dir / "big").string();
  {
    std::ofstream out(big, std::ios::binary);
    for (int i = 0; i < 1000000; ++i) {
      out.put('a');
    }
  }
  EXPECT_EQ(hash2str(hash(big)), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
  const std::string missing = (dir / "missing").string();
  EXPECT_EQ(hash2str(hash(missing)), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  const char bytes[] = {'a', 'b', 'c'};
  EXPECT_EQ(sha1(bytes, 3), hash(path));
  EXPECT_EQ(hash2str({1, 255}), "00000001000000ff");
  EXPECT_EQ(hash2str({}), "");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vornak::util::wave
