#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "broker/broker_fixture.hpp"
#include "foundation/Exception.hpp"
#include "io/protocol/session/broker_client_connection.hpp"
#include "io/protocol/session/client-async/blocking_connection_adapter.hpp"
#include "qvInterface/qvCore/nodes/CoreEvent.hpp"
#include "support/message_of.hpp"
#include "utils/kj/executors_factory.hpp"
#include "utils/kj/kj_io_context_thread.hpp"

namespace vornak::test {
namespace {

using namespace std::chrono_literals;

// The deadline of every call here, and the pace of the kernel of dev8123 (the fixture's): one
// piece of its answers every 20 ms, so that 50 pieces outlast one deadline.
constexpr auto deadline = 1000ms;
constexpr double paceSeconds = 0.02;
constexpr std::int64_t piecesPerDeadline = 50;
constexpr unsigned leaves = 5000;
const std::string many = "/dev8123/many";

// A blocking broker connection with a short deadline, on a loop thread of its own, to an
// orchestrator in front of the kernels of dev8123 (on a slow link) and dev8124.
class CallDeadline : public OrchestratorLookup {
protected:
  CallDeadline() {
    setNode("/dev8123/demods/0/sample", boost::json::object{{"int64", 0}},
            {{"setting", false}, {"streaming", true}});
    second_.command({{"cmd", "set_node"}, {"path", "/dev8124/demods/0/enable"},
                     {"value", {{"int64", 2}}}});
    server_.command({{"cmd", "many_leaves"}, {"path", many}, {"count", leaves}});
    pace({{"chunk", 2048}, {"interval", paceSeconds}});
    auto& io = kj_asio::getIoProviderOf(executor_);
    std::unique_ptr<AsyncClientConnection> broker;
    executor_.run(
        [&] { broker = std::make_unique<BrokerClientConnection>(io.network(), io.timer()); });
    connection_ =
        std::make_unique<BlockingConnectionAdapter>(executor_, std::move(broker), deadline);
    connection_->connect("127.0.0.1", orchestrator_.port(), QV_API_LEVEL6);
  }

  ~CallDeadline() noexcept override {}

  // Changes the slow link's pace; what it has sent and holds back so far.
  boost::json::object pace(boost::json::object change = {}) {
    change["cmd"] = "pace";
    return server_.command(change);
  }

  std::int64_t counted(const char* what) { return pace().at(what).as_int64(); }

  threading::SharedRunnable<kj_asio::KjIoContextThread> thread_ =
      kj_asio::spawnKjThread("capnp_conn", kj_asio::KjTerminatingExceptionHandler::instance());
  kj_asio::AnyExecutor executor_ = kj_asio::makeExecutor(kj_asio::RunInSeparateThread{thread_});
  std::unique_ptr<BlockingConnectionAdapter> connection_;
};

TEST_F(CallDeadline, AnAnswerThatKeepsArrivingOutlastsTheDeadline) {
  const auto before = counted("chunks");
  const auto listed = connection_->listNodes(NodePaths(many), 0);
  EXPECT_EQ(listed.size(), leaves);
  // The pieces came at the pace: the answer took several deadlines to arrive.
  EXPECT_GE(counted("chunks") - before, 2 * piecesPerDeadline);
}

TEST_F(CallDeadline, AKernelThatStopsInTheMiddleOfAnAnswerTimesOut) {
  constexpr std::int64_t budget = 64 * 1024;
  const auto before = counted("sent");
  pace({{"budget", budget}});
  EXPECT_EQ(messageOf<QVTimeoutException>([&] { connection_->listNodes(NodePaths(many), 0); }),
            "Execution of listNodes timed out");
  // The link sent all it was let send, the answer begun, and holds back the rest of it.
  const auto link = pace();
  EXPECT_EQ(link.at("sent").as_int64() - before, budget) << boost::json::serialize(link);
  EXPECT_GT(link.at("waiting").as_int64(), 0) << boost::json::serialize(link);

  // Only the call was given up: once the link goes on, the kernel answers again.
  pace({{"budget", nullptr}});
  EXPECT_EQ(connection_->listNodes(NodePaths(many), 0).size(), leaves);
}

TEST_F(CallDeadline, AKernelsStreamOfValuesDoesNotKeepAliveACallToASilentOne) {
  const std::string sample = "/dev8123/demods/0/sample";
  const NodePath silent("/dev8124/demods/0/enable");
  connection_->subscribe(NodePath(sample));
  EXPECT_EQ(connection_->getIntegerData(silent), 2);
  second_.command({{"cmd", "fault"}, {"method", "getValue"}, {"action", "hold"}, {"times", 1}});

  // One value a piece: the stream lasts several deadlines.
  boost::json::array batches;
  for (std::int64_t i = 0; i < 3 * piecesPerDeadline; ++i) {
    batches.push_back(boost::json::array{boost::json::object{{"int64", i}}});
  }
  auto streaming = std::async(std::launch::async, [&] {
    return server_.command({{"cmd", "stream"}, {"path", sample}, {"batches", batches}});
  });
  // The stream is under way before the call begins.
  auto event = makeEventForTest();
  for (int i = 0; i < 1000 && !isValid(*event); ++i) {
    connection_->poll(*event, 100ms);
  }
  ASSERT_TRUE(isValid(*event)) << "no streamed value arrived";

  EXPECT_EQ(messageOf<QVTimeoutException>([&] { connection_->getIntegerData(silent); }),
            "Execution of getIntegerData timed out");
  const bool stillStreaming = streaming.wait_for(0s) != std::future_status::ready;
  EXPECT_TRUE(stillStreaming) << "the call timed out only after the other kernel stopped sending";

  second_.command({{"cmd", "release"}});
  const auto results = streaming.get().at("results").as_array();
  EXPECT_EQ(std::count(results.begin(), results.end(), boost::json::object{{"ok", true}}),
            static_cast<std::ptrdiff_t>(batches.size()));
}

}  // namespace
}  // namespace vornak::test
