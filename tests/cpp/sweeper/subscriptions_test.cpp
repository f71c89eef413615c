/*
 * Compares the subscriptions the emulated server reports with what the sweep module was asked for.
 * The module adds nodes of its own, such as a demodulator's filter order or the swept oscillator,
 * and these have to disappear together with the sample that brought them.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log_records.hpp"
#include "sweep_fixture.hpp"

namespace vornak {
namespace {

using ::testing::Contains;
using ::testing::Not;

using SweepSubscriptions = test::SweepModule;

TEST_F(SweepSubscriptions, a_demodulator_sample_brings_its_filter_order_along_and_takes_it_away_again) {
  module->set("device", std::string("dev1"));
  module->subscribe("/dev1/demods/3/sample");
  auto subscribed = serverSubscriptions();
  EXPECT_THAT(subscribed, Contains("/dev1/demods/3/sample"));
  EXPECT_THAT(subscribed, Contains("/dev1/demods/3/order"));
  module->unsubscribe("/dev1/demods/3/sample");
  subscribed = serverSubscriptions();
  EXPECT_THAT(subscribed, Not(Contains("/dev1/demods/3/sample")));
  EXPECT_THAT(subscribed, Not(Contains("/dev1/demods/3/order")));
}

TEST_F(SweepSubscriptions, a_device_outside_the_list_is_added_to_it_with_a_warning) {
  test::LogRecords logs;
  module->set("device", std::string("dev1"));
  module->subscribe("/dev2/demods/0/sample");
  // The new device goes behind the existing one, separated by a comma; the subscription is then
  // carried out as usual.
  EXPECT_EQ(module->getString("device"), "dev1,dev2");
  EXPECT_EQ(logs.count(logging::Severity::warning,
                       "Received subscription to node '/dev2/demods/0/sample' of device 'dev2', which is not in the "
                       "active device list. Will add it"),
            1u);
  EXPECT_THAT(serverSubscriptions(), Contains("/dev2/demods/0/order"));
}

TEST_F(SweepSubscriptions, a_first_subscription_on_an_empty_device_list_makes_the_list) {
  module->subscribe("/dev1/demods/0/sample");
  EXPECT_EQ(module->getString("device"), "dev1");
  EXPECT_THAT(serverSubscriptions(), Contains("/dev1/demods/0/order"));
}

TEST_F(SweepSubscriptions, unsubscribing_a_device_outside_the_list_is_logged_and_harmless) {
  test::LogRecords logs;
  module->set("device", std::string("dev1"));
  module->subscribe("/dev1/demods/0/sample");
  module->unsubscribe("/dev1/demods/0/sample");
  module->set("device", std::string("dev2"));
  module->subscribe("/dev2/demods/1/sample");
  // Narrowing the list back leaves the dev2 subscription in place while its device is no longer
  // listed, which is the state the next call has to cope with.
  module->set("device", std::string("dev1"));
  module->unsubscribe("/dev2/demods/1/sample");
  // The framework offers the path once for its signal and once for the path itself.
  EXPECT_GE(logs.count(logging::Severity::error,
                       "Tried to unsubscribe a node '/dev2/demods/1/sample' of device 'dev2' which is not found in the "
                       "active device list."),
            1u);
  // The wildcard clears what is left, including anything the refused call did not remove.
  module->unsubscribe("*");
  EXPECT_TRUE(serverSubscriptions().empty());
}

}  // namespace
}  // namespace vornak

namespace vornak {
namespace {

TEST_F(SweepSubscriptions, unsubscribing_a_sample_also_drops_the_grid_node_the_sweep_subscribed) {
  module->set("device", std::string("dev2"));
  module->subscribe("/dev2/demods/0/sample");
  // No grid node is set here, so the path expected below comes from the module's default applied
  // to dev2.
  module->set("sincfilter", int64_t{1});  // with the sinc filter the sweep watches its grid node
  module->execute();
  module->finish();
  // The grid node is still subscribed after finish; it is the unsubscribe of the sample that has
  // to drop it.
  EXPECT_THAT(serverSubscriptions(), Contains("/dev2/oscs/0/freq"));
  module->unsubscribe("/dev2/demods/0/sample");
  const auto subscribed = serverSubscriptions();
  EXPECT_THAT(subscribed, Not(Contains("/dev2/oscs/0/freq")));
  EXPECT_THAT(subscribed, Not(Contains("/dev2/demods/0/order")));
}

}  // namespace
}  // namespace vornak
