#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <gtest/gtest.h>

#include "binmsg_fixture.hpp"
#include "foundation/api_error.hpp"
#include "support/console_log_capture.hpp"

namespace vornak {
namespace {

using test::BinmsgTest;

std::string ownReplyLine(const char* prefix) {
  return std::string(prefix) + std::to_string(asBinary(getKestroVersionTriple())) + "\n";
}

TEST_F(BinmsgTest, hello_with_a_current_data_server_switches_to_v4_and_enables_transactions) {
  start();
  EXPECT_EQ(emulator->helloReplies(), std::vector<std::string>{ownReplyLine("proto bin v4 r")});
  EXPECT_TRUE(connection->isConnected());
  EXPECT_FALSE(connection->isKt5Server());
  EXPECT_EQ(connection->connectionApiLevel(), QV_API_LEVEL6);
  EXPECT_TRUE(connection->hasTransactionSupport());
  EXPECT_TRUE(connection->hasNewGetSupport());
  EXPECT_TRUE(connection->hasTransactionTimeoutSupport());
  EXPECT_TRUE(connection->trustsSyncSetReplies());
}

TEST_F(BinmsgTest, levels_zero_and_one_send_the_basic_reply_line) {
  start({}, test::shortTimeouts(), QV_API_LEVEL1);
  EXPECT_EQ(emulator->helloReplies(), std::vector<std::string>{ownReplyLine("proto bin r")});
}

TEST(BinmsgConnect, capability_flags_follow_the_server_version) {
  struct Case {
    const char* version;
    bool trusted;
    bool transactions;
    bool timeout;
  };
  const Case cases[] = {
      {"0.0.27000", false, false, false}, {"0.0.63299", false, false, false}, {"0.0.63300", false, true, false},
      {"22.1.9", false, true, false},     {"22.2.0", true, true, false},       {"22.4.0", true, true, true},
  };
  for (const auto& c : cases) {
    test::LogCapture log;
    test::EmulatorProcess emulator{{"--version", c.version}};
    BinmsgConnection connection{test::shortTimeouts()};
    connection.connect("127.0.0.1", emulator.port(), QV_API_LEVEL6);
    EXPECT_EQ(connection.trustsSyncSetReplies(), c.trusted) << c.version;
    EXPECT_EQ(connection.hasTransactionSupport(), c.transactions) << c.version;
    EXPECT_EQ(connection.hasNewGetSupport(), c.transactions) << c.version;
    EXPECT_EQ(connection.hasTransactionTimeoutSupport(), c.timeout) << c.version;
    EXPECT_EQ(log.contains("Data Server does not return acknowledged values for syncSet."), !c.trusted) << c.version;
  }
}

TEST(BinmsgConnect, a_new_session_forgets_what_the_previous_server_could_do) {
  struct Case {
    std::vector<std::string> emulatorArguments;
    QVAPIVersion_enum level;
    bool trusted;
    bool disconnectFirst;
  };
  const Case cases[] = {
      {{"--version", "0.0.63299"}, QV_API_LEVEL6, false, true},
      {{"--version", "0.0.63299"}, QV_API_LEVEL6, false, false},
      {{"--scenario", "kt5"}, QV_API_LEVEL1, true, true},
      {{"--scenario", "kt5"}, QV_API_LEVEL1, true, false},
  };
  for (const auto& c : cases) {
    const std::string name = c.emulatorArguments.back() + (c.disconnectFirst ? " after disconnect" : " directly");
    test::LogCapture log;
    test::EmulatorProcess current;
    BinmsgConnection connection{test::shortTimeouts()};
    connection.connect("127.0.0.1", current.port(), QV_API_LEVEL6);
    ASSERT_TRUE(connection.hasTransactionTimeoutSupport()) << name;
    if (c.disconnectFirst) {
      connection.disconnect();
      EXPECT_FALSE(connection.hasTransactionSupport()) << name;
      EXPECT_FALSE(connection.hasTransactionTimeoutSupport()) << name;
    }
    test::EmulatorProcess older{c.emulatorArguments};
    connection.connect("127.0.0.1", older.port(), c.level);
    EXPECT_EQ(connection.trustsSyncSetReplies(), c.trusted) << name;
    EXPECT_FALSE(connection.hasTransactionSupport()) << name;
    EXPECT_FALSE(connection.hasNewGetSupport()) << name;
    EXPECT_FALSE(connection.hasTransactionTimeoutSupport()) << name;
    connection.beginTransaction();
    connection.setIntegerData(NodePath("/dev1234/demods/0/order"), 3, SetValueMode::transactional);
    connection.endTransaction();
    for (const auto& entry : older.requestLog()) {
      const auto type = entry.as_object().at("type").as_int64();
      EXPECT_NE(type, 52) << name;
      EXPECT_NE(type, 53) << name;
    }
    EXPECT_EQ(connection.getIntegerData(NodePath("/dev1234/demods/0/order")), 3) << name;
  }
}

TEST(BinmsgConnect, too_old_server_is_refused_and_the_connection_is_reset) {
  test::LogCapture log;
  test::EmulatorProcess emulator{{"--version", "0.0.26999"}};
  BinmsgConnection connection{test::shortTimeouts()};
  try {
    connection.connect("127.0.0.1", emulator.port(), QV_API_LEVEL6);
    FAIL() << "connected to a server that is too old";
  } catch (const ApiConnectionException& e) {
    EXPECT_EQ(e.code(), 0x800C);
  }
  EXPECT_FALSE(connection.isConnected());
  EXPECT_EQ(connection.connectionApiLevel(), QV_API_LEVEL1);
  EXPECT_FALSE(connection.hasTransactionSupport());
  EXPECT_TRUE(log.contains("Data Server v0.0.26999 is below minimum v0.0.27000 required by API"));
}

TEST(BinmsgConnect, unsupported_levels_fail_before_any_tcp_connection) {
  test::EmulatorProcess emulator;
  for (auto level : {2, 3, 7}) {
    BinmsgConnection connection;
    EXPECT_THROW(connection.connect("127.0.0.1", emulator.port(), static_cast<QVAPIVersion_enum>(level)),
                 ApiLevelException);
  }
  EXPECT_TRUE(emulator.helloReplies().empty());
}

TEST(BinmsgConnect, kt5_server_gets_its_own_reply_lines_and_refuses_higher_levels) {
  {
    test::EmulatorProcess emulator{{"--scenario", "kt5"}};
    BinmsgConnection level0{test::shortTimeouts()};
    level0.connect("127.0.0.1", emulator.port(), QV_API_LEVEL0);
    BinmsgConnection level1{test::shortTimeouts()};
    level1.connect("127.0.0.1", emulator.port(), QV_API_LEVEL1);
    EXPECT_TRUE(level1.isKt5Server());
    EXPECT_TRUE(level1.trustsSyncSetReplies());
    EXPECT_FALSE(level1.hasTransactionSupport());
    EXPECT_EQ(emulator.helloReplies(), (std::vector<std::string>{"proto bin 0\n", "proto bin\n"}));
  }
  test::EmulatorProcess emulator{{"--scenario", "kt5"}};
  BinmsgConnection connection{test::shortTimeouts()};
  EXPECT_THROW(connection.connect("127.0.0.1", emulator.port(), QV_API_LEVEL5), ApiLevelException);
  EXPECT_FALSE(connection.isConnected());
  EXPECT_FALSE(connection.isKt5Server());
  EXPECT_EQ(connection.connectionApiLevel(), QV_API_LEVEL1);
}

TEST(BinmsgConnect, refusal_in_the_binary_answer_is_a_server_exception_with_its_message) {
  test::EmulatorProcess emulator{{"--scenario", "refuse"}};
  BinmsgConnection connection{test::shortTimeouts()};
  try {
    connection.connect("127.0.0.1", emulator.port(), QV_API_LEVEL6);
    FAIL();
  } catch (const ApiServerException& e) {
    EXPECT_EQ(e.code(), 0x800C);
    EXPECT_NE(std::string(e.what()).find("Client version is too old"), std::string::npos);
  }
  EXPECT_FALSE(connection.isConnected());
}

TEST(BinmsgConnect, greetings_that_are_not_a_data_servers_are_refused) {
  const char* greetings[] = {
      "HTTP/1.1 400 Bad Request\\r\\n",       // another protocol
      "qvDataServer V23.10 revision 2310",    // no line end within the deadline
      "",                                     // nothing at all
  };
  for (auto greeting : greetings) {
    test::EmulatorProcess emulator{{"--hello", greeting}};
    BinmsgConnection connection{test::shortTimeouts()};
    EXPECT_THROW(connection.connect("127.0.0.1", emulator.port(), QV_API_LEVEL6), ApiConnectionException)
        << greeting;
    EXPECT_FALSE(connection.isConnected());
  }
  test::EmulatorProcess endless{{"--hello", std::string(8000, 'x')}};
  BinmsgConnection connection{test::shortTimeouts()};
  EXPECT_THROW(connection.connect("127.0.0.1", endless.port(), QV_API_LEVEL6), ApiConnectionException);
}

TEST(BinmsgConnect, nobody_listening_is_a_connection_exception) {
  int port = 0;
  {
    test::EmulatorProcess emulator;
    port = emulator.port();
  }
  test::LogCapture log;
  BinmsgConnection connection;
  EXPECT_THROW(connection.connect("127.0.0.1", static_cast<uint16_t>(port), QV_API_LEVEL6), ApiConnectionException);
  EXPECT_TRUE(log.contains("An error encountered during connection."));
}

TEST(BinmsgConnect, accept_takes_over_a_socket_whose_greeting_was_read) {
  test::EmulatorProcess emulator;
  boost::asio::io_context context;
  boost::asio::ip::tcp::socket socket{context};
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), emulator.port()});
  boost::asio::streambuf greeting;
  boost::asio::read_until(socket, greeting, '\n');
  BinmsgConnection connection{test::shortTimeouts()};
  connection.accept(kj::AutoCloseFd(socket.release()), QV_API_LEVEL6, VersionTriple(23, 10, 51605));
  EXPECT_FALSE(connection.isKt5Server());
  EXPECT_TRUE(connection.hasTransactionTimeoutSupport());
  EXPECT_EQ(connection.getIntegerData(NodePath("/dev1234/demods/0/order")), 4);
  // Connecting again replaces the session; nothing of the old one is read any more.
  connection.connect("127.0.0.1", emulator.port(), QV_API_LEVEL1);
  EXPECT_EQ(connection.connectionApiLevel(), QV_API_LEVEL1);
  EXPECT_EQ(connection.getIntegerData(NodePath("/dev1234/demods/0/order")), 4);
}

TEST_F(BinmsgTest, clone_is_unconnected_and_independent) {
  start();
  auto clone = connection->clone();
  EXPECT_FALSE(clone->isConnected());
  EXPECT_THROW(clone->getIntegerData(NodePath("/dev1234/demods/0/order")), ApiConnectionException);
  clone->connect("127.0.0.1", emulator->port(), QV_API_LEVEL1);
  EXPECT_EQ(clone->getIntegerData(NodePath("/dev1234/demods/0/order")), 4);
  clone->disconnect();
  EXPECT_EQ(connection->getIntegerData(NodePath("/dev1234/demods/0/order")), 4);
}

TEST_F(BinmsgTest, operations_after_disconnect_fail_with_connection_exception) {
  start();
  connection->disconnect();
  EXPECT_FALSE(connection->isConnected());
  EXPECT_EQ(connection->connectionApiLevel(), QV_API_LEVEL1);
  auto event = test::makeEvent();
  EXPECT_THROW(connection->poll(*event, std::chrono::milliseconds(0)), ApiConnectionException);
}

}  // namespace
}  // namespace vornak
