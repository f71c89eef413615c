#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/api_error.hpp"
#include "sweep_fixture.hpp"

namespace vornak {
namespace {

using ::testing::ElementsAreArray;
using test::messageOf;
using test::SweepModule;

const std::string notSet =
    "Device has not been set. The parameter 'device' must be set to a device ID in order for the sweeper module to "
    "work.";

const std::vector<std::string> parameterPaths{
    "sweep/averaging/sample", "sweep/averaging/tc", "sweep/averaging/time", "sweep/awgcontrol", "sweep/bandwidth",
    "sweep/bandwidthcontrol", "sweep/bandwidthoverlap", "sweep/clearhistory", "sweep/device", "sweep/endless",
    "sweep/filtermode", "sweep/gridnode", "sweep/historylength", "sweep/loopcount", "sweep/maxbandwidth",
    "sweep/omegasuppression", "sweep/order", "sweep/phaseunwrap", "sweep/remainingtime", "sweep/samplecount",
    "sweep/save/csvlocale", "sweep/save/csvseparator", "sweep/save/directory", "sweep/save/fileformat",
    "sweep/save/filename", "sweep/save/save", "sweep/save/saveonread", "sweep/scan", "sweep/settling/inaccuracy",
    "sweep/settling/tc", "sweep/settling/time", "sweep/sincfilter", "sweep/start", "sweep/stop", "sweep/xmapping"};

using SweepFacade = SweepModule;

TEST_F(SweepFacade, lists_its_35_parameters_in_path_order_before_and_after_the_choice) {
  EXPECT_THAT(module->listNodes("sweep", 1), ElementsAreArray(parameterPaths));
  const std::string json = module->listNodesJson("sweep/remainingtime", 0);
  EXPECT_NE(json.find("\"Properties\": \"Read\""), std::string::npos) << json;
  EXPECT_NE(module->listNodesJson("sweep/start", 0).find("\"Read, Write\""), std::string::npos);
  module->set("sweep/device", std::string("dev1"));
  EXPECT_THAT(module->listNodes("sweep", 1), ElementsAreArray(parameterPaths));
}

TEST_F(SweepFacade, refuses_everything_but_listings_until_a_device_is_set) {
  const std::vector<std::function<void()>> calls{
      [&] { module->set("start", 5.0); },           [&] { module->set("loopcount", int64_t{2}); },
      [&] { module->execute(); },                   [&] {
        CoreNodeTree tree;
        module->readNodes(tree);
      },
      [&] { module->getDouble("start"); },          [&] { module->finished(); },
      [&] { module->set("gridnode", std::string("oscs/0/freq")); }};
  for (const auto& call : calls) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const QVAPIException& e) {
      EXPECT_EQ(std::string(e.what()), notSet);
      EXPECT_EQ(e.code(), 0x8000);
    }
  }
}

TEST_F(SweepFacade, the_first_device_set_chooses_the_sweep_and_reaches_it) {
  module->set("device", std::string("dev1,,dev2"));
  module->set("start", 5.0);
  EXPECT_EQ(module->getString("device"), "dev1,,dev2");
  EXPECT_EQ(module->getDouble("start"), 5.0);
  EXPECT_TRUE(module->finished());
  EXPECT_EQ(module->progress(), 0.0);
}

TEST_F(SweepFacade, a_grid_node_with_a_device_chooses_from_that_device) {
  module->set("gridnode", std::string("/dev1/oscs/0/freq"));
  EXPECT_EQ(module->getString("device"), "dev1");
}

TEST_F(SweepFacade, device_lists_that_no_sweep_takes_are_refused_and_can_be_retried) {
  struct Case {
    std::string devices;
    std::string message;
  };
  const std::vector<Case> refused{
      {"dev1,dev3", "The sweep cannot sweep simultaneously a set of {KT5,WQT} devices."},
      {"dev4", "The sweep cannot sweep CRNV devices."},
      {"", "One or more device serials in device list '' is ill-formed"},
      {",", "One or more device serials in device list ',' is ill-formed"},
      {"dev1,device", "One or more device serials in device list 'dev1,device' is ill-formed"}};
  for (const auto& c : refused) {
    EXPECT_EQ(messageOf<QVAPIException>([&] { module->set("device", c.devices); }), c.message) << c.devices;
  }
  EXPECT_EQ(messageOf<QVAPIException>([&] { module->set("start", 5.0); }), notSet);
  module->set("device", std::string("dev5,dev6,dev7"));
  EXPECT_EQ(module->getString("device"), "dev5,dev6,dev7");
}

TEST_F(SweepFacade, a_chosen_sweep_takes_other_lock_in_families_and_refuses_a_change_of_kind) {
  module->set("device", std::string("dev1"));
  module->set("device", std::string("dev3"));
  EXPECT_EQ(messageOf<QVAPIException>([&] { module->getString("device"); }),
            "The sweep does not support changing the set of device families from {KT5} to {WQT}. A new sweep must "
            "be instantiated.");
  module->set("device", std::string("dev2"));
  EXPECT_EQ(module->getString("device"), "dev2");
}

TEST_F(SweepFacade, a_subscription_chooses_from_the_devices_its_path_names) {
  EXPECT_EQ(messageOf<QVAPIException>([&] { module->subscribe("/demods/0/sample"); }),
            "Ill-formed path: /demods/0/sample.");
  // The wildcard names every emulated device.
  EXPECT_EQ(messageOf<QVAPIException>([&] { module->subscribe("/*/demods/0/sample"); }),
            "The sweep cannot sweep simultaneously a set of {KT5,VRX,JN,PBAWG,WQT,CRNV,RIRAZA} devices.");
  EXPECT_EQ(messageOf<QVAPIException>([&] { module->subscribe("/dev99/*/sample"); }),
            "Ill-formed path: /dev99/*/sample.");
  module->subscribe("/dev1/demods/0/sample");
  EXPECT_EQ(module->getString("device"), "dev1");
}

TEST_F(SweepFacade, the_wqt_families_get_their_own_sweep_which_takes_only_its_lock_in_models) {
  // dev3 is a WQT of the WQT family; that sweep serves the WQTLI and YTGLI models.
  EXPECT_EQ(messageOf<QVAPIException>([&] {
              module->set("device", std::string("dev3"));
              module->getString("device");
            }),
            "The sweep does not support the device type: WQT.");
}

}  // namespace
}  // namespace vornak
