#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/api_error.hpp"
#include "modules/common/demodulator_filter.hpp"
#include "support/log_records.hpp"
#include "sweep_fixture.hpp"

namespace vornak {
namespace {

using test::messageOf;

const std::string startSmaller = "Sweep start value smaller than minimal possible frequency. Will adjust start value.";
const std::string outdated = " This warning is most likely triggered due an outdated Kestro Data Server version.";

class SweepParameters : public test::SweepModule {
protected:
  void choose(const std::string& devices) { module->set("device", devices); }
  double get(const std::string& name) { return module->getDouble(name); }
  std::int64_t getInt(const std::string& name) { return module->getInt(name); }
  std::size_t warnings(const std::string& text) { return logs.count(logging::Severity::warning, text); }

  test::LogRecords logs;
};

TEST_F(SweepParameters, values_outside_the_limits_are_clamped) {
  choose("dev1");
  struct Case {
    const char* name;
    double set;
    double read;
  };
  for (const auto& c : {Case{"samplecount", 1, 2}, Case{"samplecount", 200000, 100000}, Case{"loopcount", 0, 1},
                        Case{"settling/inaccuracy", 0, 1e-15}, Case{"settling/inaccuracy", 0.5, 0.1},
                        Case{"order", 9, 8}, Case{"bandwidthcontrol", -1, 0}}) {
    if (std::string(c.name) == "settling/inaccuracy") {
      module->set(c.name, c.set);
    } else {
      module->set(c.name, static_cast<int64_t>(c.set));
    }
    EXPECT_EQ(get(c.name), c.read) << c.name << " " << c.set;
  }
  EXPECT_EQ(logs.countContaining("Module parameter /samplecount clamped from 1 to 2"), 1u);
}

TEST_F(SweepParameters, remaining_time_reads_nan_and_refuses_a_set) {
  choose("dev1");
  EXPECT_TRUE(std::isnan(get("remainingtime")));
  EXPECT_EQ(messageOf<QVAPIException>([&] { module->set("remainingtime", 1.0); }),
            "Path remainingtime is read-only.");
}

TEST_F(SweepParameters, a_start_below_the_minimum_becomes_the_smallest_positive_frequency) {
  struct Case {
    double minFrequency;
    double read;
  };
  for (const auto& c : {Case{0.0, 10.0}, Case{100.0, 100.0}}) {
    setLimits("dev1", c.minFrequency, 5e8, false);
    auto fresh = makeAnotherModule();
    fresh->set("device", std::string("dev1"));
    fresh->set("start", -5.0);
    EXPECT_EQ(fresh->getDouble("start"), c.read) << c.minFrequency;
    fresh->stop();
  }
  EXPECT_EQ(warnings(startSmaller), 2u);
}

TEST_F(SweepParameters, a_negative_stop_moves_start_to_zero_and_forces_linear_fixed_bandwidth) {
  choose("dev1");
  module->set("xmapping", int64_t{1});
  module->set("bandwidth", 0.0);
  module->set("stop", -5.0);
  EXPECT_EQ(get("start"), 0.0);
  EXPECT_EQ(get("stop"), 0.01);
  EXPECT_EQ(getInt("xmapping"), 0);
  EXPECT_EQ(getInt("bandwidthcontrol"), 1);
  EXPECT_EQ(get("bandwidth"), 10.0);
  for (const auto* text :
       {"Sweep stop value less than or equal to start value. Will adjust start value.",
        "For negative grid values only linear sweeps are supported. Will switch to linear mode.",
        "For negative or zero frequencies auto bandwidth mode is not supported. Will switch to fixed bandwidth mode.",
        "When using negative frequencies a bandwidth setting smaller or equal to zero is not supported. Will force a "
        "minimal bandwidth of 10Hz. Set the bandwidth to a positive value to avoid this message."}) {
    EXPECT_EQ(warnings(text), 1u) << text;
  }
}

TEST_F(SweepParameters, with_negative_frequencies_start_keeps_its_sign_inside_the_limits) {
  setLimits("dev1", 1e-6, 5e8, true);
  choose("dev1");
  module->set("start", -1e9);
  EXPECT_EQ(get("start"), -5e8);
  module->set("start", 1e-9);
  EXPECT_EQ(get("start"), 1e-6);
}

TEST_F(SweepParameters, start_at_stop_moves_stop_up_or_start_down_at_the_maximum) {
  choose("dev1");
  module->set("start", 1e6);
  EXPECT_EQ(get("stop"), 1000000.01);

  setLimits("dev2", 0.0, 1e6, false);
  auto capped = makeAnotherModule();
  capped->set("device", std::string("dev2"));
  capped->set("start", 1e6);
  EXPECT_EQ(capped->getDouble("stop"), 1e6);
  EXPECT_EQ(capped->getDouble("start"), 999999.99);
  capped->stop();
}

TEST_F(SweepParameters, a_new_order_keeps_the_time_constant_of_a_fixed_bandwidth) {
  choose("dev1");
  module->set("bandwidthcontrol", int64_t{1});
  module->set("bandwidth", 100.0);
  module->set("order", int64_t{4});
  EXPECT_EQ(get("bandwidth"), 100.0);
  EXPECT_DOUBLE_EQ(get("settling/tc"), DemodulatorFilter(4).inaccuracy2tc(0.01));
  module->set("order", int64_t{8});
  EXPECT_DOUBLE_EQ(get("bandwidth"), DemodulatorFilter(8).tc2nebw(DemodulatorFilter(4).nebw2tc(100.0)));
  module->set("settling/inaccuracy", 1e-3);
  EXPECT_DOUBLE_EQ(get("settling/tc"), DemodulatorFilter(8).inaccuracy2tc(1e-3));
}

TEST_F(SweepParameters, settling_in_time_constants_becomes_an_inaccuracy_with_a_deprecation_warning) {
  choose("dev1");
  module->set("settling/tc", 5.0 + 1e-9);
  EXPECT_NEAR(get("settling/inaccuracy"), std::exp(-5.0), 1e-9);
  EXPECT_EQ(logs.countContaining("Sweeper: Deprecated usage of tc settling time specification."), 1u);
}

TEST_F(SweepParameters, bandwidth_mode_follows_the_bandwidth_for_a_positive_grid) {
  choose("dev1");
  module->set("bandwidthcontrol", int64_t{1});
  module->set("bandwidth", -1.0);
  EXPECT_EQ(getInt("bandwidthcontrol"), 2);
  EXPECT_EQ(warnings("Bandwidth is smaller or equal to zero. Will switch to auto bandwidth mode. Set the bandwidth "
                     "to a positive value to avoid this message."),
            1u);
  module->set("bandwidth", 0.0);
  module->set("bandwidthcontrol", int64_t{1});
  EXPECT_EQ(get("bandwidth"), 10.0);
}

TEST_F(SweepParameters, the_grid_node_is_classified_and_an_awg_trigger_grid_turns_awg_control_on) {
  choose("dev1");
  struct Case {
    const char* grid;
    double start;  // "start" -5 reads this back: corrected only on an oscillator grid
  };
  for (const auto& c : {Case{"Oscs/1/Freq", 10.0}, Case{"oscs/12/freq", -5.0}, Case{"sigouts/0/amplitudes/0", -5.0}}) {
    module->set("start", 1000.0);
    module->set("gridnode", std::string(c.grid));
    module->set("start", -5.0);
    EXPECT_EQ(get("start"), c.start) << c.grid;
  }
  module->set("gridnode", std::string("oscs/0/freq!"));
  EXPECT_THROW(module->getString("gridnode"), ApiNotFoundException);

  auto awg = makeAnotherModule();
  awg->set("gridnode", std::string("/dev1234/awgs/0/sweep/awgtrigs/2"));
  EXPECT_EQ(awg->getString("device"), "dev1234");
  EXPECT_EQ(awg->getInt("awgcontrol"), 1);
  awg->stop();
}

TEST_F(SweepParameters, a_device_list_takes_the_narrowest_limits_of_its_devices) {
  setLimits("dev1", 0.0, 5e8, true);
  setLimits("dev2", 1e-6, 6e8, false);
  choose("dev1,dev2");
  module->set("stop", 1e9);
  EXPECT_EQ(get("stop"), 5e8);
  module->set("start", 1e-9);  // below dev2's minimum, and no negative frequencies
  EXPECT_EQ(get("start"), 10.0);

  module->set("stop", 5e8);
  setLimits("dev2", 1e-6, 4e8, false);
  choose("dev2,dev1");
  EXPECT_EQ(get("stop"), 4e8);
}

TEST_F(SweepParameters, a_device_without_limit_nodes_is_taken_with_a_warning) {
  for (const auto* leaf : {"minfreq", "maxfreq", "negativefreq", "mintimeconstant"}) {
    emulator.command({{"cmd", "remove_node"}, {"path", std::string("/dev5/system/properties/") + leaf}});
  }
  choose("dev5");
  EXPECT_EQ(module->getString("device"), "dev5");
  const auto records = logs.all();
  const auto found = std::count_if(records.begin(), records.end(), [](const auto& r) {
    return r.severity == logging::Severity::warning && r.message.size() > outdated.size() &&
           r.message.compare(r.message.size() - outdated.size(), outdated.size(), outdated) == 0;
  });
  EXPECT_EQ(found, 1);
}

}  // namespace
}  // namespace vornak
