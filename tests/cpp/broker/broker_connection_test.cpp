/*
 * Runs a broker connection against child server processes and checks that it routes requests,
 * joins answers and reports failures as one connection would. The fixtures register each kernel
 * with an orchestrator process. A test then connects to the orchestrator's port alone, and kernels
 * are found by look-up from the path's first token. Values streamed by a kernel reach the test
 * through poll, which needs this thread's event loop to run; blocking control commands sent
 * meanwhile therefore go out from another thread. Later tests swap in binary-message kernels and
 * an HTTP entry point, and end with the session connection that tries both protocols.
 */
#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "broker/broker_fixture.hpp"
#include "foundation/api_error.hpp"
#include "io/protocol/session/broker_client_connection.hpp"
#include "io/protocol/session/main_async_client_connection_factory.hpp"
#include "io/protocol/session/main_client_connection_factory.hpp"
#include "qvInterface/qvCore/nodes/CoreEvent.hpp"
#include "support/sanitizers.hpp"
#include "binmsg/emulator_process.hpp"

namespace vornak::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using logging::Severity;

// An orchestrator in front of three kernels: dev8123 on the fixture's kernel (uid 0x10),
// dev8124 on the second (0x20) and the server's own nodes on the third (0x30, the main kernel),
// which reports both devices connected.
class BrokerConnection : public OrchestratorLookup {
protected:
  // The base class has already registered the three kernels when this body runs, so only nodes are
  // added. Paths that exist on both devices hold different values, which lets an answer show who
  // gave it: enable is 2 on dev8124, while the tests expect 1 from dev8123.
  BrokerConnection() {
    setNode("/dev8123/features/devtype", boost::json::object{{"string", "first"}});
    second_.command({{"cmd", "set_node"}, {"path", "/dev8124/features/devtype"},
                     {"value", {{"string", "second"}}}});
    second_.command({{"cmd", "set_node"}, {"path", "/dev8124/demods/0/enable"},
                     {"value", {{"int64", 2}}}});
    // The tests subscribe to this node and stream batches into it, so it is marked as streaming
    // and not as a setting.
    second_.command({{"cmd", "set_node"}, {"path", "/dev8124/demods/0/sample"},
                     {"value", {{"int64", 0}}}, {"setting", false}, {"streaming", true}});
    third_.command({{"cmd", "set_node"}, {"path", "/qv/devices/connected"},
                    {"value", {{"string", "dev8123,dev8124"}}}});
    third_.command({{"cmd", "set_node"}, {"path", "/qv/about/revision"},
                    {"value", {{"int64", 3}}}});
  }

  ~BrokerConnection() noexcept override {}

  // A broker connection as the factory makes one when no wire protocol is named.
  std::unique_ptr<AsyncClientConnection> launch(QVAPIVersion_enum level = QV_API_LEVEL6) {
    // Only the orchestrator's port is passed. The kernels' own ports reach the broker through the
    // descriptors that the orchestrator hands out.
    return value(factory_.launchClientConnection("127.0.0.1", orchestrator_.port(), level,
                                                 std::nullopt));
  }

  // A control command of `process` sent from another thread while this thread's loop runs.
  boost::json::object commandWhileRunning(ChildServerProcess& process,
                                          const boost::json::object& request) {
    // Capturing by reference is sound because this function does not return before the future is
    // ready, so process and request outlive the worker thread's use of them.
    auto answer = std::async(std::launch::async, [&] { return process.command(request); });
    // Waiting on the future alone would stop the event loop, and a kernel whose command depends on
    // this client's replies could then never answer. Each turn waits at most 1 ms and then runs
    // whatever the loop has ready.
    while (answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
      loop_.waitScope.poll();
    }
    // An exception thrown by the command in the worker thread is rethrown here, in the test's own
    // thread.
    return answer.get();
  }

  void streamInt64(ChildServerProcess& kernel, const std::string& path,
                   std::initializer_list<std::int64_t> values, std::uint64_t timestamp) {
    // All values go out as one batch, so {1, 2, 3} comes out of poll as one event with count 3.
    // The timestamp belongs to the first value and rises by one per value: four values from 100
    // carry 100 to 103.
    const auto answer = commandWhileRunning(
        kernel, {{"cmd", "stream"}, {"path", path}, {"batches", int64Batches({values})},
                 {"timestamp", timestamp}});
    // ASSERT returns from the function it stands in, so this helper has to return void. A failure
    // here marks the test as failed but does not leave the calling test body.
    ASSERT_FALSE(answer.contains("error")) << boost::json::serialize(answer);
  }

