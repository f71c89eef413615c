/*
 * Exercises the kj networking helpers on loopback sockets and in-memory pipes: address conversion,
 * connecting, exact-length reads and writes, descriptor duplication, logged background tasks and
 * an RPC client. Tests that use the event loop create their LocalLoop first, so it outlives the
 * streams and promises declared after it. Client and server share one thread, so accept() is
 * called before the client connects and its promise is waited on afterwards. Listeners bind port 0
 * and the tests then ask for the port they were given, so no fixed port has to be free.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <capnp/capability.h>
#include <capnp/rpc-twoparty.h>
#include <kj/debug.h>

#include "echo.capnp.h"
#include "foundation/Exception.hpp"
#include "kj_test_support.hpp"
#include "test_support.hpp"
#include "utils/kj/async.hpp"
#include "utils/kj/connect.hpp"
#include "utils/kj/rpc_client.hpp"
#include "utils/kj/stream_io.hpp"
#include "utils/kj/task_sets.hpp"

namespace vornak::kj_asio {
namespace {

using testing::LocalLoop;
namespace ip = boost::asio::ip;

TEST(ConvertAddress, ipv4_address_and_port_become_the_kj_address) {
  LocalLoop loop;
  auto address = convertAddress(loop.context->network(), ip::make_address("127.0.0.1"), 8004);
  EXPECT_EQ(kj::str(address->toString()), "127.0.0.1:8004");
  auto fromEndpoint = convertAddress(loop.context->network(),
                                     ip::tcp::endpoint(ip::make_address("::1"), 8004));
  EXPECT_EQ(kj::str(fromEndpoint->toString()), "[::1]:8004");
}

TEST(ConvertAddress, platform_records_become_endpoints_and_other_families_are_refused) {
  // The braces also zero the scope id, which Boost compares as part of an IPv6 address; a stray
  // value there would differ from the parsed ::1.
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(8004);
  v6.sin6_addr = in6addr_loopback;
  const auto endpoint = convertAddress(reinterpret_cast<const sockaddr*>(&v6));
  EXPECT_EQ(endpoint, ip::tcp::endpoint(ip::make_address("::1"), 8004));

  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(80);
  // In network order 0x0a000001 is the bytes 0a 00 00 01, which read as 10.0.0.1.
  v4.sin_addr.s_addr = htonl(0x0a000001);
  EXPECT_EQ(convertAddress(reinterpret_cast<const sockaddr*>(&v4)),
            ip::tcp::endpoint(ip::make_address("10.0.0.1"), 80));

  sockaddr_un local{};
  local.sun_family = AF_UNIX;
  try {
    convertAddress(reinterpret_cast<const sockaddr*>(&local));
    FAIL() << "accepted";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Unsupported address family");
  }
}

TEST(Endpoints, bind_and_peer_endpoints_carry_the_full_address) {
  LocalLoop loop;
  kj::Own<kj::ConnectionReceiver> listener;
  try {
    // The bind fails where the machine has no ::1, and that says nothing about the helpers, so the
    // test is skipped instead of failed.
    listener = loop.context->network().parseAddress("::1", 0).wait(loop.waitScope)->listen();
  } catch (const kj::Exception&) {
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  const auto bound = getBindEndpoint(*listener);
  EXPECT_EQ(bound.address(), ip::make_address("::1"));
  auto accepted = listener->accept();
  auto client = convertAddress(loop.context->network(), bound)->connect().wait(loop.waitScope);
  auto server = accepted.wait(loop.waitScope);
  // The client's own port is picked by the system, so only the address is compared here; the
  // listener's port is known, so the next check compares the full endpoint.
  EXPECT_EQ(getPeerEndpoint(*server).address(), ip::make_address("::1"));
  EXPECT_EQ(getPeerEndpoint(*client), bound);
}

unsigned short closedPort(LocalLoop& loop) {
  auto listener =
      loop.context->network().parseAddress("127.0.0.1", 0).wait(loop.waitScope)->listen();
  // The number is read before the listener is destroyed at the return; from then on this listener
  // no longer accepts on the port.
  return static_cast<unsigned short>(listener->getPort());
}

TEST(Connect, closed_port_fails_as_a_connection_reset_naming_port_and_host) {
  LocalLoop loop;
  const auto port = closedPort(loop);
  const auto outcome = testing::await(connect(loop.context->network(), "127.0.0.1", port),
                                      loop.waitScope);
  EXPECT_EQ(testing::messageOf<QVIOConnectionResetException>(outcome.exception()),
            "Connection failed due to inaccessible port " + std::to_string(port) +
                " on host '127.0.0.1'.");
}

TEST(Connect, unresolvable_name_fails_at_once) {
  LocalLoop loop;
  // Names under .invalid are reserved and never resolve. The plain promise is taken out because
  // poll() runs the loop without blocking: true means that the wait below returns at once.
  auto result = connect(loop.context->network(), "no-such-host.invalid", 8004).takePromise();
  ASSERT_TRUE(result.poll(loop.waitScope));
  EXPECT_EQ(testing::messageOf<QVIOException>(result.wait(loop.waitScope).exception()),
            "Unable to resolve server address 'no-such-host.invalid'");
}

TEST(Connect, open_port_gives_a_connected_stream) {
  LocalLoop loop;
  auto listener =
      loop.context->network().parseAddress("127.0.0.1", 0).wait(loop.waitScope)->listen();
  auto accepted = listener->accept();
  auto outcome = testing::await(
      connect(loop.context->network(), "localhost", static_cast<unsigned short>(listener->getPort())),
      loop.waitScope);
  // Without a connection the accept would never complete, so the test has to end here rather than
  // hang in the wait below.
  ASSERT_TRUE(outcome.hasValue());
  auto server = accepted.wait(loop.waitScope);
  const unsigned char hello[] = {'h', 'i'};
  ASSERT_TRUE(testing::await(write(*outcome.unwrap(), kj::arrayPtr(hello, 2)), loop.waitScope).hasValue());
  unsigned char received[2] = {};
  ASSERT_TRUE(testing::await(read(*server, kj::arrayPtr(received, 2)), loop.waitScope).hasValue());
  EXPECT_EQ(received[1], 'i');
}

TEST(StreamIo, short_stream_fails_as_a_connection_reset) {
  LocalLoop loop;
  auto pipe = kj::newTwoWayPipe();
  unsigned char four[4] = {};
  // The in-memory pipe has no buffer: a write completes only as a reader takes its bytes. The read
  // is therefore started first; it wants four bytes, gets two and then meets the end of the
  // stream.
  auto reading = read(*pipe.ends[1], kj::arrayPtr(four, 4));
  const unsigned char two[] = {1, 2};
  pipe.ends[0]->write(two, 2).wait(loop.waitScope);
  pipe.ends[0]->shutdownWrite();
  const auto outcome = testing::await(std::move(reading), loop.waitScope);
  const auto message = testing::messageOf<QVIOConnectionResetException>(outcome.exception());
  // rfind with position 0 tests for a prefix, which leaves the rest of the text open.
  EXPECT_EQ(message.rfind("Issues connecting to the server: ", 0), 0u) << message;
}

TEST(DuplicateFd, in_memory_stream_stays_open_with_the_caller) {
  LocalLoop loop;
  testing::LogCapture log;
  auto memory = kj::newTwoWayPipe();
  kj::Own<kj::AsyncIoStream> inMemory = kj::mv(memory.ends[0]);
  // kj::mv is only a cast, so the stream changes hands only if the function takes it; the check
  // below shows that a refusal leaves the pointer filled.
  EXPECT_FALSE(duplicateFdAndCloseOriginal(kj::mv(inMemory)).has_value());
  ASSERT_TRUE(inMemory.get() != nullptr);
  EXPECT_EQ(log.count("Fd cannot be duplicated. Stream is not backed by a file descriptor."), 1u);
}

TEST(DuplicateFd, socket_stream_is_closed_and_its_descriptor_survives) {
  LocalLoop loop;
  auto listener =
      loop.context->network().parseAddress("127.0.0.1", 0).wait(loop.waitScope)->listen();
  auto accepted = listener->accept();
  auto client = loop.context->network()
                    .parseAddress("127.0.0.1", listener->getPort())
                    .wait(loop.waitScope)
                    ->connect()
                    .wait(loop.waitScope);
  auto server = accepted.wait(loop.waitScope);
  auto fd = duplicateFdAndCloseOriginal(kj::mv(client));
  ASSERT_TRUE(fd.has_value());
  EXPECT_TRUE(client.get() == nullptr);

  // The original stream is gone, yet the connection lives on as long as one descriptor for the
  // socket is open; the old peer still receives what the duplicate sends.
  auto rewrapped = loop.context->wrapSocketFd(kj::mv(*fd));
  const unsigned char byte[] = {42};
  rewrapped->write(byte, 1).wait(loop.waitScope);
  unsigned char received = 0;
  server->read(&received, 1).wait(loop.waitScope);
  EXPECT_EQ(received, 42);
}

TEST(LoggingTaskSet, failures_are_logged_once_and_do_not_disturb_other_tasks) {
  LocalLoop loop;
  testing::LogCapture log;
  bool otherRan = false;
  {
    LoggingTaskSet tasks;
    tasks.fireAndForget(kj::evalLater([] { KJ_FAIL_REQUIRE("kj task broke"); }), "the kj task",
                        logging::Severity::debug);
    tasks.fireAndForget(testing::failed<void>(QVIOException("hopefully broke")),
                        LoggingTaskSet::defaultTaskDescription, logging::Severity::debug);
    tasks.fireAndForget(kj::evalLater([&] { otherRan = true; }), "the good task",
                        logging::Severity::debug);
    tasks.fireAndForget(Hopefully<void>(utils::ts::ok()), "the good result",
                        logging::Severity::debug);
    // Tasks advance only while the loop turns. These later rounds queue behind the tasks above,
    // which lets them run and log before the set is destroyed.
    kj::evalLater([] {}).then([] { return kj::evalLater([] {}); }).wait(loop.waitScope);
  }
  EXPECT_TRUE(otherRan);
  EXPECT_EQ(log.count("An exception occurred when executing the kj task: "), 1u);
  EXPECT_EQ(log.count("kj task broke"), 1u);
  EXPECT_EQ(log.count("An exception occurred when executing an unknown task: Exception: "
                      "hopefully broke"),
            1u);
  // Both successful tasks have descriptions that begin with these words, so one count covers the
  // two.
  EXPECT_EQ(log.count("the good"), 0u);
}

class EchoServer final : public vornak_capnp::test::Echo::Server {
protected:
  kj::Promise<void> echo(EchoContext context) override {
    context.getResults().setText(context.getParams().getText());
    return kj::READY_NOW;
  }
};

TEST(RpcClient, main_capability_reaches_the_server_and_disconnect_completes_when_it_closes) {
  LocalLoop loop;
  auto pipe = loop.context->network().parseAddress("127.0.0.1", 0).wait(loop.waitScope);
  auto listener = pipe->listen();
  auto accepted = listener->accept();
  auto stream = testing::await(connect(loop.context->network(), "127.0.0.1",
                                       static_cast<unsigned short>(listener->getPort())),
                               loop.waitScope);
  auto serverStream = accepted.wait(loop.waitScope);
  // The network refers to the stream and the RPC system to the network. All three are held by
  // owning pointers so that the test can end them one by one.
  auto serverNetwork = kj::heap<capnp::TwoPartyVatNetwork>(*serverStream, capnp::rpc::twoparty::Side::SERVER);
  auto server = kj::heap<capnp::RpcSystem<capnp::rpc::twoparty::VatId>>(
      capnp::makeRpcServer(*serverNetwork, kj::heap<EchoServer>()));

  RpcClient client(kj::mv(stream.unwrap()), capnp::ReaderOptions());
  auto echo = client.getMain().castAs<vornak_capnp::test::Echo>();
  auto request = echo.echoRequest();
  request.setText("ping");
  EXPECT_EQ(kj::str(request.send().wait(loop.waitScope).getText()), "ping");

  auto disconnected = client.onDisconnect().takePromise();
  EXPECT_FALSE(disconnected.poll(loop.waitScope));
  // Torn down in reverse order of dependency: the RPC system, its network, then the socket, whose
  // closing is what the client notices.
  server = nullptr;
  serverNetwork = nullptr;
  serverStream = nullptr;
  EXPECT_TRUE(disconnected.wait(loop.waitScope).hasValue());
}

}  // namespace
}  // namespace vornak::kj_asio
