#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "foundation/Exception.hpp"
#include "io/protocol/session/binmsg/BinmsgConnection.hpp"
#include "io/protocol/session/client/auto_connection.hpp"
#include "io/protocol/session/main_client_connection_factory.hpp"

namespace vornak {
namespace {

// Threads of this process with the given name.
int threadsNamed(const std::string& name) {
  int count = 0;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (dirent* entry = ::readdir(tasks)) {
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string text;
      if (std::getline(comm, text) && text == name) {
        ++count;
      }
    }
    ::closedir(tasks);
  }
  return count;
}

TEST(ConnectionFactory, binary_message_connections_start_no_event_loop_thread) {
  MainClientConnectionFactory factory;
  auto byKind = factory.makeClientConnection(DataServerKind::binmsg);
  auto byProtocol = factory.makeClientConnection(ClientWireProtocol::binmsg);
  EXPECT_NE(dynamic_cast<BinmsgConnection*>(byKind.get()), nullptr);
  EXPECT_NE(dynamic_cast<BinmsgConnection*>(byProtocol.get()), nullptr);
  EXPECT_EQ(threadsNamed("capnp_conn"), 0);
}

TEST(ConnectionFactory, automatic_connection_keeps_the_thread_its_temporary_factory_started) {
  auto connection = makeClientConnection(DataServerKind::unknown);
  EXPECT_NE(dynamic_cast<AutoConnection*>(connection.get()), nullptr);
  EXPECT_FALSE(connection->isConnected());
  EXPECT_EQ(threadsNamed("capnp_conn"), 1);

  auto copy = connection->clone();
  EXPECT_NE(dynamic_cast<AutoConnection*>(copy.get()), nullptr);
  EXPECT_EQ(threadsNamed("capnp_conn"), 1);

  connection.reset();
  EXPECT_EQ(threadsNamed("capnp_conn"), 1);
  copy.reset();
  EXPECT_EQ(threadsNamed("capnp_conn"), 0);
}

TEST(ConnectionFactory, clones_share_one_event_loop_thread) {
  MainClientConnectionFactory factory;
  auto thread = factory.kjThread();
  auto clone = factory.clone();
  auto* main = dynamic_cast<MainClientConnectionFactory*>(clone.get());
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->kjThread().get(), thread.get());
  EXPECT_EQ(factory.kjThread().get(), thread.get());
  EXPECT_EQ(threadsNamed("capnp_conn"), 1);

  MainClientConnectionFactory other;
  EXPECT_NE(other.kjThread().get(), thread.get());
  EXPECT_EQ(threadsNamed("capnp_conn"), 2);
}

TEST(ConnectionFactory, unknown_kinds_and_protocols_are_refused) {
  MainClientConnectionFactory factory;
  try {
    factory.makeClientConnection(static_cast<DataServerKind>(3));
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Cannot create connection. Unknown server kind.");
    EXPECT_EQ(e.code(), QV_ERROR_GENERAL);
  }
  try {
    factory.makeClientConnection(static_cast<ClientWireProtocol>(2));
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Cannot create connection. Unknown wire protocol.");
  }
}

TEST(ClientWireProtocolText, names_are_exact_and_case_sensitive) {
  EXPECT_EQ(toString(ClientWireProtocol::binmsg), "binmsg");
  EXPECT_EQ(toString(ClientWireProtocol::capnp), "capnp");
  EXPECT_EQ(toString(static_cast<ClientWireProtocol>(7)), "unknown");
  EXPECT_EQ(fromString("binmsg"), ClientWireProtocol::binmsg);
  EXPECT_EQ(fromString("capnp"), ClientWireProtocol::capnp);
  for (const char* text : {"Capnp", "capnp ", "", "bin"}) {
    EXPECT_FALSE(fromString(text).has_value()) << text;
  }
  std::ostringstream out;
  out << ClientWireProtocol::capnp << ' ' << static_cast<ClientWireProtocol>(9);
  EXPECT_EQ(out.str(), "capnp unknown");
}

TEST(ClientWireProtocolText, reading_an_unknown_word_fails_and_keeps_the_value) {
  std::istringstream in("  capnp BINMSG binmsg");
  auto protocol = ClientWireProtocol::binmsg;
  in >> protocol;
  EXPECT_TRUE(in);
  EXPECT_EQ(protocol, ClientWireProtocol::capnp);
  in >> protocol;
  EXPECT_TRUE(in.fail());
  EXPECT_EQ(protocol, ClientWireProtocol::capnp);
}

}  // namespace
}  // namespace vornak
