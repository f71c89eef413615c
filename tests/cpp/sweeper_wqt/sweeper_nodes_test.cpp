#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/sweeper/settling.hpp"
#include "nodes/paths_and_props/node_path.hpp"
#include "modules/common/demodulator_filter.hpp"
#include "modules/common/module_param.hpp"
#include "modules/common/module_param_factory.hpp"
#include "modules/sweeper/wqt/wqt_sweeper_nodes.hpp"
#include "foundation/Exception.hpp"
#include "support/log_records.hpp"
#include "sweeper_wqt/wqt_device_fixture.hpp"

namespace vornak::detail {
namespace {

class SweeperNodesTest : public test::WqtDevices {
protected:
  SweeperNodesTest()
      : nodes(ModuleParamFactory(params, mutex), "sweep", *session, [this] { ++restarts; }) {}

  ModuleParam& param(const std::string& name) { return *params.at("/" + name); }
  void set(const std::string& name, const std::string& value) {
    dynamic_cast<ModuleParamString&>(param(name)).set(value);
  }
  void set(const std::string& name, double value) { param(name).set(value); }
  void set(const std::string& name, long long value) { param(name).set(value); }
  double getDouble(const std::string& name) { return dynamic_cast<ModuleParamDouble&>(param(name)).getDouble(); }
  long long getInt(const std::string& name) { return dynamic_cast<ModuleParamInt&>(param(name)).getInt(); }
  std::string getString(const std::string& name) { return dynamic_cast<ModuleParamString&>(param(name)).getString(); }
  std::string message(const std::function<void()>& call) {
    try {
      call();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no exception";
  }
  std::string step(std::size_t index) {
    std::string text;
    for (const auto& [path, value] : nodes.immutables().gridSequence.at(index)) {
      text += path.toString() + (value.index() == 0 ? "=i " : "=d ");
    }
    return text;
  }

  ModuleParamFactory::ParamMap params;
  std::mutex mutex;
  int restarts = 0;
  WqtSweeperNodes nodes;
};

TEST_F(SweeperNodesTest, starts_with_the_default_grid_and_all_parameters) {
  EXPECT_EQ(28U, params.size());
  const auto& points = nodes.immutables().gridPoints;
  ASSERT_EQ(100U, points.size());
  EXPECT_EQ(1000.0, points.front());
  EXPECT_DOUBLE_EQ(1000000.0, points.back());
  EXPECT_EQ(100U, nodes.immutables().gridSequence.size());
  EXPECT_EQ("oscs/0/freq=d ", step(0));
  EXPECT_EQ(1, restarts);
  EXPECT_TRUE(std::isnan(getDouble("remainingtime")));
  EXPECT_EQ(1U, nodes.numLoops());
  EXPECT_EQ(100000U, nodes.historyLength());
  EXPECT_FALSE(nodes.endless());
}

TEST_F(SweeperNodesTest, a_device_grid_node_sets_the_device_and_sweeps_relative) {
  set("gridnode", std::string("/dev8/multiband/sigins0/oscs1"));
  EXPECT_EQ("multiband/sigins/0/oscs/1", nodes.gridNode());
  EXPECT_EQ("/dev8/multiband/sigins0/oscs1", getString("gridnode"));
  EXPECT_EQ("dev8", getString("device"));
  EXPECT_EQ(1U, nodes.immutables().devices.count(DeviceSerial(8)));
  EXPECT_EQ("sigouts/0/rfpath=i sigins/0/rfpath=i oscs/1/freq=d ", step(0));
  EXPECT_EQ("oscs/1/freq=d ", step(1));

  set("gridnode", std::string("/oscs/0/freq"));
  EXPECT_EQ("oscs/0/freq", nodes.gridNode());
  EXPECT_EQ("oscs/0/freq=d ", step(0));
}

TEST_F(SweeperNodesTest, grid_parameters_rebuild_points_in_scan_order) {
  set("start", 1.0);
  set("stop", 5.0);
  set("samplecount", 5LL);
  EXPECT_EQ((std::vector<double>{1, 2, 3, 4, 5}), nodes.immutables().gridPoints);
  const std::vector<std::vector<double>> orders{
      {1, 5, 3, 2, 4}, {1, 2, 3, 4, 5, 4, 3, 2, 1}, {5, 4, 3, 2, 1}, {1, 2, 3, 4, 5}};
  for (long long scan : {1LL, 2LL, 3LL, 0LL}) {
    set("scan", scan);
    EXPECT_EQ(orders[static_cast<std::size_t>(scan + 3) % 4], nodes.immutables().gridPoints) << "scan " << scan;
    EXPECT_EQ(nodes.immutables().gridPoints.size(), nodes.immutables().gridSequence.size());
  }
  set("stop", 1000.0);
  set("samplecount", 4LL);
  set("xmapping", 1LL);
  const auto& log = nodes.immutables().gridPoints;
  ASSERT_EQ(4U, log.size());
  EXPECT_NEAR(10.0, log[1], 1e-9);

  // A start at or below zero cannot be logarithmic.
  set("start", 0.0);
  EXPECT_EQ(0, getInt("xmapping"));
  EXPECT_EQ(makeLinearGrid(0, 1000, 4), nodes.immutables().gridPoints);
}

TEST_F(SweeperNodesTest, a_multiband_grid_beyond_the_bands_is_refused_and_keeps_the_old_grid) {
  set("gridnode", std::string("multiband/sigins/0/oscs/0"));
  set("stop", 8e9);
  const auto points = nodes.immutables().gridPoints;
  const auto steps = nodes.immutables().gridSequence.size();
  EXPECT_EQ("Grid value above the highest frequency band.", message([&] { set("stop", 8.6e9); }));
  EXPECT_EQ(points, nodes.immutables().gridPoints);
  EXPECT_EQ(steps, nodes.immutables().gridSequence.size());
}

TEST_F(SweeperNodesTest, a_device_list_with_another_model_is_refused_and_leaves_no_device) {
  set("device", std::string("dev8,dev9"));
  EXPECT_EQ(2U, nodes.immutables().devices.size());
  EXPECT_EQ("The sweep does not support the device type: WQTSG4.",
            message([&] { set("device", std::string("dev8,dev11")); }));
  EXPECT_TRUE(nodes.immutables().devices.empty());
  EXPECT_NE("no exception", message([&] { set("device", std::string("dev8,,x")); }));
  EXPECT_TRUE(nodes.immutables().devices.empty());
  set("device", std::string("dev10"));
  EXPECT_EQ(1U, nodes.immutables().devices.count(DeviceSerial(10)));
  // Clearing the list empties the sweep without an error.
  set("device", std::string(""));
  EXPECT_TRUE(nodes.immutables().devices.empty());
}

TEST_F(SweeperNodesTest, subscriptions_add_devices_and_demodulators_and_refusals_leave_nothing) {
  test::LogRecords log;
  const NodePath sample("/dev8/demods/0/sample");
  nodes.addSubscribedPath(sample);
  nodes.addSubscribedPath(sample);
  EXPECT_EQ(1U, nodes.immutables().subscribedPaths.size());
  EXPECT_EQ(1U, nodes.demodulators().demodulators().size());
  EXPECT_EQ(1U, log.countContaining("which is not in the active device list"));

  EXPECT_EQ("The sweep does not support the device type: WQTSG4.",
            message([&] { nodes.addSubscribedPath(NodePath("/dev11/demods/0/sample")); }));
  EXPECT_EQ(1U, nodes.immutables().subscribedPaths.size());
  EXPECT_EQ(0U, nodes.immutables().subscribedPaths.count(NodePath("/dev11/demods/0/sample")));
  EXPECT_EQ(0U, nodes.immutables().devices.count(DeviceSerial(11)));

  nodes.addSubscribedPath(NodePath("/dev9/demods/2/sample"));
  nodes.removeSubscribedPath(sample);
  EXPECT_EQ(1U, nodes.demodulators().demodulators().size());
  EXPECT_EQ(2U, nodes.immutables().devices.size());
  nodes.clearSubscribedPaths();
  EXPECT_TRUE(nodes.immutables().subscribedPaths.empty());
  EXPECT_TRUE(nodes.demodulators().demodulators().empty());
  EXPECT_EQ(2U, nodes.immutables().devices.size());
}

TEST_F(SweeperNodesTest, ignored_nodes_warn_once_per_change_and_keep_their_value) {
  test::LogRecords log;
  set("sincfilter", 1LL);
  set("sincfilter", 1LL);
  EXPECT_EQ(1U, log.count(logging::Severity::warning,
                          "Ignored node setting in the sweep: sincfilter, the node is not supported for this device"));
  EXPECT_EQ(1, getInt("sincfilter"));
  set("awgcontrol", 1LL);
  EXPECT_EQ(1U, log.countContaining("awgcontrol, the node is not supported"));
}

TEST_F(SweeperNodesTest, settling_settings_convert_between_tc_and_inaccuracy) {
  test::LogRecords log;
  set("settling/tc", 6.0);
  EXPECT_DOUBLE_EQ(std::exp(-6.0), getDouble("settling/inaccuracy"));
  EXPECT_EQ(1U, log.countContaining(detail::deprecatedSettlingTcWarning));

  set("order", 4LL);
  set("settling/inaccuracy", 0.001);
  EXPECT_DOUBLE_EQ(DemodulatorFilter(4).inaccuracy2tc(0.001), getDouble("settling/tc"));
  set("order", 0LL);
  set("settling/inaccuracy", 0.01);
  EXPECT_DOUBLE_EQ(DemodulatorFilter(4).inaccuracy2tc(0.001), getDouble("settling/tc"));

  set("settling/time", 0.25);
  EXPECT_EQ(0.25, nodes.mutables().settlingTime());
}

TEST_F(SweeperNodesTest, the_remaining_time_is_estimated_at_point_zero_and_refined_later) {
  nodes.mutables().setGridPointIndex(0);
  EXPECT_NEAR(100 * 0.001, getDouble("remainingtime"), 1e-12);
  nodes.mutables().setGridPointIndex(50);
  const double refined = getDouble("remainingtime");
  EXPECT_GE(refined, 0.0);
  set("loopcount", 2LL);
  EXPECT_TRUE(std::isnan(getDouble("remainingtime")));
  EXPECT_EQ(2U, nodes.numLoops());
}

TEST_F(SweeperNodesTest, clear_history_is_read_once_and_restarts) {
  const int before = restarts;
  EXPECT_FALSE(nodes.clearHistory());
  set("clearhistory", 1LL);
  EXPECT_EQ(before + 1, restarts);
  EXPECT_TRUE(nodes.clearHistory());
  EXPECT_EQ(before + 2, restarts);
  EXPECT_EQ(0, getInt("clearhistory"));
  EXPECT_FALSE(nodes.clearHistory());
}

TEST_F(SweeperNodesTest, bandwidth_parameters_reach_the_control) {
  nodes.addSubscribedPath(NodePath("/dev8/demods/1/sample"));
  set("order", 2LL);
  set("bandwidth", 10.0);
  set("bandwidthcontrol", 1LL);
  EXPECT_EQ(1, nodes.immutables().bandwidthControl);
  EXPECT_EQ(2, nodeInt("/dev8/demods/1/order"));
  EXPECT_DOUBLE_EQ(DemodulatorFilter(2).nebw2tc(10.0), nodeDouble("/dev8/demods/1/timeconstant"));
  const int before = restarts;
  set("bandwidth", 20.0);
  EXPECT_EQ(before + 1, restarts);
  set("omegasuppression", 30.0);  // fixed mode: no restart
  EXPECT_EQ(before + 1, restarts);
  set("phaseunwrap", 1LL);
  EXPECT_TRUE(nodes.immutables().phaseUnwrap);
  set("averaging/sample", 7LL);
  EXPECT_EQ(7U, nodes.immutables().averagingSamples);
}

}  // namespace
}  // namespace vornak::detail