  // Every event that polls yield until one comes back empty: path and count.
  std::vector<std::string> drain(AsyncClientConnection& connection) {
    std::vector<std::string> seen;
    // One event is reused for all polls, so its path and count are copied into a string before the
    // next poll overwrites them.
    auto event = makeEventForTest();
    for (;;) {
      // The wait gives values still on their way 200 ms to arrive. A drain therefore ends with one
      // empty poll that lasts about that long.
      value(connection.poll(*event, std::chrono::milliseconds(200)));
      if (!isValid(*event)) {
        return seen;
      }
      seen.push_back(getPathLower(*event) + " x" + std::to_string(event->count));
    }
  }

  // The factory is built from the loop and the sink of the base fixture. Base members are
  // constructed earlier and destroyed later than this one, so both stay valid for its whole life.
  MainAsyncClientConnectionFactory factory_{loop_.context->network(), loop_.context->timer(),
                                            sink_};
};

TEST_F(BrokerConnection, EachDevicesRequestsReachItsOwnKernelAndTheServersOwnTheMainKernel) {
  auto broker = launch();
  EXPECT_EQ(value(broker->getIntegerData(NodePath("/dev8123/demods/0/enable"))), 1);
  EXPECT_EQ(value(broker->getIntegerData(NodePath("/dev8124/demods/0/enable"))), 2);
  EXPECT_EQ(value(broker->getIntegerData(NodePath("/qv/about/revision"))), 3);
  // Three gets were made, yet the first device's kernel saw just its own. A broker that asked
  // every kernel would leave more than one entry here.
  EXPECT_EQ(calls("getValue").size(), 1u);
  EXPECT_EQ(logs_.count(Severity::debug, "Broker successfully connected to Orchestrator at 127.0.0.1:" +
                                             std::to_string(orchestrator_.port())),
            1u);
  // A set goes where the get went, and the kernel's reported value comes back.
  const auto reported = value(broker->setDoubleData(NodePath("/dev8124/demods/0/rate"), 2.5,
                                                    SetValueMode::synchronous));
  ASSERT_TRUE(reported.has_value());
  EXPECT_DOUBLE_EQ(*reported, 2.5);
  // The set was for dev8124, so the first device's kernel must not have seen it.
  EXPECT_TRUE(calls("setValue").empty());
}

TEST_F(BrokerConnection, PathsThatSelectNoSingleKernelFailBeforeAnyKernelIsAsked) {
  auto broker = launch();
  // Connecting may itself leave entries in the log. Clearing it after the launch means that an
  // entry found at the end can only come from the refused calls.
  server_.command({{"cmd", "clear_log"}});
  struct Case {
    // The calls return different result types. The getters drop theirs with ignoreResult, so that
    // all cases fit this one signature.
    std::function<utils::ts::ExceptionOr<void>()> call;
    std::string message;
  };
  // Three ways to miss a single kernel: no first token at all, a wildcard that could mean several,
  // and a name that no look-up knows. The lambdas hold broker by reference and run in the loop
  // below, while it is still alive.
  const std::vector<Case> cases = {
      {[&] { return await(broker->subscribe(NodePath("/"))); },
       "'/' is not a valid path for command 'subscribe'. 'subscribe' does not accept a single '/' "
       "or an empty path."},
      {[&] {
         return await(broker->getDoubleData(NodePath("/*/features/devtype")).ignoreResult());
       },
       "'/*/features/devtype' is not a valid path for command 'getDouble'. 'getDouble' does not "
       "accept a path with a wildcard in the first token."},
      {[&] { return await(broker->getIntegerData(NodePath("/foo/bar")).ignoreResult()); },
       "No ClientConnection found for path /foo/bar"},
  };
  for (const auto& c : cases) {
    const auto failure = failureOf(c.call());
    EXPECT_EQ(failure.message, c.message);
    EXPECT_EQ(failure.code, 0x8000u);
  }
  EXPECT_TRUE(server_.log().empty());
}

