#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "nodes/paths_and_props/node_path.hpp"
#include "foundation/Exception.hpp"
#include "modules/sweeper/wqt/relative_path.hpp"

namespace vornak::detail {
namespace {

TEST(RelativePath, drops_device_or_server_root_and_one_slash) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"/dev1234/oscs/0/freq/", "oscs/0/freq"},
      {"/DEV1234/oscs/0/freq", "oscs/0/freq"},
      {"/oscs/0/freq", "oscs/0/freq"},
      {"oscs/0/freq", "oscs/0/freq"},
      {"/qv/about/version", "about/version"},
      {"/QV/about/version", "about/version"},
      // The trailing slash goes first; then the device root no longer matches.
      {"/dev1234/", "dev1234"},
      {"//oscs/0/freq", "/oscs/0/freq"},
      {"", ""},
      {"/", ""},
      {"Oscs/0/FREQ", "Oscs/0/FREQ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.expected, RelativePath(c.text).toString());
  }
  EXPECT_EQ(RelativePath("/dev1/oscs/0/freq"), RelativePath("oscs/0/freq"));
  EXPECT_LT(RelativePath("oscs/0/freq"), RelativePath("oscs/1/freq"));
}

TEST(DevicePaths, matchers_take_whole_paths_with_one_digit) {
  using Index = std::optional<std::uint32_t>;
  struct Case {
    const char* path;
    Index oscillator;
    Index synthesizer;
    Index rf;
  };
  const Case cases[] = {
      {"oscs/3/freq", 3, {}, {}},
      {"OSCS/3/FREQ", 3, {}, {}},
      {"oscs/12/freq", {}, {}, {}},
      {"oscs/1/freqx", {}, {}, {}},
      {"xoscs/1/freq", {}, {}, {}},
      {"synthesizers/2/centerfreq", {}, 2, {}},
      {"SYNTHESIZERS/2/CENTERFREQ", {}, {}, {}},
      {"sigins/1/rfpath", {}, {}, 1},
      {"sigouts/1/rfpath", {}, {}, 1},
      {"SIGOUTS/1/rfpath", {}, {}, {}},
      {"sigins/10/rfpath", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const RelativePath path(c.path);
    EXPECT_EQ(c.oscillator, OscillatorFrequencyPath::match(path));
    EXPECT_EQ(c.synthesizer, CenterFrequencyPath::match(path));
    EXPECT_EQ(c.rf, RfModePath::match(path));
  }
}

TEST(DevicePaths, makers_build_the_paths_their_matchers_take) {
  EXPECT_EQ("oscs/4/freq", OscillatorFrequencyPath::make("4").toString());
  EXPECT_EQ("synthesizers/1/centerfreq", CenterFrequencyPath::make("1").toString());
  EXPECT_EQ("sigins/2/rfpath", RfModePath::make(RfModePath::input, "2").toString());
  EXPECT_EQ("sigouts/2/rfpath", RfModePath::make(RfModePath::output, "2").toString());
  EXPECT_EQ(4U, OscillatorFrequencyPath::match(OscillatorFrequencyPath::make("4")));
  try {
    RfModePath::make(static_cast<RfModePath::Signal>(2), "0");
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ("Unknown RF mode signal.", e.what());
  }
}

TEST(DemodulatorIndex, only_demodulator_sample_paths_have_one) {
  struct Case {
    const char* path;
    std::optional<unsigned long> index;
  };
  const Case cases[] = {
      {"/dev1234/demods/3/sample", 3},
      {"/DEV1234/DEMODS/0/SAMPLE", 0},
      {"/dev1234/demods/3/sample.x", {}},
      {"/dev1234/demods/3/samplex", {}},
      {"/dev1234/demods/10/sample", {}},
      {"/dev1234/oscs/0/freq", {}},
      {"/dev1234/demods/3/timeconstant", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto index = getDemodulatorIndex(NodePath(c.path));
    ASSERT_EQ(c.index.has_value(), index.has_value());
    if (index) {
      EXPECT_EQ(*c.index, index->get());
    }
  }
}

}  // namespace
}  // namespace vornak::detail
