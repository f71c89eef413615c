/*
 * Launches a BrokerConnectionManager against a test orchestrator and test kernels, then checks
 * which connections it hands out for paths and device serials. Many checks pair a look-up with the
 * calls the orchestrator recorded, so a test sees both the connection and whether a request was
 * spent on it. Connections are compared by address, because a repeated look-up has to give the
 * same object, not an equal one. launch() must run before manager_ is used; the test of a failing
 * launch therefore calls the static function itself.
 */
#include <memory>
#include <string>
#include <vector>

#include "broker/broker_fixture.hpp"
#include "foundation/api_error.hpp"
#include "io/protocol/session/broker/client/broker_connection_manager.hpp"

namespace vornak::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using logging::Severity;
using ServerList = BrokerConnectionManager::ServerList;

class Manager : public OrchestratorLookup {
protected:
  ~Manager() noexcept override {}

  // manager_ is null until this has run, and serversFor() dereferences it unchecked.
  void launch() { manager_ = value(BrokerConnectionManager::launch(provider(), QV_API_LEVEL6)); }

  ServerList serversFor(const std::string& path) {
    return value(manager_->getServersForPath(NodePath(path)));
  }

  // The answer of one kernel for its own node, to tell kernels apart.
  static std::vector<AsyncClientConnection*> addresses(const ServerList& servers) {
    // The entries are references, so identity is compared through pointers. The order is kept: two
    // lists are equal when they name the same connections in the same order.
    std::vector<AsyncClientConnection*> found;
    for (auto& s : servers) {
      found.push_back(&s.get());
    }
    return found;
  }

  // As a member of the derived class it is destroyed before everything the base fixtures own, the
  // kernel processes included.
  std::unique_ptr<BrokerConnectionManager> manager_;
};

TEST_F(Manager, TheLaunchConnectsTheMainKernelAndRoutesTheServersOwnPaths) {
  launch();
  EXPECT_EQ(orchestratorCalls("getSelfKernelInfo").size(), 1u);
  EXPECT_TRUE(orchestratorCalls("getKernelInfo").empty());
  const auto main = serversFor("/qv/about/revision");
  ASSERT_EQ(main.size(), 1u);
  EXPECT_EQ(addresses(serversFor("/")), addresses(main));
  // The same root path that gave the main kernel above gives nothing once empty paths are skipped.
  // An empty list of paths gives nothing even when they are not.
  EXPECT_TRUE(value(manager_->getServersForPaths(NodePaths("/"), SkipEmptyPaths(true))).empty());
  EXPECT_TRUE(
      value(manager_->getServersForPaths(NodePaths(std::vector<NodePath>{}), SkipEmptyPaths(false)))
          .empty());
  EXPECT_EQ(manager_->getAllServers().size(), 1u);
}

TEST_F(Manager, AnUnroutedDeviceIsLookedUpOnceAndThenAnsweredFromTheIndex) {
  launch();
  const auto first = serversFor("/dev8123/demods/0/sample");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(value(first[0].get().getIntegerData(NodePath("/dev8123/demods/0/enable"))), 1);
  const auto lookups = orchestratorCalls("getKernelInfo");
  ASSERT_EQ(lookups.size(), 1u);
  // The path's lower-case dev8123 goes out as an upper-case serial. A path says nothing about the
  // interface, hence "unknown", and looking one up must not start a kernel.
  EXPECT_EQ(lookups[0].at("deviceId").as_string(), "DEV8123");
  EXPECT_EQ(lookups[0].at("interface").as_string(), "unknown");
  EXPECT_TRUE(lookups[0].at("disableKernelAutoLaunch").as_bool());
  EXPECT_EQ(lookups[0].at("apiLevel").as_int64(), 6);

  // Routing goes by the first path component, so another node of the same device costs no second
  // request.
  EXPECT_EQ(addresses(serversFor("/dev8123/sigouts/0/on")), addresses(first));
  EXPECT_EQ(orchestratorCalls("getKernelInfo").size(), 1u);
}

TEST_F(Manager, PathsWithoutARouteOrADeviceGiveNoServersAndNoLookup) {
  launch();
  EXPECT_TRUE(serversFor("/foo/bar").empty());
  // A wildcard names no single device to ask the orchestrator for; it can match just what is
  // already routed.
  EXPECT_TRUE(serversFor("/dev*/x").empty());
  EXPECT_TRUE(orchestratorCalls("getKernelInfo").empty());
}

TEST_F(Manager, GetServerForSendsTheInterfaceAndMayStartAKernel) {
  launch();
  auto& kernel = value(manager_->getServerFor(DeviceSerial(8124), DeviceInterface::USB)).get();
  const auto lookups = orchestratorCalls("getKernelInfo");
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(lookups[0].at("interface").as_string(), "usb");
  // The opposite of a look-up by path, which sends true here.
  EXPECT_FALSE(lookups[0].at("disableKernelAutoLaunch").as_bool());
  // The device is known by now, so another interface changes nothing: same connection, no new
  // request.
  auto& again = value(manager_->getServerFor(DeviceSerial(8124), DeviceInterface::PCIe)).get();
  EXPECT_EQ(&again, &kernel);
  EXPECT_EQ(orchestratorCalls("getKernelInfo").size(), 1u);
}