TEST_F(BrokerConnection, WithoutABrokerEveryOperationFailsNamingItself) {
  // Built directly and not through the factory, because the factory's launch would connect it and
  // the state before any connect is what is examined first.
  BrokerClientConnection broker(loop_.context->network(), loop_.context->timer());
  EXPECT_EQ(broker.connectionApiLevel(), QV_API_LEVEL6);
  auto failure = failureOf(await(broker.getIntegerData(NodePath("/dev8123/demods/0/enable"))));
  EXPECT_EQ(failure.message,
            "Cannot execute 'getInt'. The client has been explicitly disconnected from the "
            "data-server with a 'disconnect()' call.");
  EXPECT_EQ(failure.code, 0x8000u);
  failure = failureOf(
      await(broker.setIntegerData(NodePath("/dev8123/demods/0/enable"), 1, SetValueMode::plain)));
  EXPECT_THAT(failure.message, HasSubstr("'setInt'"));

  // A failed connect keeps its level and installs nothing.
  EXPECT_NE(failureOf(await(broker.connect("127.0.0.1", unusedPort(), QV_API_LEVEL5))).kind,
            "none");
  // The level is taken over from the attempt even though it failed: it was 6 after construction
  // and is 5 now.
  EXPECT_EQ(broker.connectionApiLevel(), QV_API_LEVEL5);
  EXPECT_FALSE(broker.isConnected());

  // The same object can connect after a failed attempt, and the new level replaces the 5 left
  // behind by it.
  value(broker.connect("127.0.0.1", orchestrator_.port(), QV_API_LEVEL6));
  EXPECT_TRUE(broker.isConnected());
  // A clone starts without a connection, even when its source has one.
  EXPECT_FALSE(broker.clone()->isConnected());
  broker.disconnect();
  // Disconnecting twice must do no harm, and the object then refuses requests just as it did
  // before its first connect.
  broker.disconnect();
  EXPECT_THAT(failureOf(await(broker.getDoubleData(NodePath("/dev8123/demods/0/rate")))).message,
              HasSubstr("'getDouble'"));
}

TEST_F(BrokerConnection, ListingsOverSeveralKernelsAreJoinedInKernelOrder) {
  auto broker = launch();
  // A listing accepts the wildcard in the first token that getDouble refuses. Each kernel adds the
  // parents of its match as well, hence three entries per device, and the kernel with uid 0x10
  // comes before the one with 0x20.
  const auto nodes = value(broker->listNodes(NodePaths("/*/features/devtype"), 0));
  EXPECT_THAT(nodes, ElementsAre("dev8123", "dev8123/features", "dev8123/features/devtype",
                                 "dev8124", "dev8124/features", "dev8124/features/devtype"));

  // One kernel answers an empty object: the others' members make one valid object.
  const auto json = value(broker->listNodesJson(NodePaths("/dev8124/features/devtype"), 0));
  // Parsing throws on malformed text, so a stray comma left by joining an empty object with a
  // filled one would fail the test here.
  const auto parsed = boost::json::parse(json.str()).as_object();
  EXPECT_EQ(parsed.size(), 1u);
  EXPECT_TRUE(parsed.contains("/dev8124/features/devtype"));
  const auto both = boost::json::parse(
      value(broker->listNodesJson(NodePaths("/*/features/devtype"), 0)).str());
  EXPECT_EQ(both.as_object().size(), 2u);

  EXPECT_FALSE(value(broker->isKt5Server()));
}

TEST_F(BrokerConnection, TwoFailingKernelsGiveTheFirstFailureAndOneCollapseRecord) {
  auto broker = launch();
  value(broker->listNodes(NodePaths("/*/features/devtype"), 0));  // both kernels connected
  // The faults are set after a first successful listing, so the next one fails in the listing
  // itself and not while connections are being made.
  fault({{"method", "listNodes"}, {"action", "raise"}, {"message", "first refuses"}});
  second_.command({{"cmd", "fault"}, {"method", "listNodes"}, {"action", "raise"},
                   {"message", "second refuses"}});
  const auto failure = failureOf(await(broker->listNodes(NodePaths("/*/features/devtype"), 0)));
  EXPECT_THAT(failure.message, HasSubstr("first refuses"));
  // A caller can receive only one exception. The first kernel's is returned, and the second
  // survives only in this log record, which counts both.
  EXPECT_EQ(logs_.countContaining("Collapsing 2 ExceptionOr<void> objects into one. The dropped "
                                  "exceptions are:\n"),
            1u);
  EXPECT_EQ(logs_.countContaining("second refuses"), 1u);
}

