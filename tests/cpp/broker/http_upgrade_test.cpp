/*
 * Drives HttpConnectionsProvider over local sockets against an entry point whose HTTP answer is
 * scripted by the test. A look-up sends one GET request that offers a protocol upgrade. The server
 * may switch protocols, and the same socket becomes the session; it may answer with a kernel
 * descriptor, which leads to a second connection; or the look-up fails. A test sets the answer
 * first, then looks up, then examines the connection, the failure or the entry point's log. The
 * provider is kept in a local until its look-up is over.
 */
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "broker/broker_fixture.hpp"
#include "foundation/api_error.hpp"
#include "io/protocol/session/broker/client/http_connections_provider.hpp"
#include "io/protocol/session/client-async/async_connection_adapter.hpp"

namespace vornak::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using logging::Severity;
using namespace std::chrono_literals;

// The dashed form, as the HTTP header carries it and toString() prints it; descriptorBody() spells
// the same uid as bare digits.
constexpr const char* kernelUidText = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

// The test server as a data server's HTTP entry point (tests/capnp_server/entry.py).
class EntryProcess : public ChildServerProcess {
public:
  // Port 0 lets the operating system pick a free port, which the tests read back through port().
  EntryProcess()
      : ChildServerProcess("the capnp test entry point",
                           {"-m", "tests.capnp_server", "--host", "127.0.0.1", "--port", "0",
                            "--role", "entry"}) {}

  boost::json::array log() { return command({{"cmd", "log"}}).at("log").as_array(); }
};

class HttpUpgrade : public ConnectionTest {
protected:
  ~HttpUpgrade() noexcept override {}

  // The timeout bounds a whole look-up. Five seconds leave room for a slow machine, and the test
  // of a silent server passes a shorter one.
  std::unique_ptr<HttpConnectionsProvider> provider(std::chrono::milliseconds timeout = 5000ms) {
    return std::make_unique<HttpConnectionsProvider>(
        "127.0.0.1", entry_.port(), loop_.context->network(), loop_.context->timer(),
        std::make_unique<MainAsyncClientConnectionFactory>(loop_.context->network(),
                                                           loop_.context->timer(), sink_),
        timeout);
  }

  // Scripts the entry point's HTTP answer. The object is taken by value because the command's name
  // is added to it.
  void answer(boost::json::object how) {
    how["cmd"] = "http_answer";
    entry_.command(how);
  }

  // A descriptor of a kernel that is not remote. The port is server_'s where a connection should
  // follow, and 0 or 1 in the cases that must fail before one is made.
  boost::json::object descriptorBody(std::uint16_t port, const std::string& host = "127.0.0.1") {
    return {{"descriptor",
             {{"host", host}, {"port", port}, {"protocol", "capnp"},
              {"uid", "0f1e2d3c4b5a69788796a5b4c3d2e1f0"}, {"isRemote", false},
              {"version", "1.5.0"}}}};
  }

  // Looks up with a provider of its own and gives the failure.
  Failure lookupFailure(const DestinationParams& destination = root()) {
    auto lookup = provider();
    return failureOf(await(lookup->newConnectionFor(destination)));
  }

  static DestinationParams root() { return DestinationParams::qvConnection(QV_API_LEVEL6); }

  // The HTTP requests the entry point received (its log also holds session calls).
  std::vector<boost::json::object> requests() {
    std::vector<boost::json::object> found;
    for (auto& entry : entry_.log()) {
      if (entry.as_object().at("method").as_string() == "http") {
        found.push_back(entry.as_object());
      }
    }
    return found;
  }

  EntryProcess entry_;
};

