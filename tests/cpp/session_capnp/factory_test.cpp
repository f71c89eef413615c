/*
 * Covers the two ways in which the factory produces connections. launchClientConnection opens the
 * link itself and returns a promise, whereas makeClientConnection takes over an existing stream
 * and returns or throws at once. The requested protocol selects the concrete class, which the
 * tests find out with a dynamic_cast because the factory returns an interface. Launched capnp
 * connections deliver into the sink handed to the factory, so the fixture's sink_ sees their
 * values.
 */
#include <memory>
#include <string>

#include "session_capnp/connection_fixture.hpp"
#include "foundation/api_error.hpp"
#include "io/protocol/session/main_async_client_connection_factory.hpp"
#include "io/protocol/session/client-async/async_client_handshake.hpp"
#include "io/protocol/session/client-async/async_connection_adapter.hpp"
#include "binmsg/emulator_process.hpp"
#include "utils/kj/connect.hpp"

namespace vornak::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using logging::Severity;
using Connection = AsyncClientConnectionFactory::Connection;

class Factory : public ConnectionTest {
protected:
  // Offers capnp as the only protocol. isRemote decides whether a launch uses the host given here
  // or the one passed beside the descriptor.
  KernelDescriptor kernelAt(std::string host, std::uint16_t port, bool isRemote) {
    KernelDescriptor kernel;
    kernel.host = std::move(host);
    kernel.port = port;
    kernel.protocols = {ClientWireProtocol::capnp};
    kernel.isRemote = isRemote;
    return kernel;
  }

  // A stream past the kernel's hello, as an HTTP protocol upgrade leaves it.
  kj::Own<kj::AsyncIoStream> upgradedStream() {
    auto stream = value(kj_asio::connect(loop_.context->network(), "127.0.0.1", server_.port()));
    // Only the stream is kept. The version from the hello is dropped, so callers pass a
    // VersionTriple of their own to makeClientConnection.
    return value(PreCapnpHandshake::doClientSideHandshake(kj::mv(stream),
                                                          PreCapnpHandshake::ServerType::kernel))
        .stream;
  }

  // As a member of the derived class it is built after the loop, timer and sink it is given, and
  // destroyed before them.
  MainAsyncClientConnectionFactory factory_{loop_.context->network(), loop_.context->timer(),
                                            sink_};
};

TEST_F(Factory, LaunchesAConnectedKernelConnectionThatDeliversIntoTheFactorysSink) {
  auto connection = value(factory_.launchClientConnection("127.0.0.1", server_.port(),
                                                          QV_API_LEVEL6, ClientWireProtocol::capnp));
  ASSERT_NE(dynamic_cast<CapnProtoConnection*>(connection.get()), nullptr);
  EXPECT_TRUE(connection->isConnected());
  EXPECT_EQ(logs_.count(Severity::trace, "Will create a new async capnp connection"), 1u);
  value(connection->subscribe(NodePath("/dev8123/demods/0/sample")));
  stream("/dev8123/demods/0/sample", int64Batches({{4}}));
  ASSERT_EQ(sink_.received.size(), 1u);
  EXPECT_EQ(sink_.received[0].value, "4");
}

TEST_F(Factory, LaunchesABinaryMessageConnectionBehindTheAsynchronousAdapter) {
  // Declared before the connection, so the connection is destroyed first and the emulator outlives
  // it.
  EmulatorProcess emulator;
  auto connection = value(factory_.launchClientConnection("127.0.0.1", emulator.port(),
                                                          QV_API_LEVEL6, ClientWireProtocol::binmsg));
  ASSERT_NE(dynamic_cast<AsyncConnectionAdapter*>(connection.get()), nullptr);
  EXPECT_TRUE(connection->isConnected());
  EXPECT_TRUE(connection->needsDirectPolling());
  value(connection->setIntegerData(NodePath("/dev1234/demods/0/order"), 3, SetValueMode::plain));
  EXPECT_EQ(value(connection->getIntegerData(NodePath("/dev1234/demods/0/order"))), 3);
  // The trace record belongs to the capnp branch, so its absence confirms that the binary message
  // path was taken.
  EXPECT_EQ(logs_.countContaining("Will create a new async"), 0u);
}

TEST_F(Factory, ARefusedPortFailsTheLaunchWithTheConnectionsOwnError) {
  const auto port = unusedPort();
  for (const auto protocol : {ClientWireProtocol::capnp, ClientWireProtocol::binmsg}) {
    SCOPED_TRACE(toString(protocol));
    const auto failure = failureOf(
        await(factory_.launchClientConnection("127.0.0.1", port, QV_API_LEVEL6, protocol)));
    EXPECT_NE(failure.kind, "none");
    // Only the capnp text is pinned down; for the binary message protocol it is enough that the
    // launch fails.
    if (protocol == ClientWireProtocol::capnp) {
      EXPECT_EQ(failure.message, "Connection failed due to inaccessible port " +
                                     std::to_string(port) + " on host '127.0.0.1'.");
    }
  }
}

TEST_F(Factory, AnotherKindOfServerFailsTheLaunch) {
  server_.command({{"cmd", "hello"}, {"kind", "orchestrator"}});
  const auto failure = failureOf(await(factory_.launchClientConnection(
      "127.0.0.1", server_.port(), QV_API_LEVEL6, ClientWireProtocol::capnp)));
  EXPECT_NE(failure.kind, "none");
}

