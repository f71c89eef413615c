#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/sweeper/wqt/observable_parameter.hpp"
#include "modules/sweeper/wqt/wqt_sweeper_parameters.hpp"

namespace vornak::detail {
namespace {

TEST(ObservableParameters, a_value_notifies_on_first_set_and_on_change_only) {
  WqtSweeperParameters parameters;
  std::vector<std::uint64_t> seen;
  ScopedSubscription subscription(
      parameters.subscribeToGridPointIndex([&](std::uint64_t index) { seen.push_back(index); }, EvalGroup::ordinary));
  parameters.setGridPointIndex(0);  // first set: notifies although 0 is the stored value
  parameters.setGridPointIndex(0);
  parameters.setGridPointIndex(1);
  parameters.setGridPointIndex(1);
  parameters.resetGridPointIndex();
  EXPECT_EQ(1U, parameters.gridPointIndex());  // a reset keeps the value
  parameters.setGridPointIndex(1);
  EXPECT_EQ((std::vector<std::uint64_t>{0, 1, 1}), seen);
}

TEST(ObservableParameters, settling_time_and_timestamps_compare_exactly) {
  WqtSweeperParameters parameters;
  int settling = 0;
  int measured = 0;
  ScopedSubscription a(parameters.subscribeToSettlingTime([&](double) { ++settling; }));
  ScopedSubscription b(parameters.subscribeToLastMeasuredTimestamp([&](std::uint64_t) { ++measured; }));
  parameters.setSettlingTime(0.0);
  parameters.setSettlingTime(0.0);
  parameters.setSettlingTime(std::nextafter(0.5, 1.0));
  parameters.setSettlingTime(0.5);
  parameters.setLastMeasuredTimestamp(7);
  parameters.setLastMeasuredTimestamp(7);
  EXPECT_EQ(3, settling);
  EXPECT_EQ(1, measured);
  EXPECT_EQ(0.5, parameters.settlingTime());
}

TEST(ObservableParameters, group_one_runs_after_group_zero_whatever_the_connection_order) {
  WqtSweeperParameters parameters;
  std::string order;
  ScopedSubscription late(parameters.subscribeToGridPointIndex([&](std::uint64_t) { order += "L"; },
                                                               EvalGroup::afterOrdinary));
  ScopedSubscription first(parameters.subscribeToGridPointIndex([&](std::uint64_t) { order += "a"; },
                                                                EvalGroup::ordinary));
  ScopedSubscription later(parameters.subscribeToGridPointIndex([&](std::uint64_t) { order += "M"; },
                                                                EvalGroup::afterOrdinary));
  ScopedSubscription second(parameters.subscribeToGridPointIndex([&](std::uint64_t) { order += "b"; },
                                                                 EvalGroup::ordinary));
  parameters.setGridPointIndex(3);
  EXPECT_EQ("abLM", order);
}

TEST(ObservableParameters, properties_within_almost_equal_do_not_notify) {
  WqtSweeperParameters parameters;
  int calls = 0;
  ScopedSubscription subscription(
      parameters.subscribeToDemodulatorsProperties([&](const DemodulatorsPropertiesMap&) { ++calls; }));
  const DemodulatorKey key{DeviceSerial(8), DemodulatorIndex(0)};
  DemodulatorsPropertiesMap properties{{key, {0.001, 100.0, 4}}};
  parameters.setDemodulatorsProperties(properties);
  EXPECT_EQ(1, calls);

  properties[key].timeConstant = std::nextafter(0.001, 1.0);
  parameters.setDemodulatorsProperties(properties);
  EXPECT_EQ(1, calls);

  properties[key].timeConstant = 0.001 * (1 + 1e-9);
  parameters.setDemodulatorsProperties(properties);
  EXPECT_EQ(2, calls);

  properties[key].order = 3;
  parameters.setDemodulatorsProperties(properties);
  EXPECT_EQ(3, calls);

  properties[{DeviceSerial(8), DemodulatorIndex(1)}] = properties[key];
  parameters.setDemodulatorsProperties(properties);
  EXPECT_EQ(4, calls);

  parameters.setDemodulatorsProperties({});
  EXPECT_EQ(5, calls);
  EXPECT_TRUE(parameters.demodulatorsProperties().empty());
}

TEST(ObservableParameters, a_destroyed_subscription_is_not_called) {
  WqtSweeperParameters parameters;
  int calls = 0;
  {
    ScopedSubscription subscription(
        parameters.subscribeToGridPointIndex([&](std::uint64_t) { ++calls; }, EvalGroup::ordinary));
    parameters.setGridPointIndex(1);
  }
  parameters.setGridPointIndex(2);
  EXPECT_EQ(1, calls);

  ScopedSubscription moved;
  {
    ScopedSubscription subscription(
        parameters.subscribeToGridPointIndex([&](std::uint64_t) { ++calls; }, EvalGroup::ordinary));
    moved = std::move(subscription);
  }
  parameters.setGridPointIndex(3);
  EXPECT_EQ(2, calls);
}

TEST(ObservableParameters, a_throwing_subscriber_keeps_the_value_and_stops_the_later_ones) {
  WqtSweeperParameters parameters;
  int after = 0;
  ScopedSubscription thrower(parameters.subscribeToGridPointIndex(
      [](std::uint64_t) { throw std::runtime_error("subscriber failed"); }, EvalGroup::ordinary));
  ScopedSubscription behind(
      parameters.subscribeToGridPointIndex([&](std::uint64_t) { ++after; }, EvalGroup::afterOrdinary));
  EXPECT_THROW(parameters.setGridPointIndex(5), std::runtime_error);
  EXPECT_EQ(5U, parameters.gridPointIndex());
  EXPECT_EQ(0, after);
  parameters.setGridPointIndex(5);  // stored: no second notification
  EXPECT_EQ(0, after);
}

TEST(ObservableParameters, a_subscriber_may_set_another_value_inside_a_notification) {
  WqtSweeperParameters parameters;
  std::string trace;
  ScopedSubscription index(parameters.subscribeToGridPointIndex(
      [&](std::uint64_t i) {
        trace += "index;";
        parameters.setSettlingTime(static_cast<double>(i));
        trace += "index done;";
      },
      EvalGroup::ordinary));
  ScopedSubscription settling(parameters.subscribeToSettlingTime([&](double) { trace += "settling;"; }));
  parameters.setGridPointIndex(2);
  EXPECT_EQ("index;settling;index done;", trace);
}

}  // namespace
}  // namespace vornak::detail
