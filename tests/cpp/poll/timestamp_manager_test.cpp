/*
 * Checks a table that holds one current timestamp for each device, addressed by node path or by
 * device name. Stores and reads share the entries, whose order is that of first use, and two kinds
 * of path bypass the table: those without a device and those of the server.
 */
#include <gtest/gtest.h>

#include "qvInterface/qvCore/poll/TimestampManager.hpp"

namespace vornak {
namespace {

TEST(TimestampManager, stamps_by_device_and_records_devices_in_order_of_first_use) {
  TimestampManager manager;
  // An unknown device starts at 1, and this read already creates its entry. That is why dev123
  // precedes dev7 below, although dev7 is stored first.
  EXPECT_EQ(manager.currentTimestampForPath(NodePath("/dev123/demods/0/sample")), 1u);
  manager.storeCurrentTimestamp(NodePath("/dev7/demods/0/sample"), 5000);
  manager.storeCurrentTimestamp(NodePath("/dev123/demods/1/sample"), 700);
  EXPECT_EQ(manager.currentTimestampForPath(NodePath("/dev7/oscs/0/freq")), 5000u);
  EXPECT_EQ(manager.currentTimestampForDevice("dev123"), 700u);
  EXPECT_EQ(manager.currentTimestamps(),
            (TimestampManager::Entries{{"dev123", 700}, {"dev7", 5000}}));

  // The iterator refers to the entry itself, so the change shows in the next read.
  manager.currentTimestampIterForDevice("dev7")->second += 1;
  EXPECT_EQ(manager.currentTimestampForDevice("dev7"), 5001u);
  manager.clear();
  EXPECT_TRUE(manager.currentTimestamps().empty());
}

// A stream stores one path again and again; its device's entry must follow a clear and the
// devices added in between, and a path without device must keep changing nothing.
TEST(TimestampManager, repeated_stores_of_one_path_reach_its_device_across_clears_and_other_devices) {
  TimestampManager manager;
  const std::string path = "/dev7/demods/0/sample";
  manager.storeCurrentTimestamp(path, 10);
  manager.storeCurrentTimestamp(path, 20);
  manager.storeCurrentTimestamp("/dev8/demods/0/sample", 5);
  manager.storeCurrentTimestamp("/zi/config/port", 99);
  manager.storeCurrentTimestamp("/zi/config/port", 98);
  manager.storeCurrentTimestamp(path, 30);
  EXPECT_EQ(manager.currentTimestamps(), (TimestampManager::Entries{{"dev7", 30}, {"dev8", 5}}));

  manager.clear();
  // Before the clear dev7 was the first entry; now dev9 takes that place with its start value 1. A
  // position remembered for the path would make the stores hit dev9.
  manager.currentTimestampIterForDevice("dev9");
  manager.storeCurrentTimestamp(path, 40);
  manager.storeCurrentTimestamp(path, 50);
  EXPECT_EQ(manager.currentTimestamps(), (TimestampManager::Entries{{"dev9", 1}, {"dev7", 50}}));
}

TEST(TimestampManager, paths_without_device_get_one_and_change_nothing) {
  TimestampManager manager;
  manager.storeCurrentTimestamp(NodePath("/zi/config/port"), 99);
  EXPECT_EQ(manager.currentTimestampForPath(NodePath("/zi/config/port")), 1u);
  EXPECT_EQ(manager.currentTimestampForDevice(""), 1u);
  EXPECT_TRUE(manager.currentTimestamps().empty());
}

TEST(TimestampManager, server_paths_get_the_server_clock) {
  TimestampManager manager;
  const std::uint64_t before = fakeCurrentServerTimestamp();
  const std::uint64_t stamped = manager.currentTimestampForPath(NodePath("/qv/about/version"));
  EXPECT_GE(stamped, before);
  // The two clock readings enclose the stamp. Equality is allowed, as successive readings may fall
  // on one tick.
  EXPECT_GE(fakeCurrentServerTimestamp(), stamped) << "the clock does not run backwards";
  EXPECT_TRUE(manager.currentTimestamps().empty());
}

}  // namespace
}  // namespace vornak
