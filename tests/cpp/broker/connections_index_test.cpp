/*
 * Exercises ConnectionsIndex directly, with live connections to the test kernels but without a
 * manager or orchestrator. The index keeps one connection for each kernel uid and, apart from
 * that, routes from a first path component to a uid; a look-up by path or serial goes through the
 * routes to the connections. A kernel's connection must therefore be added before a route can name
 * it. When a kernel closes its connection, the connection and its routes disappear together, which
 * the tests wait for by spinning the loop.
 */
#include <string>
#include <vector>

#include "broker/broker_fixture.hpp"

namespace vornak::test {
namespace {

using ::testing::ElementsAre;
using logging::Severity;

class Index : public KernelsTest {
protected:
  ~Index() noexcept override {}

  // The uids of a path's kernels, in the order the index gives them.
  std::vector<KernelUid> kernelsOf(const std::string& path) {
    std::vector<KernelUid> uids;
    // The result is keyed by uid, so a kernel appears once however many of its routes match.
    for (const auto& [uid, connection] : index_.find(NodePath(path))) {
      uids.push_back(uid);
    }
    return uids;
  }

  // a_ sorts below b_, which the expected orders in these tests rely on.
  const KernelUid a_ = uidOf(0x10);
  const KernelUid b_ = uidOf(0x20);
  // Declared last: destroyed before the kernels' processes.
  ConnectionsIndex index_;
};

TEST_F(Index, OneConnectionPerKernelHoweverManyDevicesItServes) {
  auto& first = index_.addConnection({a_, connectTo(server_)});
  // The uid is already stored, so the second connection is not kept and the reference returned is
  // to the first.
  auto& kept = index_.addConnection({a_, connectTo(server_)});
  EXPECT_EQ(&kept, &first);
  index_.addRouting(DeviceSerial(8123), a_);
  index_.addRouting(DeviceSerial(8124), a_);
  EXPECT_EQ(index_.all().size(), 1u);
  EXPECT_EQ(index_.find(DeviceSerial(8123)), &first);
  // A serial built from a number and one built from text name the same device.
  EXPECT_EQ(index_.find(DeviceSerial("DEV8124")), &first);
  EXPECT_EQ(index_.find(a_), &first);
  EXPECT_THAT(kernelsOf("/dev*/x"), ElementsAre(a_));
}

TEST_F(Index, PathsFindTheKernelsOfTheirFirstComponentAscendingByUid) {
  index_.addConnection({b_, connectTo(second_)});
  index_.addConnection({a_, connectTo(server_)});
  index_.addRouting(DeviceSerial(8123), b_);
  index_.addRouting(DeviceSerial(8124), b_);
  index_.addRouting(PathTokenView("qv"), a_);

  // The root matches every route. The kernels come by uid, although b_ was added first.
  EXPECT_THAT(kernelsOf("/"), ElementsAre(a_, b_));
  EXPECT_THAT(kernelsOf("/dev*/demods/0/sample"), ElementsAre(b_));
  // Just the first component is matched against the routes; what follows does not narrow the
  // result.
  EXPECT_THAT(kernelsOf("/*/system"), ElementsAre(a_, b_));
  EXPECT_THAT(kernelsOf("/qv/about/revision"), ElementsAre(a_));
  EXPECT_THAT(kernelsOf("/dev8125/x"), ElementsAre());
  EXPECT_THAT(kernelsOf("/foo/bar"), ElementsAre());
  // The connection found answers for its kernel.
  auto& connection = index_.find(NodePath("/dev8124/demods/0/rate")).at(b_).get();
  EXPECT_DOUBLE_EQ(value(connection.getDoubleData(NodePath("/dev8124/demods/0/rate"))), 1.0);
}

TEST_F(Index, RoutesSortTheirComponentsBytewise) {
  index_.addConnection({a_, connectTo(server_)});
  // Neither in numerical nor in bytewise order, so that the sorting is the trie's doing.
  for (const unsigned serial : {8u, 2u, 10u}) {
    index_.addRouting(DeviceSerial(serial), a_);
  }
  std::vector<std::string> children;
  // Routes sit directly below the root, in the trie's own order.
  for (const auto& [uid, connection] : index_.find(NodePath("/dev*"))) {
    // The binding is not needed, and the cast keeps the compiler from warning about it.
    static_cast<void>(connection);
    EXPECT_EQ(uid, a_);
  }
  PathIndex<detail::IndexingNode> trie;
  for (const char* route : {"dev8", "dev2", "dev10"}) {
    trie.addPath(route);
  }
  for (const auto& child : trie.root().allChildren(IncludeHidden(true))) {
    children.emplace_back(child.token());
  }
  // Compared byte by byte, '1' < '2' < '8' puts dev10 ahead of dev2.
  EXPECT_THAT(children, ElementsAre("dev10", "dev2", "dev8"));
}

TEST_F(Index, ARouteToAnUnknownKernelIsRefusedAndTheLastRouteWins) {
  // No connection is stored for a_ yet: the route is dropped with a debug record, without an
  // exception.
  index_.addRouting(DeviceSerial(8123), a_);
  EXPECT_EQ(logs_.count(Severity::debug, "Cannot route requests for dev8123 to " + toString(a_) +
                                             ". There's no kernel with such id."),
            1u);
  EXPECT_EQ(index_.find(DeviceSerial(8123)), nullptr);
  auto& first = index_.addConnection({a_, connectTo(server_)});
  auto& other = index_.addConnection({b_, connectTo(second_)});
  index_.addRouting(DeviceSerial(8123), a_);
  EXPECT_EQ(index_.find(DeviceSerial(8123)), &first);
  // A component has one route, so this one replaces the route to a_.
  index_.addRouting(DeviceSerial(8123), b_);
  EXPECT_EQ(index_.find(DeviceSerial(8123)), &other);
  // Erasing A leaves B's route alone.
  index_.erase(a_);
  EXPECT_EQ(index_.find(DeviceSerial(8123)), &other);
  EXPECT_EQ(index_.find(a_), nullptr);
}

TEST_F(Index, AKernelThatClosesItsConnectionIsForgottenWithItsRoutes) {
  index_.addConnection({a_, connectTo(server_)});
  auto& remaining = index_.addConnection({b_, connectTo(second_)});
  index_.addRouting(DeviceSerial(8123), a_);
  index_.addRouting(PathTokenView("qv"), a_);
  index_.addRouting(DeviceSerial(8124), b_);

  server_.command({{"cmd", "close_connections"}});
  // Waits up to 500 steps of 10 ms. The loop also ends when the time is up, which is why the
  // result is checked again after it.
  for (int i = 0; i < 500 && index_.find(a_) != nullptr; ++i) {
    spin(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(index_.find(a_), nullptr);
  EXPECT_EQ(index_.find(DeviceSerial(8123)), nullptr);
  // The qv route led to a_ as well, so the root now gives b_ alone.
  EXPECT_THAT(kernelsOf("/"), ElementsAre(b_));
  EXPECT_EQ(index_.find(DeviceSerial(8124)), &remaining);
  // Logged once for the kernel, not once for each of its two routes.
  EXPECT_EQ(logs_.count(Severity::info, "Closing connection to data server " + toString(a_)), 1u);
  // The dashed form: 32 hexadecimal digits and 4 dashes.
  EXPECT_EQ(toString(a_).size(), 36u);
  // The kernel can be stored again as a new connection.
  index_.addConnection({a_, connectTo(server_)});
  index_.addRouting(DeviceSerial(8123), a_);
  EXPECT_NE(index_.find(DeviceSerial(8123)), nullptr);
}

TEST_F(Index, DestroyingTheIndexLogsNoDisconnection) {
  {
    // A local index, so that it is destroyed while the test can still look at the log.
    ConnectionsIndex index;
    index.addConnection({a_, connectTo(server_)});
    index.addConnection({b_, connectTo(second_)});
  }
  // Gives a late disconnect handler the chance to run; without it the count could be zero merely
  // because the check came too early.
  spin();
  EXPECT_EQ(logs_.countContaining("Closing connection"), 0u);
}

}  // namespace
}  // namespace vornak::test
