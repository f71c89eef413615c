#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "io/protocol/session/binmsg/BinmsgConnection.hpp"
#include "modules/factory/core_module_factory.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "support/eventually.hpp"
#include "binmsg/emulator_process.hpp"

namespace vornak {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr int kSetInt = 7;
constexpr int kSetDouble = 8;
constexpr int kSyncSetInt = 19;
constexpr int64_t kLead = 0x2000000000LL;

struct Write {
  int type;
  std::string path;
  double value;
  bool operator==(const Write&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Write& w) {
  return os << "{" << w.type << " " << w.path << " " << w.value << "}";
}

class MultiDeviceSync : public ::testing::Test {
protected:
  MultiDeviceSync() {
    session = std::make_unique<ClientSession>("127.0.0.1", emulator.port(), std::make_unique<BinmsgConnection>(),
                                              QV_API_LEVEL6);
    session->connect();
    module = makeModule(CoreModuleType::multiDeviceSync, carrier, *session, "", "");
  }
  ~MultiDeviceSync() override {
    try {
      module->stop();
    } catch (const std::exception&) {
    }
  }

  static bool waitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit = 30000ms) {
    return test::eventually(ready, limit, 20ms);
  }

  void set(const std::string& name, int64_t value) { module->set("multiDeviceSyncModule/" + name, value); }
  void set(const std::string& name, const std::string& value) {
    module->set("multiDeviceSyncModule/" + name, value);
  }
  int64_t status() { return module->getInt("multiDeviceSyncModule/status"); }
  int64_t start() { return module->getInt("multiDeviceSyncModule/start"); }
  std::string message() { return module->getString("multiDeviceSyncModule/message"); }

  void setNode(const std::string& path, int64_t value, int valueType = 2) {
    emulator.command({{"cmd", "set_node"}, {"path", path}, {"value_type", valueType}, {"value", value}});
  }
  void setText(const std::string& path, const std::string& value) {
    emulator.command({{"cmd", "set_node"}, {"path", path}, {"value_type", 7}, {"value", value}});
  }
  void changeNode(const std::string& path, int64_t value) {
    emulator.command({{"cmd", "change_node"}, {"path", path}, {"value", value}});
  }
  boost::json::value node(const std::string& path) {
    return emulator.command({{"cmd", "node"}, {"path", path}}).at("value");
  }
  int64_t intNode(const std::string& path) { return node(path).as_int64(); }
  double doubleNode(const std::string& path) {
    const auto v = node(path);
    return v.is_double() ? v.as_double() : static_cast<double>(v.as_int64());
  }

  // Number writes the emulator received, oldest first; `filter` selects paths by substring.
  std::vector<Write> writes(const std::string& filter = "") {
    std::vector<Write> out;
    for (const auto& entry : emulator.requestLog()) {
      const auto& record = entry.as_object();
      const int type = static_cast<int>(record.at("type").as_int64());
      if (type != kSetInt && type != kSetDouble && type != kSyncSetInt) {
        continue;
      }
      const std::string path(record.at("path").as_string());
      if (path.find(filter) == std::string::npos) {
        continue;
      }
      const auto bytes = test::fromHex(std::string(record.at("payload").as_string()));
      double value = 0.0;
      if (type == kSetDouble) {
        std::memcpy(&value, bytes.data(), 8);
      } else {
        int64_t v = 0;
        std::memcpy(&v, bytes.data(), 8);
        value = static_cast<double>(v);
      }
      out.push_back({type, path, value});
    }
    return out;
  }

  void run(int group, const std::string& devices) {
    set("group", group);
    set("devices", devices);
    module->execute();
    set("start", 1);
  }

