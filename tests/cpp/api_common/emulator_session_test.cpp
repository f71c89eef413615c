#include <memory>
#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "api/common/ApiSession.hpp"
#include "binmsg/emulator_process.hpp"
#include "io/protocol/session/main_client_connection_factory.hpp"

namespace vornak {
namespace {

void setRevision(test::EmulatorProcess& emulator, int revision) {
  emulator.command({{"cmd", "set_node"}, {"path", "/qv/about/revision"}, {"value_type", 2}, {"value", revision}});
}

TEST(ApiSessionEmulator, a_server_below_revision_15729_is_refused) {
  test::EmulatorProcess emulator;
  setRevision(emulator, 15728);
  ApiSession api(std::make_unique<MainClientConnectionFactory>());
  try {
    api.init("127.0.0.1", emulator.port(), QV_API_LEVEL6, "");
    FAIL() << "an old server was accepted";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "The Data Server version is below 0.0.15729. Please update the Halvorn Data Server.");
  }
  setRevision(emulator, 15729);
  ApiSession accepted(std::make_unique<MainClientConnectionFactory>());
  EXPECT_NO_THROW(accepted.init("127.0.0.1", emulator.port(), QV_API_LEVEL6, ""));
}

TEST(ApiSessionEmulator, paths_reach_the_server_in_lower_case) {
  test::EmulatorProcess emulator;
  emulator.command({{"cmd", "set_node"}, {"path", "/dev1/demods/0/rate"}, {"value_type", 2}, {"value", 7}});
  ApiSession api(std::make_unique<MainClientConnectionFactory>());
  api.init("127.0.0.1", emulator.port(), QV_API_LEVEL6, "");
  emulator.command({{"cmd", "clear_log"}});
  EXPECT_EQ(api.getInt("/DEV1/Demods/0/Rate"), 7);
  const std::string log = boost::json::serialize(emulator.requestLog());
  EXPECT_NE(log.find("\"/dev1/demods/0/rate\""), std::string::npos) << log;
  EXPECT_EQ(log.find("DEV1"), std::string::npos) << log;
  api.disconnect();
}

}  // namespace
}  // namespace vornak
