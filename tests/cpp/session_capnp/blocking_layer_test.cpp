/*
 * Drives a kernel connection through calls that block the test thread while its I/O runs on a
 * separate kj thread. wrapCapnpInBlockingLayer ties that thread and a sink into one synchronous
 * connection, which is used once beneath a ClientSession and once directly. The fixture starts the
 * kernel process and creates two nodes before a test body runs, so the values first read back are
 * the ones set there.
 */
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "session_capnp/connection_fixture.hpp"
#include "foundation/Exception.hpp"
#include "io/protocol/session/main_async_client_connection_factory.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "utils/kj/executors_factory.hpp"
#include "utils/kj/kj_io_context_thread.hpp"

namespace vornak::test {
namespace {

using ::testing::Contains;
using Clock = std::chrono::steady_clock;

// Values arrive on the "capnp_conn" thread and are read on the test thread.
struct LockedSink final : Sink<vornak_capnp::AnnotatedValue::Reader> {
  std::mutex mutex;
  std::vector<std::string> paths;
  void push(vornak_capnp::AnnotatedValue::Reader value) override {
    std::lock_guard lock(mutex);
    paths.emplace_back(value.getMetadata().getPath().cStr());
  }
};

// The session connection of the library's own factory, to a test kernel, with nothing of the
// test thread's loop involved.
class BlockingLayer : public ::testing::Test {
protected:
  BlockingLayer() {
    server_.command({{"cmd", "set_node"}, {"path", "/dev8123/demods/0/enable"},
                     {"value", {{"int64", 1}}}});
    server_.command({{"cmd", "set_node"}, {"path", "/dev8123/demods/0/rate"},
                     {"value", {{"double", 1674.0}}}});
  }

  CapnpServerProcess server_;
  LockedSink sink_;
  // Declared after server_ and sink_, so this handle is destroyed before either of them.
  threading::SharedRunnable<kj_asio::KjIoContextThread> thread_ =
      kj_asio::spawnKjThread("capnp_conn", kj_asio::KjTerminatingExceptionHandler::instance());
};

TEST_F(BlockingLayer, AClientSessionGetsSetsAndListsThroughTheKernel) {
  ClientSession session("127.0.0.1", server_.port(),
                        wrapCapnpInBlockingLayer(kj_asio::RunInSeparateThread{thread_}, sink_),
                        QV_API_LEVEL6);
  EXPECT_FALSE(session.isConnected());
  session.connect();
  EXPECT_TRUE(session.isConnected());
  EXPECT_EQ(session.connectionApiLevel(), QV_API_LEVEL6);
  EXPECT_EQ(session.getInt(NodePath("/dev8123/demods/0/enable")), 1);
  session.setInt(NodePath("/dev8123/demods/0/enable"), 0);
  EXPECT_EQ(session.getInt(NodePath("/dev8123/demods/0/enable")), 0);
  session.setDouble(NodePath("/dev8123/demods/0/rate"), 13.5);
  EXPECT_DOUBLE_EQ(session.getDouble(NodePath("/dev8123/demods/0/rate")), 13.5);
  EXPECT_THAT(session.listNodes(NodePaths("/dev8123/demods/0"), 6),
              Contains("/dev8123/demods/0/rate"));
  session.disconnect();
  EXPECT_FALSE(session.isConnected());
}

TEST_F(BlockingLayer, AGetTheKernelHoldsTimesOutAfterTwentySecondsAndTheNextCallSucceeds) {
  auto connection = wrapCapnpInBlockingLayer(kj_asio::RunInSeparateThread{thread_}, sink_);
  connection->connect("127.0.0.1", server_.port(), QV_API_LEVEL6);
  // With "times" at 1 the kernel holds a single getValue, so the first get below gets no answer
  // while the second one is served normally.
  server_.command({{"cmd", "fault"}, {"method", "getValue"}, {"action", "hold"}, {"times", 1}});
  const auto start = Clock::now();
  try {
    static_cast<void>(connection->getIntegerData(NodePath("/dev8123/demods/0/enable")));
    ADD_FAILURE() << "the held get returned";
  } catch (const QVTimeoutException& e) {
    EXPECT_STREQ(e.what(), "Execution of getIntegerData timed out");
  }
  // The lower bound leaves 100 ms of slack under the twenty seconds, so a timer that fires
  // slightly early still passes.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(19900));
  // Runs while the first request is still held, which shows that a timed-out call does not block
  // the connection for later ones.
  EXPECT_EQ(connection->getIntegerData(NodePath("/dev8123/demods/0/enable")), 1);
  server_.command({{"cmd", "release"}});
}

}  // namespace
}  // namespace vornak::test
