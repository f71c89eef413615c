/*
 * Runs the client side of the handshake that precedes the RPC session against a loopback server
 * that sends a prepared block of bytes. The Handshake fixture owns the event loop; run() performs
 * one connection and returns the result or the exception, and failureOf() reduces the exception to
 * a class name and a message. The tests cover accepted blocks, refusals with their exact texts,
 * early closing and what goes to the log. The final test calls the block check directly, with no
 * connection.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include <kj/async-io.h>

#include "foundation/Exception.hpp"
#include "io/protocol/session/client-async/async_client_handshake.hpp"
#include "support/log_records.hpp"
#include "kj/kj_test_support.hpp"
#include "utils/version/version_triple.hpp"

namespace vornak {
namespace {

using ServerType = PreCapnpHandshake::ServerType;
using vornak_capnp::HelloMsg;

// The block as servers send it: JSON, a line feed, spaces, and NUL as byte 256.
std::string helloBlock(const std::string& json) {
  // The resize pads a short JSON with spaces but would cut one longer than 254 bytes, so the texts
  // passed in have to stay below that.
  std::string block = json + "\n";
  block.resize(255, ' ');
  block.push_back('\0');
  return block;
}

// extra is pasted in before the closing brace, so it has to begin with a comma.
std::string kernelHello(const std::string& schema, const std::string& extra = "") {
  return helloBlock("{\"kind\":\"tqm\",\"protocol\":\"capnp\",\"schema\":\"" + schema + "\"" +
                    extra + "}");
}

// Holds an exception as two strings, so that expected failures can be listed in a table and
// compared.
struct Failure {
  std::string kind;
  std::string message;
};

// The pointer must not be null, which failureOf ensures by asking hasException() first.
Failure classify(const std::exception_ptr& error) {
  try {
    // The first matching handler wins, so the general Exception stands after the two specific
    // classes. A derived class without a handler of its own is reported as Exception.
    std::rethrow_exception(error);
  } catch (const QVIOConnectionResetException& e) {
    return {"QVIOConnectionResetException", e.what()};
  } catch (const QVIOInternalException& e) {
    return {"QVIOInternalException", e.what()};
  } catch (const Exception& e) {
    return {"Exception", e.what()};
  } catch (...) {
    return {"other", ""};
  }
}

// A loopback server that writes `bytes` raw and then closes, and a client that runs the
// handshake against it.
class Handshake : public ::testing::Test {
protected:
  utils::ts::ExceptionOr<PreCapnpHandshake::HandShakeResult> run(const std::string& bytes,
                                                                  ServerType expected) {
    // Port 0 lets the system choose a free port, so parallel test runs do not collide; the client
    // asks the listener for the number.
    auto listener = loop_.context->network()
                        .parseAddress("127.0.0.1", 0)
                        .wait(loop_.waitScope)
                        ->listen();
    const auto port = listener->getPort();
    auto served = listener->accept()
                      .then([bytes](kj::Own<kj::AsyncIoStream>&& peer) {
                        // The reference is taken before peer is moved into the attachment.
                        // Attaching keeps the stream open until the write is done; releasing it
                        // then closes the connection.
                        auto& out = *peer;
                        return out.write(bytes.data(), bytes.size()).attach(kj::mv(peer));
                      })
                      .eagerlyEvaluate(nullptr);
    auto stream = loop_.context->network()
                      .parseAddress("127.0.0.1", port)
                      .wait(loop_.waitScope)
                      ->connect()
                      .wait(loop_.waitScope);
    auto result = testing::await(
        PreCapnpHandshake::doClientSideHandshake(kj::mv(stream), expected), loop_.waitScope);
    // A failure on the server side surfaces here, after the client's result has been collected.
    served.wait(loop_.waitScope);
    return result;
  }

  Failure failureOf(const std::string& bytes, ServerType expected) {
    auto result = run(bytes, expected);
    if (!result.hasException()) {
      return {"none", ""};
    }
    return classify(result.exception());
  }

  // Held by pointer: the loop's destructor may throw, a fixture's must not.
  std::unique_ptr<testing::LocalLoop> ownLoop_ = std::make_unique<testing::LocalLoop>();
  // Has to be declared after ownLoop_, because members are initialised in order and this one
  // dereferences the pointer.
  testing::LocalLoop& loop_ = *ownLoop_;
};

TEST_F(Handshake, a_kernel_hello_is_accepted_and_the_stream_continues_after_it) {
  // The text after the block proves that the handshake reads exactly 256 bytes. If it read
  // further, the first bytes of the RPC traffic would be lost.
  auto result = run(kernelHello("1.5.0") + "after", ServerType::kernel);
  ASSERT_TRUE(result.hasValue()) << classify(result.exception()).message;
  auto& handshake = result.unwrap();
  EXPECT_EQ(handshake.serverVersion, VersionTriple(1, 5, 0));
  EXPECT_EQ(handshake.protocol, HelloMsg::Protocol::CAPNP);
  char rest[5];
  handshake.stream->read(rest, sizeof(rest)).wait(loop_.waitScope);
  EXPECT_EQ(std::string(rest, sizeof(rest)), "after");
}

// The client's schema is 1.5.0, and 1.0.0, 1.6.0 and 1.9.3 are all accepted: a differing minor or
// patch number does not matter within major version 1. A missing protocol counts as capnp.
TEST_F(Handshake, compatible_schemas_defaults_and_kinds) {
  struct Case {
    std::string bytes;
    ServerType expected;
    VersionTriple version;
    HelloMsg::Protocol protocol;
  };
  const Case cases[] = {
      {kernelHello("1.9.3"), ServerType::kernel, {1, 9, 3}, HelloMsg::Protocol::CAPNP},
      // No schema: a server from before the field, schema 1.0.0.
      {helloBlock("{\"kind\":\"tqm\"}"), ServerType::kernel, {1, 0, 0}, HelloMsg::Protocol::CAPNP},
      {helloBlock("{\"kind\":\"orchestrator\",\"protocol\":\"http\",\"schema\":\"1.6.0\"}"),
       ServerType::orchestrator, {1, 6, 0}, HelloMsg::Protocol::HTTP},
      // No kind: only a caller expecting an unknown peer accepts it.
      {helloBlock("{\"schema\":\"1.5.0\",\"whatever\":\"x\"}"), ServerType::unknown, {1, 5, 0},
       HelloMsg::Protocol::CAPNP},
      // A NUL right after the JSON ends it, whatever follows.
      {[] {
         // The NUL is added as a string of its own, since a literal converted to std::string would
         // end at it.
         std::string block = std::string("{\"kind\":\"tqm\",\"schema\":\"1.5.1\"}") +
                             std::string(1, '\0') + "junk";
         block.resize(255, 'x');
         block.push_back('\0');
         return block;
       }(),
       ServerType::kernel, {1, 5, 1}, HelloMsg::Protocol::CAPNP},
  };
  for (const auto& c : cases) {
    auto result = run(c.bytes, c.expected);
    ASSERT_TRUE(result.hasValue()) << c.bytes << ": " << classify(result.exception()).message;
    EXPECT_EQ(result.unwrap().serverVersion, c.version) << c.bytes;
    EXPECT_EQ(result.unwrap().protocol, c.protocol) << c.bytes;
  }
}

TEST_F(Handshake, refusals_carry_their_class_and_message) {
  // Taken at run time so that the expected texts follow the client's release. It must differ from
  // the 1.2.3 used below, or that case would get the sameRelease text.
  const std::string release = toString(getKestroVersionTriple());
  const std::string notSupported =
      "The server is not supported. This usually indicates a outdated client. Please update the "
      "client to the latest Kestro release.";
  const std::string unrecognised =
      "The server cannot be recognized as a Halvorn Server. Please make sure host and port are "
      "correct.";
  const std::string sameRelease =
      "Incompatible server version. Please ensure the client and server run on the same Kestro "
      "version.";
  struct Case {
    std::string bytes;
    ServerType expected;
    Failure failure;
  };
  std::string spaceLast = kernelHello("1.5.0");
  // Spoils just the closing NUL of a block that is otherwise accepted, which makes the peer
  // unrecognised.
  spaceLast[255] = ' ';
  // Schema 2.0.0 is too new for the client and gives QVIOInternalException; 0.9.0 is too old and
  // gives Exception. The text names releases rather than schemas: l1Ver if the hello has it,
  // unknown otherwise. When l1Ver equals the client's own release, the text changes to sameRelease
  // and the class stays as it was.
  const Case cases[] = {
      {kernelHello("1.5.0"), ServerType::orchestrator, {"QVIOInternalException", notSupported}},
      {helloBlock("{\"schema\":\"1.5.0\"}"), ServerType::kernel,
       {"QVIOInternalException", notSupported}},
      {kernelHello("2.0.0"), ServerType::kernel,
       {"QVIOInternalException",
        "The client version is too old to connect to the data server. The client is on version " +
            release + " while the server is on version unknown"}},
      {kernelHello("2.0.0", ",\"l1Ver\":\"1.2.3\""), ServerType::kernel,
       {"QVIOInternalException",
        "The client version is too old to connect to the data server. The client is on version " +
            release + " while the server is on version 1.2.3"}},
      {kernelHello("0.9.0"), ServerType::kernel,
       {"Exception", "The server version is too old. The server runs on version 'unknown' but "
                     "the client runs on version '" +
                         release + "'. Please update the Kestro Software."}},
      // Present but not a version: 0.0.0.
      {kernelHello(""), ServerType::kernel,
       {"Exception", "The server version is too old. The server runs on version 'unknown' but "
                     "the client runs on version '" +
                         release + "'. Please update the Kestro Software."}},
      {kernelHello("2.0.0", ",\"l1Ver\":\"" + release + "\""), ServerType::kernel,
       {"QVIOInternalException", sameRelease}},
      {kernelHello("0.1.0", ",\"l1Ver\":\"" + release + "\""), ServerType::kernel,
       {"Exception", sameRelease}},
      // The version check comes before the kind check.
      {kernelHello("3.0.0"), ServerType::orchestrator,
       {"QVIOInternalException",
        "The client version is too old to connect to the data server. The client is on version " +
            release + " while the server is on version unknown"}},
      {spaceLast, ServerType::kernel, {"QVIOInternalException", unrecognised}},
      {helloBlock("{\"kind\":tqm}"), ServerType::kernel, {"QVIOInternalException", unrecognised}},
      {helloBlock("HTTP/1.1 400 Bad Request"), ServerType::kernel,
       {"QVIOInternalException", unrecognised}},
  };
  for (const auto& c : cases) {
    const auto failure = failureOf(c.bytes, c.expected);
    EXPECT_EQ(failure.kind, c.failure.kind) << c.bytes;
    EXPECT_EQ(failure.message, c.failure.message) << c.bytes;
  }
}

TEST_F(Handshake, a_peer_that_closes_early_resets_the_connection) {
  // The server sends 100 of the 256 bytes and closes, so the client meets the end of the stream in
  // the middle of the block.
  const auto failure = failureOf(kernelHello("1.5.0").substr(0, 100), ServerType::kernel);
  EXPECT_EQ(failure.kind, "QVIOConnectionResetException");
  // rfind with position 0 is a prefix test. The rest of the message is left open.
  EXPECT_EQ(failure.message.rfind("Issues connecting to the server: ", 0), 0u) << failure.message;
}

TEST_F(Handshake, unparsable_bytes_are_logged_with_control_bytes_escaped) {
  // Has to exist before the handshake runs, as it collects the records written meanwhile.
  test::LogRecords logs;
  std::string bytes = helloBlock("\x1b[2J{bad");
  EXPECT_EQ(failureOf(bytes, ServerType::kernel).kind, "QVIOInternalException");
  // Without this flag the test would pass when no record matched and the checks in the loop did
  // not run.
  bool found = false;
  for (const auto& record : logs.all()) {
    if (record.message.rfind("Failed to parse the hello message from the server. Error: ", 0) ==
        0) {
      found = true;
      // The escape byte and the line feed appear as four visible characters each, while the
      // padding spaces stay as they are.
      EXPECT_NE(record.message.find("Received bytes: \\x1b[2J{bad\\x0a   "), std::string::npos)
          << record.message;
      EXPECT_NE(record.message.find("\\x00"), std::string::npos);
      // A raw escape byte could act on the terminal that shows the log, and a raw NUL could cut
      // the line short.
      EXPECT_EQ(record.message.find('\x1b'), std::string::npos);
      EXPECT_EQ(record.message.find('\0'), std::string::npos);
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(Handshake, refusals_name_the_kinds_and_versions_in_the_debug_log) {
  test::LogRecords logs;
  failureOf(kernelHello("1.5.0"), ServerType::orchestrator);
  EXPECT_EQ(logs.count(logging::Severity::debug,
                       "Connection to server failed. Unkown server type \"tqm\"'. Expected: "
                       "\"orchestrator\""),
            1u);
  // The log names the schema versions, 2.0.0 against 1.5.0, which the exception text for the same
  // refusal leaves out.
  failureOf(kernelHello("2.0.0"), ServerType::kernel);
  EXPECT_EQ(logs.count(logging::Severity::debug,
                       "Connection to server failed. Incompatible protocol version. The server "
                       "schema version is '2.0.0' but the client is on version '1.5.0'."),
            1u);
}

TEST(HelloCheck, unknown_server_type_is_refused) {
  const std::string block = kernelHello("1.5.0");
  // A view of block, not a copy, so block has to outlive the calls below.
  const kj::ArrayPtr<const kj::byte> bytes(reinterpret_cast<const kj::byte*>(block.data()),
                                           block.size());
  // The same bytes pass for a kernel, so the refusal that follows can come only from the server
  // type.
  EXPECT_NO_THROW(PreCapnpHandshake::parseAndCheckHelloMessage(bytes, ServerType::kernel));
  try {
    PreCapnpHandshake::parseAndCheckHelloMessage(bytes, static_cast<ServerType>(3));
    FAIL() << "accepted server type 3";
  } catch (const QVIOInternalException& e) {
    EXPECT_STREQ(e.what(), "Unrecognized server type");
  }
  // The cases above are chosen around this version. A new major number here would turn accepted
  // schemas into refused ones.
  EXPECT_EQ(PreCapnpHandshake::clientVersion(), VersionTriple(1, 5, 0));
}

}  // namespace
}  // namespace vornak