TEST_F(HttpUpgrade, TheServerRootIsRequestedWithTheUpgradeHeaders) {
  answer({{"status", 101}, {"upgrade", "capnp"}, {"uid", kernelUidText}, {"version", "1.5.0"}});
  entry_.command({{"cmd", "set_node"}, {"path", "/qv/about/revision"}, {"value", {{"int64", 42}}}});
  auto lookup = provider();
  auto kernel = value(lookup->newConnectionFor(root()));
  EXPECT_EQ(toString(kernel.uid), kernelUidText);
  // The upgraded socket itself carries the session.
  EXPECT_EQ(value(kernel.connection->getIntegerData(NodePath("/qv/about/revision"))), 42);

  const auto seen = requests();
  ASSERT_EQ(seen.size(), 1u);
  // The server's own kernel is asked for with apiLevel=6, whereas a device's target spells the
  // same parameter api.
  EXPECT_EQ(seen[0].at("request_line").as_string(), "GET /api/v1/kernel/qv?apiLevel=6 HTTP/1.1");
  std::vector<std::string> headers;
  // Copied into strings so that Contains can look for a header wherever it stands.
  for (const auto& h : seen[0].at("headers").as_array()) {
    headers.emplace_back(h.as_string());
  }
  EXPECT_THAT(headers, Contains("Accept: application/capnp"));
  EXPECT_THAT(headers, Contains("Connection: Upgrade"));
  EXPECT_THAT(headers, Contains("Host: 127.0.0.1:" + std::to_string(entry_.port())));
  // Both protocols are offered, capnp first; the server's Upgrade header says which one it took.
  EXPECT_THAT(headers, Contains("Upgrade: capnp,binmsg"));
}

// A chain of `depth` structs of one pointer each, as one Cap'n Proto message with its segment
// table, in hexadecimal: every struct points to the next, the last pointer is null.
std::string nestedStructsHex(std::size_t depth) {
  std::string hex;
  // Appends a 32-bit number with its lowest byte first, as Cap'n Proto stores it: 0x00010000
  // becomes 00000100.
  auto word32 = [&hex](std::uint32_t value) {
    static constexpr char digits[] = "0123456789abcdef";
    for (int i = 0; i < 4; ++i) {
      const unsigned byte = (value >> (8 * i)) & 0xff;
      hex += digits[byte >> 4];
      hex += digits[byte & 0xf];
    }
  };
  // The segment table: the segment count less one, then the size in words, which is one word for
  // each struct pointer and one for the null pointer at the end. A depth of 2000 gives 2001 words.
  word32(0);
  word32(static_cast<std::uint32_t>(depth + 1));
  // Each struct consists of a single pointer, so the word after a pointer is both the struct it
  // points to and the pointer to the next one.
  for (std::size_t i = 0; i < depth; ++i) {
    word32(0);                       // a struct right after the pointer
    word32(std::uint32_t{1} << 16);  // no data words, one pointer
  }
  word32(0);
  word32(0);
  return hex;
}

TEST_F(HttpUpgrade, AnUpgradeFollowedByBytesThatAreNoCapnpSaysSo) {
  // The head is valid and ends with its blank line, so the look-up takes the upgrade and whatever
  // follows is read as the session.
  const std::string head = std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: capnp\r\n"
                                       "Connection: Upgrade\r\nVornak-Kernel-Uid: ") +
                           kernelUidText + "\r\nVornak-Kernel-Version: 1.5.0\r\n\r\n";
  // Two digits make a byte: 16 zeros are eight bytes, which Cap'n Proto reads as the table of an
  // empty message, and 8192 zeros are 4096 bytes, a run of 512 such messages. The nested structs
  // are well formed but far deeper than the library's default limit of 64 levels.
  for (const auto& [name, after] : std::vector<std::pair<std::string, std::string>>{
           {"text", "746578742c206e6f206b65726e656c0d0a"},
           {"eight zero bytes", std::string(16, '0')},
           {"a page of zero bytes", std::string(8192, '0')},
           {"2000 nested structs", nestedStructsHex(2000)}}) {
    answer({{"raw", head}, {"raw_hex", after}});
    // The upgrade fails at once, before any request.
    const auto failure = lookupFailure();
    EXPECT_EQ(failure.kind, "ApiConnectionException") << name;
    EXPECT_THAT(failure.message,
                HasSubstr("The data server's answer could not be read as Cap'n Proto."))
        << name;
    // The library's own wording, which differs from case to case, must not reach the user.
    EXPECT_THAT(failure.message, Not(HasSubstr("segment"))) << name;
    EXPECT_THAT(failure.message, Not(HasSubstr("RPC message type"))) << name;
  }
}