TEST_F(BrokerConnection, ValuesOfBothKernelsComeOutOfPoll) {
  auto broker = launch();
  value(broker->subscribe(NodePath("/dev8123/demods/0/sample")));
  value(broker->subscribe(NodePath("/dev8124/demods/0/sample")));
  auto event = makeEventForTest();
  // Polling an empty queue without a wait is a success, not a failure: the event is merely invalid
  // and has an empty path.
  value(broker->poll(*event, std::chrono::milliseconds(0)));
  EXPECT_FALSE(isValid(*event));
  EXPECT_EQ(getPath(*event), "");

  // Each call returns only after its kernel has answered, so the second batch is sent after the
  // first. The fixed order expected from drain rests on that.
  streamInt64(server_, "/dev8123/demods/0/sample", {1, 2, 3}, 1000);
  streamInt64(second_, "/dev8124/demods/0/sample", {4, 5}, 1000);
  EXPECT_THAT(drain(*broker), ElementsAre("/dev8123/demods/0/sample x3",
                                          "/dev8124/demods/0/sample x2"));
  // Unsubscribing reports the paths it ended, here the one on the second kernel.
  EXPECT_THAT(value(broker->unsubscribe(NodePath("/dev8124/demods/0/sample"))),
              ElementsAre("/dev8124/demods/0/sample"));
}

TEST_F(BrokerConnection, SyncDropsQueuedValuesOlderThanEachKernelsTimestamp) {
  auto broker = launch();
  value(broker->subscribe(NodePath("/dev8123/demods/0/sample")));
  streamInt64(server_, "/dev8123/demods/0/sample", {1, 2, 3, 4}, 100);  // stamps 100..103
  // Of the stamps 100 to 103, those below 102 are dropped, which leaves two values.
  server_.command({{"cmd", "set_sync_timestamp"}, {"timestamp", 102}, {"device", "dev8123"}});
  // The second kernel's stamp is far lower on purpose for the check: if 7 were applied to
  // dev8123's queue, all four values would stay and the late one at 50 would pass too.
  second_.command({{"cmd", "set_sync_timestamp"}, {"timestamp", 7}, {"device", "dev8124"}});
  const auto stamps = value(broker->sync());
  // The entries are indexed next, so a wrong size has to end the test here. The main kernel adds
  // no stamp of its own to the two expected.
  ASSERT_EQ(stamps.size(), 2u);
  EXPECT_EQ(stamps[0].device.toStringLowerCase(), "dev8123");
  EXPECT_EQ(stamps[0].timestamp, 102u);
  EXPECT_EQ(stamps[1].device.toStringLowerCase(), "dev8124");
  // Values below the stamp that arrive later are refused too.
  streamInt64(server_, "/dev8123/demods/0/sample", {9}, 50);
  EXPECT_THAT(drain(*broker), ElementsAre("/dev8123/demods/0/sample x2"));
}

TEST_F(BrokerConnection, LosingTheMainKernelEndsAWaitingPoll) {
  auto broker = launch();
  auto event = makeEventForTest();
  // The promise is kept and not awaited, so the poll is pending while the connection is closed.
  // The event it fills has to outlive it.
  auto polling = broker->poll(*event, std::chrono::milliseconds(5000));
  // Running the loop for 50 ms lets the poll begin its wait, so that the loss meets a poll already
  // waiting.
  spin(std::chrono::milliseconds(50));
  const auto start = std::chrono::steady_clock::now();
  third_.command({{"cmd", "close_connections"}});
  const auto failure = failureOf(await(std::move(polling)));
  // The limit lies below the poll's own 5 seconds, so a poll that simply ran out its time cannot
  // pass for one ended by the loss.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(failure.message,
            "Lost connection to the data server. This usually means that the dataserver was "
            "either stopped or exited due to an error.");
}

