/*
 * Saves the settings of one emulated device to an XML file, edits the loaded tree and applies it
 * to a second device, the twin. The checks rest on three sources: the emulator's request log for
 * the order of writes, its nodes for the values that arrived, and the log records for the
 * warnings. The request log is cleared just before each apply, so a test has to look at the writes
 * after the apply and before another one.
 */
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <boost/property_tree/ptree.hpp>

#include "foundation/Exception.hpp"
#include "support/temp_folder.hpp"
#include "io/protocol/session/binmsg/BinmsgConnection.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "qvInterface/qvCore/settings/Settings.hpp"
#include "support/log_records.hpp"
#include "binmsg/emulator_process.hpp"

namespace vornak {
namespace {

namespace pt = boost::property_tree;
using ::testing::ElementsAre;

// The type numbers by which `writes` sorts the emulator's request log; the first also picks the
// request that one test makes fail.
constexpr std::int64_t setVectorRequest = 31;
constexpr std::int64_t syncRequest = 26;
// A request whose type is not in this list, and is neither a vector set nor a sync, is left out of
// the order that the tests check.
const std::vector<std::int64_t> setRequests{7, 8, 19, 20, 48};

// A settings file saved from one emulated instrument, applied to its twin.
class SettingsApply : public ::testing::Test {
protected:
  SettingsApply() {
    session = std::make_unique<ClientSession>("127.0.0.1", emulator.port(), std::make_unique<BinmsgConnection>(),
                                              QV_API_LEVEL6);
    session->connect();
  }

  // The saved device element of `serial`, through a file as a user would keep it.
  pt::ptree savedDevice(const std::string& serial) {
    // The element goes through a real file and is parsed again, so the tests work on what a file
    // can hold. The result is a copy, and a test may edit it freely.
    pt::ptree document;
    CoreNodeTree tree;
    appendDeviceElement(*session, document, tree, serial);
    const auto file = folder.path() / "settings.xml";
    ptreeToFile(document, file.string());
    return loadXmlFile(file.string()).get_child("settings.deviceSettings");
  }

  void apply(const pt::ptree& device, const std::string& serial) {
    // Drops the requests made by saving and connecting, so that the first entry in `writes`
    // belongs to this apply.
    emulator.command({{"cmd", "clear_log"}});
    applySettingsToDevice(*session, boost::optional<const pt::ptree&>(device), serial);
  }