TEST_F(Manager, TwoDevicesOfOneKernelShareItsConnection) {
  setKernel("DEV8124", server_, uidOf(0x10));  // the kernel of dev8123 serves dev8124 as well
  launch();
  const auto a = serversFor("/dev8123/x");
  const auto b = serversFor("/dev8124/x");
  EXPECT_EQ(addresses(a), addresses(b));
  // The wildcard matches two routes, but they lead to one kernel, which is listed once.
  EXPECT_EQ(serversFor("/dev*/x").size(), 1u);
  EXPECT_EQ(manager_->getAllServers().size(), 2u);  // with the main kernel

  // Two paths of a device not routed yet: two lookups, one kernel.
  setKernel("DEV8125", second_, uidOf(0x20));
  const auto both = value(manager_->getServersForPaths(
      NodePaths(std::vector<std::string>{"/dev8125/a", "/dev8125/b"}), SkipEmptyPaths(false)));
  EXPECT_EQ(both.size(), 1u);
  // The main kernel, the one shared by dev8123 and dev8124, and the one of dev8125.
  EXPECT_EQ(manager_->getAllServers().size(), 3u);
}

TEST_F(Manager, TheFirstFailedPathIsTheResultAndTheOthersAreLogged) {
  launch();
  answerWith({{"error", {{"code", 2}, {"message", "no kernel for 8125"}}}}, "DEV8125");
  answerWith({{"error", {{"code", 4}, {"message", "no kernel for 8126"}}}}, "DEV8126");
  // The path in the middle succeeds between two that fail, so neither failure may stop the other
  // look-ups.
  const auto failure = failureOf(await(manager_->getServersForPaths(
      NodePaths(std::vector<std::string>{"/dev8125/a", "/dev8123/a", "/dev8126/a"}),
      SkipEmptyPaths(false))));
  EXPECT_EQ(failure.kind, "ApiServerException");
  EXPECT_THAT(failure.message, HasSubstr("no kernel for 8125"));
  const auto records = logs_.all();
  std::vector<std::string> collapsed;
  for (const auto& r : records) {
    if (r.message.rfind("Collapsing ", 0) == 0) {
      EXPECT_EQ(r.severity, Severity::debug);
      collapsed.push_back(r.message);
    }
  }
  // The message counts both failures but lists just the dropped one, as the first is already the
  // result.
  ASSERT_EQ(collapsed.size(), 1u);
  EXPECT_THAT(collapsed[0], HasSubstr("Collapsing 2 ExceptionOr<void> objects into one. The "
                                      "dropped exceptions are:\n"));
  EXPECT_THAT(collapsed[0], HasSubstr("no kernel for 8126"));
  EXPECT_THAT(collapsed[0], ::testing::Not(HasSubstr("no kernel for 8125")));
  // The successful look-up stays in the index.
  EXPECT_EQ(manager_->getAllServers().size(), 2u);
}

TEST_F(Manager, AFailedLaunchLeavesNothing) {
  answerWith({{"error", {{"code", 5}, {"message", "cannot start"}}}});
  const auto failure = failureOf(await(BrokerConnectionManager::launch(provider(), QV_API_LEVEL6)));
  EXPECT_EQ(failure.kind, "ApiServerException");
  // Code 5 of the orchestrator becomes 0x800E.
  EXPECT_EQ(failure.code, 0x800Eu);
}

TEST_F(Manager, LostKernelsAreForgottenAndLookedUpAgain) {
  launch();
  ASSERT_EQ(serversFor("/dev8123/x").size(), 1u);
  server_.command({{"cmd", "close_connections"}});
  // The loss is noticed while the loop runs, so the test waits in steps of 10 ms, at most 500 of
  // them.
  for (int i = 0; i < 500 && manager_->getAllServers().size() > 1; ++i) {
    spin(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(manager_->getAllServers().size(), 1u);
  EXPECT_EQ(serversFor("/dev8123/x").size(), 1u);
  // One request for the first look-up and one after the loss.
  EXPECT_EQ(orchestratorCalls("getKernelInfo").size(), 2u);

  // Taken before the connection is closed, so that this promise sees the loss happen; the one at
  // the end is asked for afterwards and must still resolve.
  auto mainGone = manager_->onDisconnect();
  third_.command({{"cmd", "close_connections"}});
  EXPECT_FALSE(await(std::move(mainGone)).hasException());
  spin();
  EXPECT_TRUE(serversFor("/qv/about/revision").empty());
  EXPECT_FALSE(await(manager_->onDisconnect()).hasException());
}

}  // namespace
}  // namespace vornak::test
