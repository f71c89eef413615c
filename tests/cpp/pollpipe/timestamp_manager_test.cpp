/*
 * Checks the timestamps kept per device, where the device is the first path element, such as
 * "dev7" in "/dev7/oscs/0/freq". Paths below one device share a stamp, so storing through one node
 * changes what its siblings read. Paths under /zi store nothing and read 1, while /qv paths read
 * the server clock.
 */
#include <gtest/gtest.h>

#include "qvInterface/qvCore/poll/TimestampManager.hpp"

namespace vornak {
namespace {

TEST(TimestampManager, stamps_by_device_and_records_devices_in_order_of_first_use) {
  TimestampManager manager;
  // This read already creates the entry for dev123, which is why it is listed before dev7 although
  // dev7 is stored first.
  EXPECT_EQ(manager.currentTimestampForPath(NodePath("/dev123/demods/0/sample")), 1u);
  manager.storeCurrentTimestamp(NodePath("/dev7/demods/0/sample"), 5000);
  manager.storeCurrentTimestamp(NodePath("/dev123/demods/1/sample"), 700);
  EXPECT_EQ(manager.currentTimestampForPath(NodePath("/dev7/oscs/0/freq")), 5000u);
  EXPECT_EQ(manager.currentTimestampForDevice("dev123"), 700u);
  EXPECT_EQ(manager.currentTimestamps(),
            (TimestampManager::Entries{{"dev123", 700}, {"dev7", 5000}}));

  manager.currentTimestampIterForDevice("dev7")->second += 1;
  EXPECT_EQ(manager.currentTimestampForDevice("dev7"), 5001u);
  manager.clear();
  EXPECT_TRUE(manager.currentTimestamps().empty());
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
  // Bracketing the stamp between two clock readings avoids depending on an exact time.
  EXPECT_GE(stamped, before);
  EXPECT_GE(fakeCurrentServerTimestamp(), stamped) << "the clock does not run backwards";
  EXPECT_TRUE(manager.currentTimestamps().empty());
}

}  // namespace
}  // namespace vornak