  test::EmulatorProcess emulator{{"--scenario", "mds"}};
  threading::ExceptionCarrier carrier{1024};
  std::unique_ptr<ClientSession> session;
  std::shared_ptr<CoreModule> module;
};

TEST_F(MultiDeviceSync, an_unexecuted_module_touches_no_node) {
  set("group", 1);
  set("devices", "dev1001,dev1002");
  set("start", 1);
  std::this_thread::sleep_for(600ms);
  for (const auto& entry : emulator.requestLog()) {
    EXPECT_EQ(entry.as_object().at("path").as_string(), "") << entry;
  }
  EXPECT_EQ(status(), 0);
}

TEST_F(MultiDeviceSync, one_device_is_too_few_and_releases_the_group) {
  run(1, "dev3001");
  ASSERT_TRUE(waitFor([&] { return status() == -1 && start() == 0; }));
  EXPECT_EQ(message(), "Error: Too few devices detected!");
  EXPECT_EQ(intNode("/qv/mds/groups/1/status"), -1);
  // The group is released last, after "start" drops.
  EXPECT_TRUE(waitFor([&] { return intNode("/qv/mds/groups/1/locked") == 0; }));
}

TEST_F(MultiDeviceSync, device_checks_refuse_mixed_families_and_a_bad_timebase) {
  run(1, "dev3001,dev1001");
  ASSERT_TRUE(waitFor([&] { return status() == -1 && start() == 0; }));
  EXPECT_EQ(message(), "Error: Devices are of incompatible types!");

  emulator.command({{"cmd", "set_node"}, {"path", "/dev3001/system/properties/timebase"}, {"value_type", 1},
                    {"value", 0.0}});
  set("devices", "dev3001,dev3002");
  set("start", 1);
  ASSERT_TRUE(waitFor([&] { return message() == "Error: Invalid timebase of device dev3001."; }));
  ASSERT_TRUE(waitFor([&] { return start() == 0; }));
  EXPECT_EQ(status(), -1);
}

TEST_F(MultiDeviceSync, a_group_locked_elsewhere_is_only_reported) {
  setNode("/qv/mds/groups/2/locked", 1);
  setNode("/qv/mds/groups/2/status", 2);
  setText("/qv/mds/groups/2/devices", "dev1001,dev1002");
  run(2, "dev3001,dev3002");
  ASSERT_TRUE(waitFor([&] { return message() == "Devices are synchronized by another session."; }));
  EXPECT_EQ(status(), 2);
  EXPECT_EQ(module->getString("multiDeviceSyncModule/devices"), "dev1001,dev1002");
  EXPECT_TRUE(writes("/qv/mds/groups/2").empty());
}

TEST_F(MultiDeviceSync, recover_takes_over_an_alive_group_and_monitors) {
  setNode("/qv/mds/groups/3/status", 2);
  setText("/qv/mds/groups/3/devices", "dev1001,dev1002");
  set("group", 3);
  set("recover", 1);
  module->execute();
  ASSERT_TRUE(waitFor([&] { return start() == 1; }));
  EXPECT_EQ(module->getString("multiDeviceSyncModule/devices"), "dev1001,dev1002");
  EXPECT_EQ(intNode("/qv/mds/groups/3/locked"), 1);
  ASSERT_TRUE(waitFor([&] { return message() == "Multi-Device Sync done. Monitoring..."; }));
  EXPECT_EQ(status(), 2);
  // Recovery does not synchronise again: no device setting is written.
  EXPECT_TRUE(writes("/dev").empty());
}

TEST_F(MultiDeviceSync, a_group_that_never_locks_fails_after_the_wait) {
  emulator.command({{"cmd", "mds_never_lock"}, {"group", 4}});
  run(4, "dev1001,dev1002");
  ASSERT_TRUE(waitFor([&] { return message() == "Error: Could not lock the group."; }, 15s));
  ASSERT_TRUE(waitFor([&] { return start() == 0 && status() == -1; }));
  EXPECT_TRUE(writes("/dev").empty());
}

TEST_F(MultiDeviceSync, kt5_sets_one_sync_time_and_monitors_the_time_stamps) {
  // 210 MHz ticks: 12.5 s and 13.25 s.
  setNode("/dev1001/status/time", 2625000000LL);
  setNode("/dev1002/status/time", 2782500000LL);
  run(5, "dev1001,dev1002");
  ASSERT_TRUE(waitFor([&] { return status() == 2; }));
  EXPECT_EQ(intNode("/qv/mds/groups/5/status"), 2);
  EXPECT_EQ(intNode("/qv/mds/groups/5/locked"), 1);
  EXPECT_EQ(message(), "Sync Done. Monitoring...");
  EXPECT_THAT(writes("/dev"),
              ElementsAre(Write{kSetInt, "/dev1001/system/extclk", 0}, Write{kSetInt, "/dev1001/system/syncenable", 0},
                          Write{kSetInt, "/dev1002/system/extclk", 1}, Write{kSetInt, "/dev1002/system/syncenable", 1},
                          Write{kSetDouble, "/dev1002/system/synctime", 14.25},
                          Write{kSetDouble, "/dev1001/system/synctime", 14.25},
                          Write{kSetInt, "/dev1001/system/syncreset", 1},
                          Write{kSetInt, "/dev1001/system/syncreset", 0}));
  // A device that drifts away by more than 0.1 s fails the next check.
  setNode("/dev1002/status/time", 2992500000LL + 42000000LL);
  ASSERT_TRUE(waitFor([&] { return status() == -1; }));
  EXPECT_EQ(message(), "Timestamp mismatch detected (0.200000). ");
  EXPECT_TRUE(waitFor([&] { return start() == 0 && intNode("/qv/mds/groups/5/locked") == 0; }));
}

TEST_F(MultiDeviceSync, clearing_start_after_kt5_only_releases_the_group) {
  run(5, "dev1001,dev1002");
  ASSERT_TRUE(waitFor([&] { return status() == 2; }));
  emulator.command({{"cmd", "clear_log"}});
  set("start", 0);
  ASSERT_TRUE(waitFor([&] { return status() == 0 && intNode("/qv/mds/groups/5/locked") == 0; }));
  EXPECT_EQ(intNode("/qv/mds/groups/5/status"), 0);
  EXPECT_TRUE(writes("/dev").empty());
  EXPECT_EQ(intNode("/dev1002/system/extclk"), 1);
}

TEST_F(MultiDeviceSync, jn_starts_every_device_two_seconds_after_the_latest_stamp) {
  const std::vector<std::string> devices{"dev2001", "dev2002", "dev2003"};
  const std::vector<int64_t> stamps{1000, 5000, 3000};
  for (std::size_t i = 0; i < devices.size(); ++i) {
    setNode("/" + devices[i] + "/raw/mds/timestamp", stamps[i], 33);
    setNode("/" + devices[i] + "/raw/mds/syncvalid", 1);
    setNode("/" + devices[i] + "/raw/mds/armed", 1);
  }
  setText("/dev2002/system/boardrevisions/0", "1.3");
  run(6, "dev2001,dev2002,dev2003");
  ASSERT_TRUE(waitFor([&] { return message() == "Waiting for pulse to start sync."; }));
  ASSERT_TRUE(waitFor([&] {
    emulator.command({{"cmd", "stream"}, {"path", "/dev2001/raw/mds/timestamp"}, {"subscribed_only", true}});
    return message() == "Waiting for synchronization to complete.";
  }));
  for (const auto& d : devices) {
    EXPECT_EQ(intNode("/" + d + "/raw/mds/timestamp"), 120005000);
    EXPECT_EQ(intNode("/" + d + "/raw/mds/dspreset"), 1);
  }
  ASSERT_TRUE(waitFor([&] { return status() == 2; }));
  EXPECT_EQ(message(),
            "Sync Done. Monitoring...\nWarning: found 1 out of 3 devices with hardware revision < 1.4. "
            "Degraded precision is expected.");
  // An unarmed device fails monitoring.
  setNode("/dev2003/raw/mds/armed", 0);
  ASSERT_TRUE(waitFor([&] { return status() == -1; }));
  EXPECT_EQ(message(), "Device dev2003 not able to synchronize.");
  // The status is reported before the devices are disabled.
  EXPECT_TRUE(waitFor([&] { return intNode("/dev2001/raw/mds/drive") == 0; }));
}

TEST_F(MultiDeviceSync, vrx_compensates_trigger_delays_and_stamps_along_the_chain) {
  setNode("/dev3001/raw/mds/measure", 5);
  setNode("/dev3002/raw/mds/measure", 7);
  setNode("/dev3003/raw/mds/measure", 11);
  run(7, "dev3001,dev3002,dev3003");
  ASSERT_TRUE(waitFor([&] { return status() == 2; }));
  EXPECT_EQ(message(), "Synchronization done. Monitoring...");
  EXPECT_THAT(writes("trigdelay"),
              ElementsAre(Write{kSyncSetInt, "/dev3002/raw/mds/trigdelay", 7},
                          Write{kSyncSetInt, "/dev3003/raw/mds/trigdelay", 18},
                          Write{kSetInt, "/dev3003/raw/mds/trigdelay", 5},
                          Write{kSetInt, "/dev3002/raw/mds/trigdelay", 16},
                          Write{kSetInt, "/dev3001/raw/mds/trigdelay", 0}));
  EXPECT_EQ(intNode("/dev3001/raw/mds/timestamp"), kLead + 16);
  EXPECT_EQ(intNode("/dev3002/raw/mds/timestamp"), kLead);
  EXPECT_EQ(intNode("/dev3003/raw/mds/timestamp"), kLead + 8);

  // Clearing "start" while monitoring disables the devices and releases the group.
  emulator.command({{"cmd", "clear_log"}});
  set("start", 0);
  ASSERT_TRUE(waitFor([&] { return status() == 0 && intNode("/qv/mds/groups/7/locked") == 0; }));
  EXPECT_EQ(message(), "");
  EXPECT_THAT(writes("/raw/mds/start"), ElementsAre(Write{kSyncSetInt, "/dev3001/raw/mds/start", 0},
                                                     Write{kSyncSetInt, "/dev3002/raw/mds/start", 0},
                                                     Write{kSyncSetInt, "/dev3003/raw/mds/start", 0}));
  EXPECT_EQ(intNode("/qv/mds/groups/7/status"), 0);
}

TEST_F(MultiDeviceSync, vrx_measurement_without_completion_times_out) {
  emulator.command({{"cmd", "mds_ready"}, {"device", "dev3002"}, {"answers", {{"3", 0}, {"default", 4}}}});
  const auto begin = std::chrono::steady_clock::now();
  run(8, "dev3001,dev3002");
  ASSERT_TRUE(waitFor([&] { return message() == "Timeout during delay measurement."; }));
  // 52 wait passes of 100 ms each.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 5200ms);
  ASSERT_TRUE(waitFor([&] { return status() == -1 && start() == 0; }));
  EXPECT_TRUE(writes("trigdelay").empty());
}

TEST_F(MultiDeviceSync, vrx_error_bit_disables_at_once) {
  emulator.command({{"cmd", "mds_ready"}, {"device", "dev3001"}, {"answers", {{"2", 12}}}});
  run(8, "dev3001,dev3002");
  ASSERT_TRUE(waitFor([&] { return status() == -1 && start() == 0; }));
  EXPECT_EQ(message(), "Trigger line delay calibration...");
  // The measurement (op 3) never starts.
  for (const auto& w : writes("/raw/mds/start")) {
    EXPECT_NE(w.value, 3) << w;
  }
}

TEST_F(MultiDeviceSync, pbawg_orders_the_devices_by_the_trigger_ring) {
  // Cabled dev4001 -> dev4003 -> dev4002 -> dev4001.
  emulator.command({{"cmd", "mds_ring"},
                    {"ring", {{"dev4001", "dev4003"}, {"dev4003", "dev4002"}, {"dev4002", "dev4001"}}}});
  setNode("/dev4001/raw/mds/measure", 4);
  setNode("/dev4003/raw/mds/measure", 6);
  setNode("/dev4002/raw/mds/measure", 10);
  run(9, "dev4001,dev4003,dev4002");
  ASSERT_TRUE(waitFor([&] { return status() == 2; }));
  EXPECT_EQ(intNode("/dev4001/raw/mds/index"), 0);
  EXPECT_EQ(intNode("/dev4003/raw/mds/index"), 1);
  EXPECT_EQ(intNode("/dev4002/raw/mds/index"), 2);
  EXPECT_EQ(intNode("/dev4003/raw/mds/trigdelay"), 6680);
  EXPECT_EQ(intNode("/dev4002/raw/mds/trigdelay"), 3337);
  EXPECT_EQ(intNode("/dev4001/raw/mds/trigdelay"), 0);
  for (const auto& d : {"dev4001", "dev4002", "dev4003"}) {
    EXPECT_EQ(intNode(std::string("/") + d + "/raw/system/mds/timestamp"), kLead) << d;
    EXPECT_EQ(intNode(std::string("/") + d + "/raw/mds/start"), 9) << d;
  }
  // The oscillator link needs the sync pulse on every device.
  set("phasesync", 1);
  ASSERT_TRUE(waitFor([&] { return message() == "Osc phase sync done.\nMonitoring..."; }));
  EXPECT_EQ(module->getInt("multiDeviceSyncModule/phasesync"), 0);
}

TEST_F(MultiDeviceSync, pbawg_list_against_the_ring_does_not_close_the_loop) {
  emulator.command({{"cmd", "mds_ring"},
                    {"ring", {{"dev4001", "dev4003"}, {"dev4003", "dev4002"}, {"dev4002", "dev4001"}}}});
  run(9, "dev4001,dev4002,dev4003");
  ASSERT_TRUE(waitFor([&] { return status() == -1 && start() == 0; }));
  EXPECT_EQ(message(), "Error: Check if devices are correctly connected! (loop not closed)");
  EXPECT_EQ(intNode("/dev4001/raw/system/mds/mode"), 0);
}

TEST_F(MultiDeviceSync, pbawg_probe_that_returns_into_the_ring_fails) {
  // dev4001 -> dev4002 -> dev4001: dev4003 is never reached.
  emulator.command({{"cmd", "mds_ring"}, {"ring", {{"dev4001", "dev4002"}, {"dev4002", "dev4001"}}}});
  run(9, "dev4001,dev4002,dev4003");
  ASSERT_TRUE(waitFor([&] { return status() == -1 && start() == 0; }));
  EXPECT_EQ(message(), "Error: Check if devices are correctly connected! (loop not closed)");
}

}  // namespace
}  // namespace vornak