  // Set and sync requests in order: "sync" or the lower-case path written.
  std::vector<std::string> writes() {
    std::vector<std::string> result;
    for (const auto& entry : emulator.requestLog()) {
      const auto type = entry.at("type").as_int64();
      std::string path(entry.at("path").as_string());
      for (auto& c : path) {
        // The cast to unsigned char is needed because tolower is undefined for negative values.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
      if (type == syncRequest) {
        result.push_back("sync");
      } else if (type == setVectorRequest ||
                 std::find(setRequests.begin(), setRequests.end(), type) != setRequests.end()) {
        // Only neighbours are merged: a, a, sync, a gives a, sync, a. A path that is disabled
        // first and enabled later therefore appears twice.
        if (result.empty() || result.back() != path) {  // vector frames of one set count once
          result.push_back(path);
        }
      }
    }
    return result;
  }

  // Asks the emulator itself, not the session, so it shows what reached the device.
  boost::json::value value(const std::string& path) {
    return emulator.command({{"cmd", "node"}, {"path", path}}).at("value");
  }

  // Declared before the session, so the emulator still runs while the session is destroyed.
  test::EmulatorProcess emulator{{"--scenario", "settings"}};
  std::unique_ptr<ClientSession> session;
  test::TempFolder folder;
};

TEST_F(SettingsApply, a_twin_takes_every_value_with_disables_first_and_only_the_serial_warning) {
  auto device = savedDevice("dev3001");
  // Fractions on integer nodes are cut towards zero: 2.9 arrives as 2 and -2.9 as -2, so neither
  // is rounded to 3 or -3.
  device.put("nodes.demods.ch0.order", "2.9");
  device.put("nodes.demods.ch0.adcselect", "-2.9");
  device.put("nodes.vectors.ch1.data", "1,2,70000");
  device.put("nodes.demods.ch0.rate", "0.25");
  device.put("nodes.demods.ch0.big", "1152921504606846975");  // 2^60 - 1: no double holds it
  test::LogRecords logs;
  apply(device, "dev3002");

  std::vector<std::string> warnings;
  for (const auto& record : logs.all()) {
    // The session's own notes on nodes its property table does not know are no concern here.
    if (record.severity >= logging::Severity::warning && record.message.rfind("No entry for", 0) != 0) {
      warnings.push_back(record.message);
    }
  }
  EXPECT_THAT(warnings,
              ElementsAre("Current device serial 'dev3002' differs from the one saved in the settings file: 'dev3001'"));

  const auto order = writes();
  // Disables first (with the PID option the loops too, with the impedance option its enables).
  const std::vector<std::string> disables(order.begin(), order.begin() + 6);
  EXPECT_THAT(disables, ::testing::UnorderedElementsAre("/dev3002/extrefs/0/enable", "/dev3002/imps/0/enable",
                                                        "/dev3002/pids/0/enable", "/dev3002/plls/0/enable",
                                                        "/dev3002/sigouts/0/autorange",
                                                        "/dev3002/sigouts/1/autorange"));
  // The six disables fill the places 0 to 5 in any order; the sync at place 6 separates them from
  // the writes that follow.
  EXPECT_EQ(order[6], "sync");
  EXPECT_EQ(order.back(), "sync");
  // Searches from place 7 on, because extrefs/0/enable is also among the disables and would be
  // found there first. A path that is missing gives order.size().
  const auto position = [&](const std::string& path) {
    return std::find(order.begin() + 7, order.end(), path) - order.begin();
  };
  EXPECT_LT(position("/dev3002/extrefs/0/demodselect"), position("/dev3002/extrefs/0/enable"));
  // Without this line the check above would also pass if the enable were never written again, as a
  // missing path counts as last.
  EXPECT_LT(position("/dev3002/extrefs/0/enable"), static_cast<long>(order.size()));

  EXPECT_EQ(value("/dev3002/demods/0/order").as_int64(), 2);
  EXPECT_EQ(value("/dev3002/demods/0/adcselect").as_int64(), -2);
  EXPECT_EQ(value("/dev3002/demods/0/rate").as_double(), 0.25);
  // A detour through a double would have rounded this to 2^60.
  EXPECT_EQ(value("/dev3002/demods/0/big").as_int64(), (1LL << 60) - 1);
  // Switched off at the start and back to the saved 1 by the end.
  EXPECT_EQ(value("/dev3002/extrefs/0/enable").as_int64(), 1);
  // Three 16-bit numbers, low byte first. 70000 does not fit and keeps its low 16 bits: 70000 -
  // 65536 = 4464, which is 0x1170, stored as 70 11.
  EXPECT_EQ(value("/dev3002/vectors/1/data").at("hex").as_string(), "010002007011");
  EXPECT_THAT(std::string(value("/dev3002/vectors/6/data").at("hex").as_string()), ::testing::StartsWith("68656c6c6f"));
  EXPECT_EQ(value("/dev3002/vectors/3/data").at("hex").as_string(), "0100000000000010");
  const auto amplitude = value("/dev3002/sigouts/0/amplitude").as_object();
  EXPECT_EQ(amplitude.at("real").as_double(), 1.5);
  EXPECT_EQ(amplitude.at("imag").as_double(), -2.0);
}

TEST_F(SettingsApply, upper_case_listings_keep_the_reference_order_and_find_their_elements) {
  const auto device = savedDevice("dev3001");
  // Switched on after the save, so the file has its names in one case and the listing comes in the
  // other. `writes` lowers the paths, so the checks below can stay in lower case.
  emulator.command({{"cmd", "upper_json_keys"}, {"on", true}});
  test::LogRecords logs;
  apply(device, "dev3002");
  EXPECT_EQ(logs.countContaining("not found in settings file"), 0u);
  const auto order = writes();
  const auto position = [&](const std::string& path) {
    return std::find(order.begin() + 7, order.end(), path) - order.begin();
  };
  EXPECT_LT(position("/dev3002/extrefs/0/demodselect"), position("/dev3002/extrefs/0/enable"));
}

TEST_F(SettingsApply, the_oldest_family_lists_paths_and_writes_every_scalar_as_a_double) {
  const auto device = savedDevice("dev1");
  test::LogRecords logs;
  apply(device, "dev2");
  EXPECT_EQ(logs.countContaining("Unexpected settings type"), 0u);
  EXPECT_EQ(logs.countContaining("not found in settings file"), 0u);
  const auto order = writes();
  // Searches from the start, since this test expects no fixed block of disables. The check below
  // therefore shows only that the path was written.
  const auto position = [&](const std::string& path) {
    return std::find(order.begin(), order.end(), path) - order.begin();
  };
  EXPECT_LT(position("/dev2/extrefs/0/demodselect"), static_cast<long>(order.size()));
  EXPECT_EQ(value("/dev2/demods/0/rate").as_double(), 0.1);
}

TEST_F(SettingsApply, missing_elements_and_refused_vectors_are_reported_and_the_pass_goes_on) {
  auto device = savedDevice("dev3001");
  // The element is taken out of the tree, not emptied, so the apply meets a node of the device
  // that has no counterpart in the file.
  device.get_child("nodes.demods.ch0").erase("rate");
  device.put("nodes.demods.ch0.order", "3");
  emulator.command({{"cmd", "fault"}, {"type", setVectorRequest}, {"action", "refuse_chunk"}, {"code", 0x8000},
                    {"message", "refused"}});
  test::LogRecords logs;
  apply(device, "dev3002");
  // The warning names the path as it stands below "nodes", with dots and the channel prefix.
  EXPECT_EQ(logs.count(logging::Severity::warning, "Path 'demods.ch0.rate' not found in settings file."), 1u);
  EXPECT_EQ(logs.count(logging::Severity::warning,
                       "Error writing vector setting to the path '/dev3002/vectors/0/data' - ignored."),
            1u);
  // These two nodes are neither the missing one nor the refused one named above; they show that
  // one failure does not end the pass.
  EXPECT_EQ(value("/dev3002/demods/0/order").as_int64(), 3);
  EXPECT_EQ(value("/dev3002/vectors/8/data").at("element_type").as_int64(), 8);
}

TEST_F(SettingsApply, option_and_type_mismatches_only_warn) {
  auto device = savedDevice("dev3001");
  // With the attribute gone, the warning has to give the saved type as 'unknown'.
  device.get_child("<xmlattr>").erase("deviceType");
  // `add` appends another option element, where `put` would overwrite the first one. The three
  // names cover three cases: one that must raise no warning, one that is not known at all, and one
  // that is known but not present on this device.
  device.get_child("options").add("option", "KT5TA");
  device.get_child("options").add("option", "XYZ");
  device.get_child("options").add("option", "BOXCAR");
  test::LogRecords logs;
  // Applied to the device it was saved from, so the serials agree.
  apply(device, "dev3001");
  EXPECT_EQ(logs.count(logging::Severity::warning,
                       "Current device type 'JNLI' does not match the one saved in the settings file: 'unknown'"),
            1u);
  EXPECT_EQ(logs.count(logging::Severity::warning,
                       "Unknown option ('XYZ') found in the settings file. Consider upgrading to a newer Kestro "
                       "version."),
            1u);
  EXPECT_EQ(logs.count(logging::Severity::warning,
                       "Current device does not have the option 'BOXCAR' which is present in the settings file"),
            1u);
  EXPECT_EQ(logs.countContaining("KT5TA"), 0u);
}

TEST_F(SettingsApply, an_unknown_vector_type_name_ends_the_apply) {
  auto device = savedDevice("dev3001");
  // Changes only the attribute that names the vector's type; the data stay as saved.
  device.put("nodes.vectors.ch0.data.<xmlattr>.vectortype", "int");
  // Unlike a missing element or a refused vector, this is thrown to the caller. The save stands
  // outside the check, so an exception from it could not pass for the expected one.
  EXPECT_THROW(apply(device, "dev3002"), Exception);
}

}  // namespace
}  // namespace vornak
