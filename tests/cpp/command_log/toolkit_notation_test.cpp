#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qvInterface/qvCore/command_log/api_command_formatter.hpp"

namespace vornak {
namespace {

using ::testing::Optional;

// A get writes the node notation followed by "()".
std::string notation(const std::string& path) {
  auto text = makeApiCommandFormatter(LOG_STYLE_TOOLKIT)->format(GetDoubleInfo(path)).value();
  EXPECT_TRUE(text.ends_with("()")) << text;
  return text.substr(0, text.size() - 2);
}

TEST(ToolkitNotation, node_paths_become_attribute_chains_below_the_session) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/dev1234/demods/0/sample", "session.devices['dev1234'].demods[0].sample"},
      {"/dev1234/sigouts/0/enables/3", "session.devices['dev1234'].sigouts[0].enables[3]"},
      {"/qv/about/version", "session.about.version"},
      {"/dev1234/awgs/0/waveform/waves/12",
       "session.devices['dev1234'].awgs[0].waveform.waves[12]"},
      {"/dev1234", "session.devices['dev1234']"},
      {"*", R"(session.devices["*"])"},
      {"/dev1234/demods/*/sample", R"(session.devices['dev1234'].demods["*"].sample)"},
      {"/dev1234/demods/0/*", R"(session.devices['dev1234'].demods[0]["*"])"},
      // A single-digit serial and a wildcard right below the device keep the devices index.
      {"/dev1/demods/0/rate", "session.devices['dev1'].demods[0].rate"},
      {"/dev1234/*/rate", R"(session.devices['dev1234']["*"].rate)"},
      // Components that cannot be attributes become indices by their quoted name.
      {"/dev1234/system/class", "session.devices['dev1234'].system['class']"},
      {"/dev1234/sigouts/0/1st", "session.devices['dev1234'].sigouts[0]['1st']"},
      {"/dev1234/demod*/rate", "session.devices['dev1234']['demod*'].rate"},
      {"/dev*/demods/0/rate", "session.devices['dev*'].demods[0].rate"},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(notation(path), expected) << path;
  }
}

TEST(ToolkitNotation, listing_writes_one_statement_per_path) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/dev1234/demods/0/rate, /dev1234/demods/1/rate",
       "list(session.devices['dev1234'].demods[0].rate.child_nodes(flags=0))\n"
       "list(session.devices['dev1234'].demods[1].rate.child_nodes(flags=0))"},
      {"/dev1234/demods/*/rate", "session.daq_server.listNodes('/dev1234/demods/*/rate', 0)"},
      {"*", "session.daq_server.listNodes('*', 0)"},
      {" ,, ", ""},
      {"", ""},
  };
  for (const auto& [expression, expected] : cases) {
    EXPECT_THAT(makeApiCommandFormatter(LOG_STYLE_TOOLKIT)->format(ListNodesInfo(expression, 0)),
                Optional(expected))
        << expression;
  }
}

TEST(ToolkitNotation, get_writes_one_call_per_path) {
  auto formatter = makeApiCommandFormatter(LOG_STYLE_TOOLKIT);
  EXPECT_THAT(formatter->format(GetInfo("/dev1234/demods/0/rate", 0)),
              Optional(std::string("session.devices['dev1234'].demods[0].rate(flags=0)")));
  EXPECT_THAT(formatter->format(GetInfo("/*/demods/0/rate,/dev1234/demods/0/rate", 2)),
              Optional(std::string("session.daq_server.get('/*/demods/0/rate', 2)\n"
                                   "session.devices['dev1234'].demods[0].rate(flags=2)")));
}

TEST(ToolkitNotation, device_variable_is_a_python_name_even_for_odd_serials) {
  auto formatter = makeApiCommandFormatter(LOG_STYLE_TOOLKIT);
  EXPECT_THAT(formatter->format(ConnectDeviceInfo("dev1234", "PCIe")),
              Optional(std::string("dev1234 = session.connect_device('dev1234')")));
  EXPECT_THAT(
      formatter->format(ConnectDeviceInfo("x'); import os #", "")),
      Optional(std::string("x____import_os__ = session.connect_device('x\\'); import os #')")));
}

}  // namespace
}  // namespace vornak