TEST_F(HttpUpgrade, ADeviceIsRequestedByItsSerialAndLookupSettings) {
  orchestrator::DeviceConnectionSettings settings;
  settings.interface = DeviceInterface::unknown;
  // The target is worked out without a connection, so these checks need no server. Autolaunch is
  // off and the level is 6 unless the settings say otherwise.
  EXPECT_EQ(HttpConnectionsProvider::requestTarget(
                DestinationParams::deviceConnection(DeviceSerial(1234), settings)),
            "/api/v1/kernel/devid/dev1234?interface=unknown&autolaunch=0&api=6");
  settings.interface = DeviceInterface::USB;
  settings.autolaunch = utils::TypedValue<bool, orchestrator::AutoLaunchTag>(true);
  settings.apiLevel = QV_API_LEVEL5;
  // USB is written in capitals here, unlike the lower-case unknown.
  EXPECT_EQ(HttpConnectionsProvider::requestTarget(
                DestinationParams::deviceConnection(DeviceSerial(1234), settings)),
            "/api/v1/kernel/devid/dev1234?interface=USB&autolaunch=1&api=5");
  // Any quick answer will do: what counts is the request line that was logged, so the failure
  // itself is discarded.
  answer({{"status", 404}});
  orchestrator::DeviceConnectionSettings lookup;
  lookup.interface = DeviceInterface::unknown;
  static_cast<void>(lookupFailure(DestinationParams::deviceConnection(DeviceSerial(1234), lookup)));
  EXPECT_EQ(requests().at(0).at("request_line").as_string(),
            "GET /api/v1/kernel/devid/dev1234?interface=unknown&autolaunch=0&api=6 HTTP/1.1");
}

TEST_F(HttpUpgrade, ABinaryMessageUpgradeGivesAConnectionThatPollsTheEmulator) {
  answer({{"status", 101}, {"upgrade", "binmsg"}, {"uid", kernelUidText},
          {"version", "23.10.51605"}});
  auto lookup = provider();
  auto kernel = value(lookup->newConnectionFor(root()));
  // The type of the connection shows that the protocol the server chose was followed, not the one
  // offered first.
  ASSERT_NE(dynamic_cast<AsyncConnectionAdapter*>(kernel.connection.get()), nullptr);
  const std::string sample = "/dev1234/demods/0/sample";
  // The outer command is for the entry point, which hands the inner one to its emulator. The
  // emulator's path is in mixed case while the client subscribes in lower case.
  entry_.command({{"cmd", "emulator"},
                  {"command",
                   {{"cmd", "set_node"},
                    {"path", "/DEV1234/Demods/0/Sample"},
                    {"value_type", 3},
                    {"value", boost::json::array{0.5, 0.25, 1e6, 0.0, 1, 0, 0.0, 0.0}}}}});
  // Must come before the stream, as its single value could otherwise be gone before anyone
  // listens.
  value(kernel.connection->subscribe(NodePath(sample)));
  entry_.command({{"cmd", "emulator"},
                  {"command",
                   {{"cmd", "stream"}, {"path", "/DEV1234/Demods/0/Sample"}, {"count", 1},
                    {"timestamp", 100}, {"timestamp_step", 8}}}});
  auto event = makeEventForTest();
  value(kernel.connection->poll(*event, 2000ms));
  EXPECT_EQ(event->count, 1u);
  // The event names the node as it was subscribed, not in the emulator's spelling.
  EXPECT_EQ(std::string(event->path), sample);
}