// Values that arrived before the main kernel was lost come out first, by polls that wait and
// polls that do not; once the queue is empty every poll raises the loss.
TEST_F(BrokerConnection, ValuesQueuedBeforeTheMainKernelIsLostArePolledBeforeTheLoss) {
  for (const auto wait : {std::chrono::milliseconds(50), std::chrono::milliseconds(0)}) {
    // Each round needs a new broker, since the one before has lost its main kernel. The third
    // kernel closes its connections but keeps running, so it can be connected to again.
    auto broker = launch();
    const std::string path = "/dev8123/demods/0/sample";
    value(broker->subscribe(NodePath(path)));
    streamInt64(server_, path, {1, 2, 3}, 100);
    streamInt64(server_, path, {4, 5}, 200);
    third_.command({{"cmd", "close_connections"}});
    // The loop runs before the first poll so that the loss can be noticed while both batches are
    // still queued. Otherwise the polls might simply be quicker than the loss.
    spin(std::chrono::milliseconds(100));
    std::vector<std::int64_t> received;
    auto event = makeEventForTest();
    Failure failure{"none", "", 0};
    // The bound keeps the test from hanging if the loss is never raised; the loop then ends with
    // kind "none" and the code check below fails. Empty polls before the loss add nothing and are
    // allowed.
    for (int polls = 0; polls < 100 && failure.kind == "none"; ++polls) {
      const auto polled = await(broker->poll(*event, wait));
      failure = failureOf(polled);
      const auto* records = reinterpret_cast<const QVIntegerDataTS*>(event->data);
      // The records pointer is formed before anything is known about the event, so it is read only
      // when the poll succeeded and the event is valid.
      for (std::uint32_t i = 0; failure.kind == "none" && isValid(*event) && i < event->count; ++i) {
        received.push_back(records[i].value);
      }
    }
    // The wait in milliseconds is printed to tell which of the two rounds failed.
    EXPECT_EQ(received, (std::vector<std::int64_t>{1, 2, 3, 4, 5})) << wait.count();
    EXPECT_EQ(failure.code, 0x800Cu) << failure.message;
    EXPECT_EQ(failure.message,
              "Lost connection to the data server. This usually means that the dataserver was "
              "either stopped or exited due to an error.");
  }
}

TEST_F(BrokerConnection, AfterTheMainKernelIsLostGetsOfTheServersOwnNodesSaySo) {
  auto broker = launch();
  // This get succeeds before the loss, so the later failure cannot come from a node that was never
  // reachable.
  EXPECT_EQ(value(broker->getIntegerData(NodePath("/qv/about/revision"))), 3);
  third_.command({{"cmd", "close_connections"}});
  const std::string lost =
      "Lost connection to the data server. This usually means that the dataserver was either "
      "stopped or exited due to an error.";
  // Until the loss is noticed a get may still meet the closing connection.
  Failure failure;
  EXPECT_TRUE(spinUntil([&] {
    // The first token is in upper case here, so the look-up must recognise the server's own nodes
    // whatever their case.
    failure = failureOf(await(broker->getIntegerData(NodePath("/QV/about/revision"))));
    return failure.message == lost;
  })) << failure.message;
  // A lost connection, as the binary-message road reports its own.
  EXPECT_EQ(failure.code, 0x800Cu);
  // A device's kernel is still looked up as before.
  EXPECT_EQ(value(broker->getIntegerData(NodePath("/dev8124/demods/0/enable"))), 2);
}

