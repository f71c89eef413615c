/*
 * Checks how a node path text is split into a path, a signal and a chain of operations, and how
 * single components are read out of a path. The tests that cover many inputs walk a table of cases
 * and stream the input into the assertion, so a failure names its row. The parts after the path
 * are compared exactly, while device names and the local math prefix are recognised in either
 * case.
 */
#include "qvInterface/qvCore/grids/PathSignalPair.hpp"

#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>
#include <deque>
#include <string>
#include <vector>

#include "nodes/paths_and_props/path_signal_components.hpp"
#include "foundation/Exception.hpp"

namespace vornak {
namespace {

using Operations = std::deque<std::string>;

TEST(PathSignalPair, parses_path_signal_and_operations) {
  struct Case {
    const char* text;
    std::string path;
    std::string signal;
    std::string signalString;
    Operations operations;
  };
  const std::vector<Case> cases = {
      {"/dev1/demods/0/sample.x.avg.fft",
       "/dev1/demods/0/sample",
       "x",
       "x.avg.fft",
       {"avg", "fft"}},
      {"/dev1/demods/0/sample.avg", "/dev1/demods/0/sample", "", "avg", {"avg"}},
      // Under "/local" nothing is an operation, so the first part is the signal.
      {"/local/math/node.avg", "/local/math/node", "avg", "avg", {}},
      {"/LOCAL/math/node.x.avg", "/LOCAL/math/node", "x", "x.avg", {"avg"}},
      {"/dev1/demods/0/sample", "/dev1/demods/0/sample", "", "", {}},
      // Names are compared exactly; adjacent dots give empty parts.
      {"/dev1/pids/0/value.AVG.std", "/dev1/pids/0/value", "AVG", "AVG.std", {"std"}},
      {"/dev1/a..pwr", "/dev1/a", "", "pwr", {"pwr"}},  // the empty part is the signal
      {"/dev1/a.x.replace.sd.comp", "/dev1/a", "x", "x.replace.sd.comp", {"replace", "sd", "comp"}},
  };
  // An operation name ends the search for a signal: "sample.avg" leaves the signal empty, and
  // "value.AVG.std" has the signal "AVG" because only the lower-case spelling is an operation.
  for (const auto& c : cases) {
    const PathSignalPair pair(c.text);
    EXPECT_EQ(pair.path, c.path) << c.text;
    EXPECT_EQ(pair.signal, c.signal) << c.text;
    EXPECT_EQ(pair.signalString, c.signalString) << c.text;
    EXPECT_EQ(pair.operations, c.operations) << c.text;
  }
}

TEST(PathSignalPair, parses_a_signal_string_without_path_for_a_given_path) {
  const PathSignalPair pair("/dev1/demods/0/sample", "x.avg");
  EXPECT_EQ(pair.path, "/dev1/demods/0/sample");
  EXPECT_EQ(pair.signal, "x");
  EXPECT_EQ(pair.signalString, "x.avg");
  EXPECT_EQ(pair.operations, Operations{"avg"});

  // The path passed separately still decides how the signal string is read: the same "avg" that is
  // an operation under a device becomes the signal under "/local".
  const PathSignalPair local("/local/math/n", "avg.fft");
  EXPECT_EQ(local.signal, "avg");
  EXPECT_EQ(local.operations, Operations{"fft"}) << "under /local every name is a plain part";
}

TEST(PathComponents, device_is_the_first_device_id_component_in_lower_case) {
  struct Case {
    const char* path;
    const char* device;
  };
  // A device component is "dev" followed directly by a digit, so "devices", "dev" and "device0"
  // are passed over, while "dev12abc" is taken whole.
  const std::vector<Case> cases = {
      {"/qv/devices/dev123/x", "dev123"},
      {"/DEV55/demods", "dev55"},
      {"/devices", ""},
      {"/dev/demods", ""},
      {"/device0/x", ""},
      {"dev12abc/x", "dev12abc"},
      {"//dev0", "dev0"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extractDeviceFromPath(c.path), c.device) << c.path;
  }
}

// Levels count from 0 and empty components don't count, so level 2 of "//dev1//demods/N" is N. The
// largest accepted index is 2^64 - 1.
TEST(PathComponents, index_at_a_level_is_read_as_a_number) {
  EXPECT_EQ(extractIndexFromPathLevel("/dev1/demods/3/sample", 2), 3u);
  EXPECT_EQ(extractIndexFromPathLevel("//dev1//demods/18446744073709551615", 2),
            18446744073709551615u);
  auto message = [](const std::string& path, std::uint64_t level) {
    try {
      extractIndexFromPathLevel(path, level);
    } catch (const QVAPIException& e) {
      return std::string(e.what());
    }
    // This marker keeps a call that doesn't throw from matching an expected message.
    return std::string("nothing thrown");
  };
  EXPECT_EQ(message("/dev1/demods/3/sample", 0),
            "Invalid index string at level 0 in path /dev1/demods/3/sample");
  // A sign is refused by the digit check, although lexical_cast alone would take "+3".
  EXPECT_EQ(message("/dev1/demods/+3/sample", 2),
            "Invalid index string at level 2 in path /dev1/demods/+3/sample");
  EXPECT_EQ(message("/dev1/demods/3/sample", 4),
            "Index not found at level 4 in path /dev1/demods/3/sample");
  // One above the 64-bit maximum consists of digits only, so it gets past that check and fails in
  // the conversion, with a different exception type.
  EXPECT_THROW(extractIndexFromPathLevel("/dev1/demods/18446744073709551616", 2),
               boost::bad_lexical_cast);
}

TEST(PathComponents, feature_and_math_source) {
  EXPECT_EQ(extractFeatureFromSignalPath("/dev1/demods/0/sample"), "demods");
  EXPECT_EQ(extractFeatureFromSignalPath("/dev1"), "");
  EXPECT_EQ(extractFeatureFromSignalPath("/qv/about"), "");

  // The source is packed into the component that starts with an underscore: underscores turn into
  // slashes and the colon into a dot. "stream_value" therefore also comes back as "stream/value".
  EXPECT_EQ(extractMathSourceFromPath("/local/math/_dev1_demods_0_sample:x"),
            "/dev1/demods/0/sample.x");
  EXPECT_EQ(extractMathSourceFromPath("/LOCAL/Math/avg/_dev2_pids_0_stream_value"),
            "/dev2/pids/0/stream/value");
  EXPECT_EQ(extractMathSourceFromPath("/local/math/avg"), "");
  EXPECT_EQ(extractMathSourceFromPath("/local/mat/_dev1_x"), "");
}

}  // namespace
}  // namespace vornak
