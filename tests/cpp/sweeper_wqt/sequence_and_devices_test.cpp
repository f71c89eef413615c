#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/sweeper/wqt/lazy_device_props.hpp"
#include "modules/sweeper/wqt/settling_time_mastermind.hpp"
#include "modules/sweeper/wqt/sweeper_grid_sequence_executor.hpp"
#include "modules/sweeper/wqt/wqt_sweeper_parameters.hpp"
#include "sweeper_wqt/wqt_device_fixture.hpp"

namespace vornak::detail {
namespace {

class SweepDevices : public test::WqtDevices {
protected:
  SweepDevices() : immutables(*session) {}

  ConstWqtSweeperParameters immutables;
  WqtSweeperParameters mutables;
};

TEST_F(SweepDevices, device_properties_are_read_once_until_the_cache_is_cleared) {
  const LazyDeviceProps props(*session);
  clearRequests();
  EXPECT_EQ(1.0 / 1024, props.timebase(DeviceSerial(8)));
  EXPECT_EQ(1.0 / 1024, props.timebase(DeviceSerial(8)));
  EXPECT_EQ(DeviceTypeCode::WQTLI, props.type(DeviceSerial(8)).code());
  EXPECT_EQ(DeviceTypeCode::YTGLI, props.type(DeviceSerial(10)).code());
  EXPECT_EQ(DeviceTypeCode::WQTLI, props.type(DeviceSerial(8)).code());
  EXPECT_EQ(1U, requestsFor("/dev8/system/properties/timebase"));
  EXPECT_EQ(1U, requestsFor("/dev8/features/devtype"));

  props.clearCache();
  EXPECT_EQ(1.0 / 1024, props.timebase(DeviceSerial(8)));
  EXPECT_EQ(2U, requestsFor("/dev8/system/properties/timebase"));
}

TEST_F(SweepDevices, a_failed_read_is_not_cached) {
  const LazyDeviceProps props(*session);
  EXPECT_ANY_THROW(props.timebase(DeviceSerial(77)));
  setDouble("/dev77/system/properties/timebase", 0.5);
  EXPECT_EQ(0.5, props.timebase(DeviceSerial(77)));
}

TEST_F(SweepDevices, the_executor_writes_each_step_to_every_device_and_then_finishes) {
  immutables.devices = {DeviceSerial(8), DeviceSerial(9)};
  immutables.gridPoints = {1e6, 1.5e9, 1.52e9};
  immutables.gridSequence = makeSweeperGridSequence(immutables.gridPoints, "multiband/sigins/0/oscs/1",
                                                    getWqtliBands());
  setInt("/dev8/sigins/0/rfpath", 1);
  std::vector<std::uint64_t> indices;
  ScopedSubscription subscription(
      mutables.subscribeToGridPointIndex([&](std::uint64_t i) { indices.push_back(i); }, EvalGroup::ordinary));

  SweeperGridSequenceExecutor executor(*session, immutables, mutables);
  for (const char* device : {"/dev8", "/dev9"}) {
    SCOPED_TRACE(device);
    EXPECT_EQ(0, nodeInt(device + std::string("/sigins/0/rfpath")));
    EXPECT_EQ(0, nodeInt(device + std::string("/sigouts/0/rfpath")));
    EXPECT_EQ(1e6, nodeDouble(device + std::string("/oscs/1/freq")));
  }
  EXPECT_FALSE(executor.finished());

  executor.next();
  for (const char* device : {"/dev8", "/dev9"}) {
    SCOPED_TRACE(device);
    EXPECT_EQ(1, nodeInt(device + std::string("/sigins/0/rfpath")));
    EXPECT_EQ(1.6e9, nodeDouble(device + std::string("/synthesizers/0/centerfreq")));
    EXPECT_EQ(-1e8, nodeDouble(device + std::string("/oscs/1/freq")));
  }
  executor.next();
  EXPECT_EQ(-8e7, nodeDouble("/dev9/oscs/1/freq"));
  EXPECT_FALSE(executor.finished());

  clearRequests();
  executor.next();
  EXPECT_TRUE(executor.finished());
  EXPECT_EQ(0U, setRequests());
  EXPECT_EQ((std::vector<std::uint64_t>{0, 1, 2, 3}), indices);
}

TEST_F(SweepDevices, the_executor_without_devices_only_counts) {
  immutables.gridPoints = {1, 2};
  immutables.gridSequence = makeSweeperGridSequence(immutables.gridPoints, "oscs/0/freq", getWqtliBands());
  clearRequests();
  SweeperGridSequenceExecutor executor(*session, immutables, mutables);
  executor.next();
  executor.next();
  EXPECT_TRUE(executor.finished());
  EXPECT_EQ(2U, mutables.gridPointIndex());
  EXPECT_EQ(0U, setRequests());
}

TEST_F(SweepDevices, a_failed_write_does_not_advance_the_index) {
  immutables.devices = {DeviceSerial(8)};
  immutables.gridPoints = {1, 2};
  immutables.gridSequence = {{{RelativePath("oscs/0/freq"), 1.0}}, {{RelativePath("oscs/0/freq"), 2.0}}};
  SweeperGridSequenceExecutor executor(*session, immutables, mutables);
  emulator.command({{"cmd", "remove_node"}, {"path", "/dev8/oscs/0/freq"}});
  EXPECT_ANY_THROW(executor.next());
  EXPECT_EQ(0U, mutables.gridPointIndex());
}

TEST_F(SweepDevices, the_tracker_follows_the_centre_frequency_of_the_current_point) {
  immutables.gridPoints = {1e6, 1.5e9, 1.52e9, 3.05e9, 2e6};
  immutables.gridSequence = makeSweeperGridSequence(immutables.gridPoints, "multiband/sigins/0/oscs/0",
                                                    getWqtliBands());
  CenterFrequencyTracker tracker(immutables, mutables);
  EXPECT_TRUE(std::isnan(tracker.centerFrequency()));
  const std::vector<double> expected{0.0, 1.6e9, 1.6e9, 2.9e9, 0.0};
  for (std::uint64_t i = 0; i < expected.size(); ++i) {
    mutables.setGridPointIndex(i);
    EXPECT_EQ(expected[i], tracker.centerFrequency()) << "point " << i;
  }
  mutables.setGridPointIndex(expected.size());  // past the end: unchanged
  EXPECT_EQ(0.0, tracker.centerFrequency());

  // A centre frequency wins over a switch to baseband in the same step.
  immutables.gridSequence = {{{RfModePath::make(RfModePath::input, "0"), std::int64_t{0}},
                              {CenterFrequencyPath::make("1"), 4e9}}};
  mutables.setGridPointIndex(0);
  EXPECT_EQ(4e9, tracker.centerFrequency());
}

TEST_F(SweepDevices, an_ordinary_grid_leaves_the_centre_unknown) {
  immutables.gridPoints = {1e6, 2e6};
  immutables.gridSequence = makeSweeperGridSequence(immutables.gridPoints, "oscs/0/freq", getWqtliBands());
  CenterFrequencyTracker tracker(immutables, mutables);
  mutables.setGridPointIndex(0);
  mutables.setGridPointIndex(1);
  EXPECT_TRUE(std::isnan(tracker.centerFrequency()));
}

}  // namespace
}  // namespace vornak::detail