TEST_F(HttpUpgrade, ADescriptorAnswerLeadsToASeparateConnection) {
  // Status 200 instead of 101: the server declines to upgrade and says where the kernel listens.
  answer({{"status", 200}, {"content_type", "application/capnp"}, {"uid", kernelUidText},
          {"body", descriptorBody(server_.port())}});
  auto lookup = provider();
  auto kernel = value(lookup->newConnectionFor(root()));
  EXPECT_EQ(toString(kernel.uid), kernelUidText);
  // Answered by server_, the process whose port the descriptor names, so the session no longer
  // runs through the entry point.
  EXPECT_EQ(value(kernel.connection->getIntegerData(NodePath("/dev8123/demods/0/enable"))), 1);
  EXPECT_EQ(logs_.count(Severity::debug,
                        "Protocol upgrade to 127.0.0.1:" + std::to_string(server_.port()) +
                            " rejected by the server, attempt to create a separate connection."),
            1u);
  // A kernel that is not remote runs where the entry point was reached, whatever it names.
  answer({{"status", 200}, {"content_type", "application/capnp"}, {"uid", kernelUidText},
          {"body", descriptorBody(server_.port(), "no-such-host.invalid")}});
  auto local = value(lookup->newConnectionFor(root()));
  EXPECT_EQ(value(local.connection->getIntegerData(NodePath("/dev8123/demods/0/enable"))), 1);
}

TEST_F(HttpUpgrade, ADescriptorWithoutAPortOrAnErrorBodyFails) {
  answer({{"status", 200}, {"content_type", "application/capnp"}, {"uid", kernelUidText},
          {"body", descriptorBody(0)}});
  // Counted before and after the look-up: with port 0 the client must fail without trying to
  // connect to the kernel.
  const auto kernelConnections = server_.command({{"cmd", "connections"}}).at("count");
  const auto noPort = lookupFailure();
  EXPECT_EQ(server_.command({{"cmd", "connections"}}).at("count"), kernelConnections);
  EXPECT_EQ(noPort.kind, "ApiConnectionException");
  EXPECT_THAT(noPort.message, HasSubstr("The client does not support protocol upgrade."));
  EXPECT_EQ(logs_.countContaining("rejected by the server"), 1u);

  // The parameter after the semicolon must not keep the body from being recognised as Cap'n Proto.
  answer({{"status", 200}, {"content_type", "application/capnp; charset=binary"},
          {"uid", kernelUidText},
          {"body", {{"error", {{"code", 2}, {"message", "no such kernel"}}}}}});
  const auto refused = lookupFailure();
  EXPECT_EQ(refused.kind, "ApiServerException");
  // An error in the body goes through the same table as an orchestrator's answer, where code 2 is
  // 0x8014. The HTTP status is 200, so the failure comes from the body alone.
  EXPECT_EQ(refused.code, 0x8014u);
  EXPECT_THAT(refused.message, HasSubstr("no such kernel"));
}