TEST_F(Factory, WithoutAProtocolTheLaunchExpectsAnOrchestrator) {
  // A broker connection is meant: a kernel's hello is the wrong peer, and no session starts.
  const auto failure = failureOf(await(
      factory_.launchClientConnection("127.0.0.1", server_.port(), QV_API_LEVEL6, std::nullopt)));
  EXPECT_NE(failure.kind, "none");
  // Rules out a refusal for an unsupported protocol, so the failure has to come from trying to
  // connect to the wrong kind of server.
  EXPECT_THAT(failure.message, Not(HasSubstr("protocol is not supported")));
  EXPECT_TRUE(server_.log().empty());
}

TEST_F(Factory, AKernelDescriptorIsReachedAtItsOwnHostOnlyWhenRemote) {
  // The top-level domain "invalid" is reserved and never resolves, so a launch can succeed only if
  // it does not use this name.
  const std::string nowhere = "no-such-host.invalid";
  // With isRemote false the descriptor's host is ignored: the launch succeeds through the last
  // argument, using only the port from the descriptor.
  auto local = value(factory_.launchClientConnection(kernelAt(nowhere, server_.port(), false),
                                                     QV_API_LEVEL6, "127.0.0.1"));
  EXPECT_TRUE(local->isConnected());
  // The roles are swapped here: a remote descriptor supplies the host, and the unresolvable last
  // argument must not be used.
  auto remote = value(factory_.launchClientConnection(kernelAt("127.0.0.1", server_.port(), true),
                                                      QV_API_LEVEL6, nowhere));
  EXPECT_TRUE(remote->isConnected());
  const auto unreachable = failureOf(await(factory_.launchClientConnection(
      kernelAt(nowhere, server_.port(), true), QV_API_LEVEL6, "127.0.0.1")));
  EXPECT_THAT(unreachable.message, HasSubstr(nowhere));

  auto noProtocol = kernelAt("127.0.0.1", server_.port(), true);
  // The address is reachable, so the empty protocol list alone causes the failure.
  noProtocol.protocols.clear();
  EXPECT_EQ(failureOf(await(factory_.launchClientConnection(noProtocol, QV_API_LEVEL6, "127.0.0.1")))
                .kind,
            "ApiConnectionException");
}

TEST_F(Factory, AConnectionOnAnUpgradedStreamIsReadyWhenReturned) {
  // The result is not a promise and needs no value(): the handshake is already done, and the
  // connection can be used without calling connect.
  auto connection = factory_.makeClientConnection(upgradedStream(), ClientWireProtocol::capnp,
                                                  VersionTriple(1, 5, 0), QV_API_LEVEL6);
  ASSERT_NE(dynamic_cast<CapnProtoConnection*>(connection.get()), nullptr);
  EXPECT_TRUE(connection->isConnected());
  EXPECT_EQ(value(connection->getIntegerData(NodePath("/dev8123/demods/0/enable"))), 1);
  EXPECT_EQ(logs_.count(Severity::trace,
                        "Will create a new async capnp connection on top of an existing connection"),
            1u);
}

TEST_F(Factory, StreamsThatCannotCarryAConnectionAreRefused) {
  struct Case {
    std::string name;
    ClientWireProtocol protocol;
    VersionTriple version;
    std::string message;
  };
  // Each case breaks one condition. The cast value 2 matches no protocol the factory handles, a
  // default VersionTriple counts as no version reported, and the in-memory pipe has no socket that
  // could be duplicated for the binary message protocol.
  const std::vector<Case> cases{
      {"unknown protocol", static_cast<ClientWireProtocol>(2), VersionTriple(1, 5, 0),
       "The data-server reported an unsupported protocol."},
      {"capnp without a version", ClientWireProtocol::capnp, VersionTriple(),
       "The server did not report its version."},
      {"binmsg without a socket", ClientWireProtocol::binmsg, VersionTriple(26, 1, 0),
       "Socket duplication failed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, because its first end is moved into the factory.
    auto pipe = kj::newTwoWayPipe();
    try {
      static_cast<void>(factory_.makeClientConnection(kj::mv(pipe.ends[0]), c.protocol,
                                                      c.version, QV_API_LEVEL6));
      ADD_FAILURE() << "accepted";
    } catch (const ApiConnectionException& e) {
      EXPECT_EQ(static_cast<std::uint32_t>(e.code()), 0x800Cu);
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
}

TEST_F(Factory, AnUnknownProtocolClosesTheStream) {
  auto pipe = kj::newTwoWayPipe();
  EXPECT_THROW(static_cast<void>(factory_.makeClientConnection(
                   kj::mv(pipe.ends[0]), static_cast<ClientWireProtocol>(2),
                   VersionTriple(1, 5, 0), QV_API_LEVEL6)),
               ApiConnectionException);
  // A tryRead that asks for at least one byte returns fewer only at the end of the stream. Reading
  // 0 bytes thus shows that the factory destroyed the end it was given; if that end were still
  // held, the read would stay pending.
  char byte = 0;
  // The other end reads the end of the stream.
  EXPECT_EQ(pipe.ends[1]->tryRead(&byte, 1, 1).wait(loop_.waitScope), 0u);
}

}  // namespace
}  // namespace vornak::test