TEST_F(BrokerConnection, TensOfThousandsOfValuesOnTwoPathsArriveCompleteAndInOrder) {
  constexpr std::int64_t batches = 20;
  constexpr std::int64_t perBatch = 1000;
  const std::string first = "/dev8123/demods/0/sample";
  const std::string second = "/dev8124/demods/0/sample";
  auto broker = launch();
  value(broker->subscribe(NodePath(first)));
  value(broker->subscribe(NodePath(second)));
  // Starts one kernel's stream in a thread of its own and returns the future of its answer. The
  // caller has to keep that future, because destroying one made by std::async blocks until the
  // command is done.
  auto streamFrom = [&](ChildServerProcess& kernel, const std::string& path, std::int64_t base) {
    boost::json::array all;
    for (std::int64_t b = 0; b < batches; ++b) {
      boost::json::array one;
      for (std::int64_t i = 0; i < perBatch; ++i) {
        // Values rise by one across batch borders: batch 3, index 7 gives 3007 on the first path
        // and 1003007 on the second. Any loss, repeat or swap shows up in the final comparison.
        one.push_back(boost::json::object({{"int64", base + b * perBatch + i}}));
      }
      all.push_back(std::move(one));
    }
    boost::json::object request{{"cmd", "stream"}, {"path", path}, {"batches", std::move(all)}};
    // The request is captured by value because the local one is gone once this lambda returns. The
    // kernel is a fixture member and outlives the thread, so a reference is enough.
    return std::async(std::launch::async, [&kernel, request] { return kernel.command(request); });
  };
  auto streamingFirst = streamFrom(server_, first, 0);
  auto streamingSecond = streamFrom(second_, second, 1000000);

  // Polled while both kernels stream, then until nothing is left.
  std::map<std::string, std::vector<std::int64_t>> received;
  auto event = makeEventForTest();
  // Takes at most one event without waiting and files its values under its path. It returns false
  // when nothing was queued, which is how the last loop finds the end.
  auto take = [&] {
    value(broker->poll(*event, std::chrono::milliseconds(0)));
    if (!isValid(*event)) {
      return false;
    }
    auto& values = received[getPathLower(*event)];
    const auto* records = reinterpret_cast<const QVIntegerDataTS*>(event->data);
    for (std::uint32_t i = 0; i < event->count; ++i) {
      values.push_back(records[i].value);
    }
    return true;
  };
  auto done = [](std::future<boost::json::object>& streaming) {
    return streaming.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
  };
  // Neither future may be waited on here: the kernels can depend on this thread receiving while
  // they send. The loop and the queue are both served until both commands have answered.
  while (!done(streamingFirst) || !done(streamingSecond)) {
    loop_.waitScope.poll();
    take();
  }
  for (auto* streaming : {&streamingFirst, &streamingSecond}) {
    const auto answer = streaming->get();
    ASSERT_FALSE(answer.contains("error")) << boost::json::serialize(answer);
  }
  // Both commands have answered by now, so what remains is taken until a poll comes back empty.
  while (take()) {
  }
  std::vector<std::int64_t> expectedFirst;
  std::vector<std::int64_t> expectedSecond;
  for (std::int64_t i = 0; i < batches * perBatch; ++i) {
    expectedFirst.push_back(i);
    expectedSecond.push_back(1000000 + i);
  }
  // An event under an unexpected path would have created a third entry in the map.
  EXPECT_EQ(received.size(), 2u);
  // Comparing inside EXPECT_TRUE keeps a failure from printing two lists of 20000 numbers; only
  // the received size is shown.
  EXPECT_TRUE(received[first] == expectedFirst) << received[first].size() << " values";
  EXPECT_TRUE(received[second] == expectedSecond) << received[second].size() << " values";
}

TEST_F(BrokerConnection, TheHelloNamesTheKernelLookUp) {
  // No protocol in the hello counts as Cap'n Proto.
  orchestrator_.command({{"cmd", "hello"}, {"protocol", nullptr}});
  // The temporary broker lives until the end of this full expression, so it is still there while
  // the get is awaited.
  EXPECT_EQ(value(launch()->getIntegerData(NodePath("/dev8123/demods/0/enable"))), 1);

  orchestrator_.command({{"cmd", "hello"}, {"protocol", "unknown"}});
  // Here the connection object is made by hand, so that it can still be asked about its state
  // after the refused connect.
  BrokerClientConnection broker(loop_.context->network(), loop_.context->timer());
  const auto failure = failureOf(await(broker.connect("127.0.0.1", orchestrator_.port(), QV_API_LEVEL6)));
  EXPECT_THAT(failure.message, HasSubstr("The server uses a protocol unrecognized by this client "
                                         "(\"unknown\")."));
  EXPECT_FALSE(broker.isConnected());
  EXPECT_EQ(logs_.countContaining("Unsupported protocol '\"unknown\"'. Expected: capnp."), 1u);
}