TEST_F(HttpUpgrade, AnswersThatCannotCarryAKernelAreConnectionErrors) {
  struct Case {
    std::string name;
    boost::json::object answer;
    std::string message;
  };
  const std::string uid = kernelUidText;
  // Several cases have more than one flaw and so fix which one is reported: a 404 with a bad uid
  // names the uid, a 503 with a usable descriptor names the status, and a 101 without uid and
  // version names the uid. Status 299 is reported as 0, and the protocol's name is compared with
  // regard to case.
  const std::vector<Case> cases{
      {"404 without a content type", {{"status", 404}},
       "Server response does not specify the content type."},
      {"503 with a descriptor",
       {{"status", 503}, {"content_type", "application/capnp"}, {"body", descriptorBody(1)}},
       "The server reported HTTP status code 503"},
      {"299 with a descriptor",
       {{"status", 299}, {"content_type", "application/capnp"}, {"body", descriptorBody(1)}},
       "The server reported HTTP status code 0"},
      {"404 with a bad uid", {{"status", 404}, {"uid", "not-a-uuid"}},
       "Server UUID 'not-a-uuid' cannot be parsed"},
      {"version 0.0.0", {{"status", 200}, {"uid", uid}, {"version", "0.0.0"}},
       "Server version '0.0.0' cannot be parsed"},
      {"upgrade in capitals",
       {{"status", 101}, {"upgrade", "CAPNP"}, {"uid", uid}, {"version", "1.5.0"}},
       "Server requires upgrade to unsupported protocol CAPNP."},
      {"empty upgrade",
       {{"status", 101}, {"upgrade", ""}, {"uid", uid}, {"version", "1.5.0"}},
       "Server HTTP response does not contain an 'Upgrade' header."},
      {"101 without a uid", {{"status", 101}, {"upgrade", "capnp"}},
       "Server response does not have a UUID header"},
      {"101 without a version", {{"status", 101}, {"upgrade", "capnp"}, {"uid", uid}},
       "Server did not provide its version"},
      {"200 without a uid",
       {{"status", 200}, {"content_type", "application/capnp"}, {"body", descriptorBody(1)}},
       "Server response does not have a UUID header"},
      {"200 of JSON", {{"status", 200}, {"uid", uid}, {"content_type", "application/json"}},
       "unsupported content type 'application/json'"},
      {"200 with an empty body",
       {{"status", 200}, {"uid", uid}, {"content_type", "application/capnp"},
        {"body", {{"hex", ""}}}},
       "Could not parse data-server HTTP response: "},
      {"a broken status line", {{"raw", "SMTP ready\r\n\r\n"}}, "Invalid HTTP response"},
      {"a broken header line", {{"raw", "HTTP/1.1 200 OK\r\nno colon here\r\n\r\n"}},
       "Invalid HTTP response"},
      {"a head cut short", {{"raw", "HTTP/1.1 200 OK\r\nContent-Ty"}},
       "the connection ended within the HTTP response head"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer(c.answer);
    const auto failure = lookupFailure();
    EXPECT_EQ(failure.kind, "ApiConnectionException");
    // Kind and code are the same in each case, so the message alone tells them apart.
    EXPECT_EQ(failure.code, 0x800Cu);
    EXPECT_THAT(failure.message, HasSubstr(c.message));
  }
}

TEST_F(HttpUpgrade, AHelloCutShortIsALostConnection) {
  // The greeting stops partway. That counts as a lost connection, unlike the bytes above that
  // arrive but cannot be read.
  entry_.command({{"cmd", "hello"}, {"truncate", 100}});
  const auto failure = lookupFailure();
  EXPECT_THAT(failure.message,
              HasSubstr("While initiating the connection to the data server, the connection was "
                        "lost."));
}

TEST_F(HttpUpgrade, ASilentServerTimesOut) {
  answer({{"silent", true}});
  // Well below the usual five seconds, to keep the test short.
  auto lookup = provider(300ms);
  const auto start = std::chrono::steady_clock::now();
  const auto failure = failureOf(await(lookup->newConnectionFor(root())));
  EXPECT_EQ(failure.message, "Execution of connection to the data-server timed out");
  // Ten milliseconds less than the timeout, as the timer and this clock need not agree exactly.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 290ms);
  // The look-up's connection is closed with it.
  bool closed = false;
  // The entry point notices the closed socket a little later, so its log is fetched anew in each
  // round, for up to 500 rounds of 10 ms.
  for (int i = 0; i < 500 && !closed; ++i) {
    spin(std::chrono::milliseconds(10));
    for (auto& entry : entry_.log()) {
      closed = closed || entry.as_object().at("method").as_string() == "http_closed";
    }
  }
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace vornak::test