TEST_F(BrokerConnection, SetsAndPollDataGoToTheOwningKernel) {
  auto broker = launch();
  // An asynchronous set answers at once, without the kernel's report.
  EXPECT_FALSE(value(broker->setDoubleData(NodePath("/dev8123/demods/0/rate"), 5.0,
                                           SetValueMode::asynchronous))
                   .has_value());
  // The kernel is made to report 42 for a set of 40. The result below can then only be the
  // kernel's report and not an echo of the request.
  fault({{"method", "setValue"}, {"action", "member"}, {"path", "/dev8123/demods/0/enable"},
         {"value", {{"int64", 42}}}});
  EXPECT_EQ(value(broker->setIntegerData(NodePath("/dev8123/demods/0/enable"), 40,
                                         SetValueMode::synchronous)),
            std::optional<int64_t>(42));
  EXPECT_FALSE(value(broker->asyncSubscribe(NodePath("/dev8124/demods/0/sample"), true, 7)));

  // The value is not returned by this call but queued as an event, so it has to be fetched by
  // polling.
  value(broker->getValueAsPollData(NodePath("/dev8124/features/devtype")));
  EXPECT_THAT(drain(*broker), ElementsAre("/dev8124/features/devtype x1"));
}

TEST_F(BrokerConnection, AnHttpEntryPointServesTheSameRequests) {
  // Its hello names http: kernels are reached by protocol upgrade, here its own embedded one.
  ChildServerProcess entry("the capnp test entry point",
                           {"-m", "tests.capnp_server", "--host", "127.0.0.1", "--port", "0",
                            "--role", "entry"});
  // Status 101 with the capnp upgrade is what lets the client change protocols on the same HTTP
  // connection.
  entry.command({{"cmd", "http_answer"}, {"status", 101}, {"upgrade", "capnp"},
                 {"uid", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"}, {"version", "1.5.0"}});
  entry.command({{"cmd", "set_node"}, {"path", "/qv/about/revision"}, {"value", {{"int64", 42}}}});
  // The factory gets the same arguments as for an orchestrator. Nothing tells it that HTTP is
  // spoken, so it has to learn that from the server.
  auto broker = value(
      factory_.launchClientConnection("127.0.0.1", entry.port(), QV_API_LEVEL6, std::nullopt));
  EXPECT_EQ(value(broker->getIntegerData(NodePath("/qv/about/revision"))), 42);
  EXPECT_EQ(logs_.count(Severity::debug, "Broker successfully connected to Orchestrator at 127.0.0.1:" +
                                             std::to_string(entry.port())),
            1u);
}

// Kernels that speak the binary-message protocol: emulators named by the orchestrator.
class BinmsgKernels : public BrokerConnection {
protected:
  // The emulators are members, so they are running and have ports before this body names them.
  // Both device look-ups set by the base class are replaced, while the main kernel stays the Cap'n
  // Proto one.
  BinmsgKernels() {
    name(firstEmulator_, "DEV8123", uidOf(0x40));
    name(secondEmulator_, "DEV8124", uidOf(0x50));
  }

  ~BinmsgKernels() noexcept override {}

  // Gives the emulator a node to serve, then makes the orchestrator answer look-ups of the device
  // with it. It knows two devices only: any name other than DEV8123 gets the paths of dev8124.
  void name(EmulatorProcess& emulator, const std::string& device, const KernelUid& uid) {
    const std::string lower = device == "DEV8123" ? "dev8123" : "dev8124";
    emulator.command({{"cmd", "set_node"}, {"path", "/" + lower + "/oscs/0/freq"},
                      {"value_type", 32}, {"value", 1.0}});
    // The first kernel serves merely as a template here: its port and protocol are overwritten
    // below, and the real host is passed in place of the default one.
    boost::json::object descriptor = descriptorOf(server_, uid, "127.0.0.1");
    descriptor["port"] = emulator.port();
    descriptor["protocol"] = "binmsg";
    orchestrator_.command({{"cmd", "kernel_info"}, {"device", device}, {"descriptor", descriptor}});
  }

  // Sends all records in a single block, so a count of 3 is polled as one event with three values.
  // Without a subscription to the path nothing is sent.
  void streamDoubles(EmulatorProcess& emulator, const std::string& path, int count) {
    emulator.command({{"cmd", "stream"}, {"path", path}, {"count", 1}, {"per_block", count},
                      {"timestamp", 5000}, {"subscribed_only", true}});
  }

  EmulatorProcess firstEmulator_;
  EmulatorProcess secondEmulator_;
};

TEST_F(BinmsgKernels, ValuesOfEveryDirectlyPolledKernelComeOutOfPoll) {
#if VORNAK_TEST_ASAN
  // A binary-message poll suspends on a kj fiber stack, which AddressSanitizer takes for an
  // overflow of the thread's own stack. The optimised build runs this test.
  GTEST_SKIP() << "AddressSanitizer cannot follow polls on fiber stacks";
#endif
  auto broker = launch();
  value(broker->subscribe(NodePath("/dev8123/oscs/0/freq")));
  value(broker->subscribe(NodePath("/dev8124/oscs/0/freq")));
  streamDoubles(firstEmulator_, "/dev8123/oscs/0/freq", 3);
  streamDoubles(secondEmulator_, "/dev8124/oscs/0/freq", 2);
  auto seen = drain(*broker);
  // The two kernels are polled separately and their order is not fixed, so the events are sorted
  // before they are compared.
  std::sort(seen.begin(), seen.end());
  EXPECT_THAT(seen, ElementsAre("/dev8123/oscs/0/freq x3", "/dev8124/oscs/0/freq x2"));
}

TEST_F(BinmsgKernels, AKt5KernelBesideNewerOnesFailsTheGenerationQuestion) {
  // The oldest family's server speaks only the first API levels.
  EmulatorProcess kt5({"--scenario", "kt5"});
  // This replaces the look-up answer for DEV8124 before the broker is launched, so the broker
  // meets only the older server under that name.
  name(kt5, "DEV8124", uidOf(0x60));
  auto broker = launch(QV_API_LEVEL1);
  EXPECT_FALSE(value(broker->isKt5Server()));  // the main kernel alone
  // The get makes the broker connect to the older kernel. Until then it knew only the main one,
  // which is why the same question succeeded above and fails below.
  value(broker->getDoubleData(NodePath("/dev8124/oscs/0/freq")));
  const auto failure = failureOf(await(broker->isKt5Server()));
  EXPECT_EQ(failure.message,
            "The Broker is connected to a mix of KT5 and newer data servers. This is not "
            "supported");
}

// The session's default connection: binary messages first, then the broker.
TEST_F(BrokerConnection, TheAutomaticConnectionSwitchesToTheBrokerForGood) {
  auto connection = makeClientConnection(DataServerKind::unknown);
  // The answer changes with the road in use: false while binary messages are assumed, and true
  // once the broker has taken over.
  EXPECT_FALSE(connection->hasNewGetSupport());
  connection->connect("127.0.0.1", orchestrator_.port(), QV_API_LEVEL6);
  EXPECT_EQ(connection->getIntegerData(NodePath("/dev8124/demods/0/enable")), 2);
  EXPECT_TRUE(connection->hasNewGetSupport());
  auto clone = connection->clone();
  // The clone keeps the switch to the broker but not the connection, so it need not try binary
  // messages again.
  EXPECT_TRUE(clone->hasNewGetSupport());
  EXPECT_FALSE(clone->isConnected());
  EXPECT_EQ(logs_.count(Severity::debug,
                        "Attempt to connect to 127.0.0.1:" + std::to_string(orchestrator_.port()) +
                            " using the binmsg protocol failed. Attempting with the capnp "
                            "protocol"),
            1u);
}

TEST_F(BrokerConnection, BothProtocolsFailingGiveTheBrokerAttemptsFailure) {
  auto connection = makeClientConnection(DataServerKind::unknown);
  const auto port = unusedPort();
  try {
    connection->connect("127.0.0.1", port, QV_API_LEVEL6);
    // Reaching this line means that connect did not throw, which counts as a failure.
    FAIL() << "connected to nothing";
  } catch (const ClientException&) {
    FAIL() << "the failure keeps its class";
  } catch (const Exception& e) {
    EXPECT_THAT(e.what(), HasSubstr("inaccessible port"));
  }
  EXPECT_EQ(logs_.countContaining("Connection to 127.0.0.1:" + std::to_string(port) +
                                  " failed with both the capnp and binmsg protocol. Reason: "),
            1u);
}

}  // namespace
}  // namespace vornak::test
