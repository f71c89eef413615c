#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "build_info.hpp"
#include "foundation/api_error.hpp"
#include "support/temp_folder.hpp"
#include "qvInterface/qvCore/command_log/log_flags.hpp"
#include "api/common/ApiSession.hpp"
#include "session/fake_connection.hpp"
#include "support/eventually.hpp"
#include "support/log_records.hpp"
#include "support/message_of.hpp"
#include "test_module.hpp"

namespace vornak {
namespace {

using test::FakeConnection;
using test::messageOf;
using test::ModuleProbe;
using test::TestModule;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using ::testing::MatchesRegex;

// Gives the main session the connection state the test holds, and every further (module)
// session a fresh one.
class FakeFactory final : public ClientConnectionFactory {
public:
  explicit FakeFactory(std::shared_ptr<FakeConnection::Shared> main) : main_(std::move(main)) {}

  std::unique_ptr<ClientConnection> makeClientConnection(DataServerKind) override {
    if (auto main = std::exchange(main_, nullptr)) {
      return std::make_unique<FakeConnection>(main);
    }
    return std::make_unique<FakeConnection>();
  }
  std::unique_ptr<ClientConnection> makeClientConnection(ClientWireProtocol) override {
    return makeClientConnection(DataServerKind::unknown);
  }

private:
  std::unique_ptr<ClientConnectionFactory> doClone() const override { return std::make_unique<FakeFactory>(main_); }

  std::shared_ptr<FakeConnection::Shared> main_;
};

class ApiSessionTest : public ::testing::Test {
protected:
  ApiSessionTest() { server->integers["/qv/about/revision"] = 15729; }

  void init(QVAPIVersion_enum level = QV_API_LEVEL6) {
    api.init("127.0.0.1", 8004, level, "", std::make_unique<FakeFactory>(server), test::testModuleMakers(probe));
    server->calls.clear();
  }

  std::shared_ptr<FakeConnection::Shared> server = std::make_shared<FakeConnection::Shared>();
  std::shared_ptr<ModuleProbe> probe = std::make_shared<ModuleProbe>();
  ApiSession api;
};

// ---- Connecting ----------------------------------------------------------------------------

TEST_F(ApiSessionTest, servers_below_revision_15729_are_refused_after_connecting) {
  const std::string tooOld =
      "The Data Server version is below 0.0.15729. Please update the Halvorn Data Server.";
  struct Case {
    int64_t revision;
    std::string result;
  } cases[] = {{15728, tooOld}, {15729, "no exception"}, {100000000, "no exception"}, {0, tooOld}};
  for (const auto& c : cases) {
    server = std::make_shared<FakeConnection::Shared>();
    server->integers["/qv/about/revision"] = c.revision;
    EXPECT_EQ(messageOf<Exception>([&] { init(); }), c.result) << c.revision;
    // The refused server's connection and state stay.
    EXPECT_TRUE(api.apiSessionState());
    EXPECT_TRUE(server->connected);
  }
}

TEST_F(ApiSessionTest, operations_before_init_fail_without_a_state) {
  EXPECT_FALSE(api.apiSessionState());
  EXPECT_THROW(api.getInt("/dev1/x"), ApiConnectionException);
}

TEST_F(ApiSessionTest, disconnect_clears_the_modules_and_closes_the_connection) {
  init();
  const auto handle = api.dataAcquisitionModule();
  api.disconnect();
  EXPECT_EQ(probe->live, 0);
  EXPECT_FALSE(server->connected);
  api.connect();
  EXPECT_TRUE(server->connected);
  EXPECT_EQ(messageOf<Exception>([&] { api.finished(handle); }), "No module found for the handle specified.");
}

TEST_F(ApiSessionTest, calls_that_need_the_server_are_refused_while_disconnected) {
  init();
  const auto handle = api.sweep();
  api.disconnect();
  const std::vector<std::pair<std::string, std::function<void()>>> calls = {
      {"makeModule", [&] { api.sweep(); }},
      {"makeModule by name", [&] { ApiSession::ModuleHandle made = 0; api.makeModule(made, "sweep"); }},
      {"execute", [&] { api.execute(handle); }},
      {"subscribe", [&] { api.subscribe(handle, "/dev1/demods/0/sample"); }},
      {"module set", [&] { api.setByte(handle, "/device", "dev1"); }},
      {"module get", [&] { api.getInt(handle, "/count"); }},
      {"clear", [&] { api.clear(handle); }},
      {"beginTransaction", [&] { api.beginTransaction(); }},
      {"endTransaction", [&] { api.endTransaction(); }},
      {"connectionApiLevel", [&] { api.connectionApiLevel(); }},
      {"getInt", [&] { api.getInt("/dev1/x"); }},
  };
  for (const auto& [name, call] : calls) {
    try {
      call();
      ADD_FAILURE() << name << " was not refused";
    } catch (const Exception& e) {
      EXPECT_EQ(e.code(), QV_ERROR_CONNECTION) << name;
      EXPECT_THAT(e.what(), ::testing::HasSubstr("explicitly disconnected")) << name;
    }
  }
  EXPECT_EQ(messageOf<Exception>([&] { api.getInt("/dev1/x"); }),
            "QVAPIConnectionException with status code: 32780. Connection invalid. Cannot execute 'getInt'. "
            "The client has been explicitly disconnected from the data-server with a 'disconnect()' call.");
  // Nothing was made meanwhile; what needs no server still answers.
  EXPECT_EQ(probe->live, 0);
  EXPECT_EQ(api.host(), "127.0.0.1");
  EXPECT_EQ(api.port(), 8004);

  api.connect();
  EXPECT_EQ(api.connectionApiLevel(), QV_API_LEVEL6);
  const auto fresh = api.sweep();
  api.setInt(fresh, "/count", 3);
  EXPECT_EQ(api.getInt(fresh, "/count"), 3);
}

TEST_F(ApiSessionTest, module_calls_and_reconnects_on_two_threads_follow_one_another) {
  init();
  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  std::atomic<int> rounds{0};
  std::thread modules([&] {
    // Every call that returns, answered or refused, counts: the other thread waits for one
    // between its disconnect and its connect, so the two follow one another whatever the load.
    const auto call = [&](auto&& body) {
      try {
        body();
      } catch (...) {
        ++calls;
        throw;
      }
      ++calls;
    };
    while (!stop) {
      try {
        ApiSession::ModuleHandle handle = 0;
        call([&] { handle = api.sweep(); });
        call([&] { api.setInt(handle, "/count", 1); });
        call([&] { api.getInt(handle, "/count"); });
        call([&] { api.finished(handle); });
        call([&] { api.clear(handle); });
        ++rounds;
      } catch (const Exception&) {
        // Refused while disconnected, or the module went with a disconnect: never a crash.
      }
    }
  });
  const auto aCallReturns = [&] {
    const int before = calls;
    return test::eventually([&] { return calls > before; }, std::chrono::seconds(60));
  };
  int followed = 0;
  for (; followed < 300; ++followed) {
    api.disconnect();
    if (!aCallReturns()) {
      break;
    }
    api.connect();
    if (!aCallReturns()) {
      break;
    }
  }
  // Left connected, the module thread's rounds run whole again.
  const int before = rounds;
  const bool resumed = test::eventually([&] { return rounds >= before + 10; }, std::chrono::seconds(60));
  stop = true;
  modules.join();
  EXPECT_EQ(followed, 300) << "the module thread's calls stopped returning";
  EXPECT_TRUE(resumed) << rounds - before << " rounds once connected";
}

TEST_F(ApiSessionTest, a_clear_that_stops_waiting_for_the_session_leaves_the_end_to_the_session_once_it_is_free) {
  init();
  const auto handle = api.sweep();
  ASSERT_EQ(probe->live, 1);
  std::promise<void> locked;
  std::promise<void> release;
  // Another thread's call holds the session.
  std::thread other([&] {
    std::lock_guard lock(api.callMutex());
    locked.set_value();
    release.get_future().wait();
  });
  locked.get_future().wait();
  {
    const threading::ScopedStopCheck interrupted([] { return true; });
    EXPECT_THROW(api.clear(handle), threading::WaitStopped);
  }
  EXPECT_EQ(probe->live, 1);
  release.set_value();
  other.join();
  EXPECT_TRUE(test::eventually([&] { return probe->live == 0; }));
  EXPECT_EQ(messageOf<Exception>([&] { api.clear(handle); }), "No module found for the handle specified.");
}

TEST(ApiType, the_first_front_end_of_the_process_fixes_the_type_and_the_module_names) {
  EXPECT_EQ(ApiSession::apiType(), ApiType::c);
  ApiSession::setApiType(ApiType::python);
  ApiSession::setApiType(ApiType::c);
  EXPECT_EQ(ApiSession::apiType(), ApiType::python);
  // Only the Python names call the recorder "record"; the C names call it "trigger".
  EXPECT_EQ(ApiSession::getModuleType("record"), CoreModuleType::recorder);
  EXPECT_EQ(ApiSession::getModuleType("dataAcquisitionModule"), CoreModuleType::dataAcquisition);
  EXPECT_THROW(ApiSession::getModuleType("trigger"), ApiNotFoundException);
  EXPECT_EQ(getModuleType("trigger", ApiType::c), CoreModuleType::recorder);
  EXPECT_EQ(messageOf<Exception>([] { getModuleType("record", ApiType::c); }), "Unknown module type requested (record).");
}

TEST(ApiSessionIdentity, the_release_is_major_dot_minor_and_packs_into_the_revision) {
  const VersionTriple release = getKestroVersionTriple();
  EXPECT_EQ(ApiSession::version(), std::to_string(release.major()) + "." + std::to_string(release.minor()));
  EXPECT_EQ(VersionTriple::fromDecimal(ApiSession::revision()), release);
  EXPECT_EQ(ApiSession::commit(), build::commitHash);
}

// ---- Node paths ----------------------------------------------------------------------------

TEST_F(ApiSessionTest, paths_are_normalised_and_malformed_ones_send_nothing) {
  init();
  server->integers["/dev1/demods/0/rate"] = 7;
  EXPECT_EQ(api.getInt("/DEV1/Demods/0/Rate"), 7);
  EXPECT_THAT(server->calls, ElementsAre("getIntegerData /dev1/demods/0/rate"));
  server->calls.clear();

  EXPECT_EQ(messageOf<QVIllegalPathException>([&] { api.getInt("/dev1//x"); }),
            "Path: '/dev1//x' is an illegal node path. '//' is disallowed.");
  EXPECT_THROW(api.setDouble("/dev1//x", 1.0), QVIllegalPathException);
  EXPECT_TRUE(server->calls.empty());
}

TEST_F(ApiSessionTest, vectors_are_not_set_on_wildcard_paths_except_in_transactions) {
  init();
  const double values[] = {1.0, 2.0};
  EXPECT_EQ(messageOf<QVInternalException>(
                [&] { api.setVector("/dev1/*/x", values, QV_VECTOR_ELEMENT_TYPE_DOUBLE, 2); }),
            "Setting vector to wildcard paths is not supported.");
  // Refused before the path itself is checked.
  EXPECT_THROW(api.setVector("/dev1//*", values, QV_VECTOR_ELEMENT_TYPE_DOUBLE, 2), QVInternalException);
  EXPECT_TRUE(server->calls.empty());
  api.setVector("/dev1/awgs/0/waveform", values, QV_VECTOR_ELEMENT_TYPE_DOUBLE, 2);
  api.beginTransaction();
  api.setVectorT("/dev1/awgs/*/waveform", values, QV_VECTOR_ELEMENT_TYPE_DOUBLE, 2);
  EXPECT_THAT(server->calls, ElementsAre(StartsWith("setVector /dev1/awgs/0/waveform"), "beginTransaction",
                                         StartsWith("setVector /dev1/awgs/*/waveform")));
}

TEST_F(ApiSessionTest, node_help_of_a_path_without_nodes_says_so) {
  init();
  EXPECT_EQ(api.nodeHelp("/dev1/nothing"), "\nNo corresponding node has been found. \n");
  EXPECT_THAT(server->calls, ElementsAre("listNodesJson /dev1/nothing"));
}

TEST_F(ApiSessionTest, the_command_log_records_the_calls_of_the_main_session) {
  init();
  test::TempFolder folder;
  const auto file = folder.path() / "log.txt";
  api.enableLogging(LOG_SET_DOUBLE, file.string(), LOG_STYLE_TELNET);
  api.setDouble("/dev1234/demods/0/rate", 0.5);
  api.disableLogging();
  api.setDouble("/dev1234/demods/0/rate", 0.25);

  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  EXPECT_THAT(lines, ElementsAre(MatchesRegex("# Log sequence recorded on [0-9]{4}/[0-9]{2}/[0-9]{2} "
                                              "[0-9]{2}:[0-9]{2}:[0-9]{2}"),
                                 "", "set /dev1234/demods/0/rate 0.50000000"));
}

// ---- Modules by handle ---------------------------------------------------------------------

TEST_F(ApiSessionTest, a_cleared_handle_is_unknown_and_never_reused) {
  init();
  const auto first = api.sweep();
  api.clear(first);
  EXPECT_EQ(probe->live, 0);
  EXPECT_EQ(messageOf<Exception>([&] { api.clear(first); }), "No module found for the handle specified.");
  const auto second = api.sweep();
  EXPECT_NE(second, first);
  EXPECT_EQ(messageOf<Exception>([&] { api.getInt(first, "/x"); }), "No module found for the handle specified.");
  EXPECT_EQ(messageOf<Exception>([&] { api.setInt(first, "/Rate/X", 1); }),
            "Illegal module handle encountered in attempt to set parameter '/Rate/X'.");
}

TEST_F(ApiSessionTest, a_module_thread_failure_is_raised_by_the_next_module_call_once) {
  init();
  const auto a = api.sweep();
  const auto b = api.scopeModule();
  probe->integers["/count"] = 3;
  TestModule::failAndWait(*probe);
  // A query on any module raises it instead of its result; the next one succeeds.
  EXPECT_EQ(messageOf<Exception>([&] { api.getInt(b, "/count"); }), "module thread broke");
  EXPECT_EQ(api.getInt(a, "/count"), 3);

  // A clear with a failure pending clears the module and leaves the failure to the next call.
  probe->failed = false;
  TestModule::failAndWait(*probe);
  api.clear(a);
  EXPECT_EQ(probe->live, 1);
  EXPECT_EQ(messageOf<Exception>([&] { api.clear(a); }), "module thread broke");
  EXPECT_EQ(messageOf<Exception>([&] { api.clear(a); }), "No module found for the handle specified.");

  // A set applies its value first and reports the failure afterwards.
  probe->failed = false;
  TestModule::failAndWait(*probe);
  EXPECT_EQ(messageOf<Exception>([&] { api.setDouble(b, "/gain", 0.5); }), "module thread broke");
  EXPECT_EQ(probe->doubles.at("/gain"), 0.5);
}

TEST_F(ApiSessionTest, module_vectors_are_copied_only_into_buffers_that_hold_them) {
  init();
  const auto handle = api.dataAcquisitionModule();
  probe->vector = CoreVectorData(std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9});

  uint32_t size = 0;
  uint32_t type = 99;
  uint32_t count = 99;
  EXPECT_THROW(api.getVector(handle, "/wave", nullptr, size, type, count), ApiLengthException);
  EXPECT_EQ(size, 80u);
  EXPECT_EQ(count, 0u);

  std::vector<double> buffer(10, -1.0);
  size = 80;
  api.getVector(handle, "/wave", buffer.data(), size, type, count);
  EXPECT_EQ(size, 80u);
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(type, static_cast<uint32_t>(QV_VECTOR_ELEMENT_TYPE_DOUBLE));
  EXPECT_EQ(buffer[9], 9.0);
}

TEST_F(ApiSessionTest, module_vector_sets_pack_the_elements_by_type) {
  init();
  const auto handle = api.awgModule();
  const char text[] = "abc";
  api.setVector(handle, "/wave", text, QV_VECTOR_ELEMENT_TYPE_ASCIIZ, 3);
  EXPECT_EQ(probe->vector.elementType(), static_cast<uint32_t>(QV_VECTOR_ELEMENT_TYPE_UINT8));
  EXPECT_EQ(probe->vector.getVectorData<uint8_t>(), (std::vector<uint8_t>{'a', 'b', 'c'}));

  const float floats[] = {1.5f, -2.0f};
  api.setVector(handle, "/wave", floats, QV_VECTOR_ELEMENT_TYPE_FLOAT, 2);
  EXPECT_EQ(probe->vector.getVectorData<float>(), (std::vector<float>{1.5f, -2.0f}));

  // The element type is checked before the handle.
  EXPECT_EQ(messageOf<QVTypeMismatchException>([&] { api.setVector(handle + 1000, "/wave", floats, 9, 2); }),
            "Unknown vector element type 9");
}

TEST_F(ApiSessionTest, modules_of_a_level_0_session_talk_at_level_1) {
  init(QV_API_LEVEL0);
  api.record();
  EXPECT_THAT(probe->levels, ElementsAre("1"));
}

TEST_F(ApiSessionTest, a_new_init_ends_the_modules_of_the_old_state) {
  init();
  const auto handle = api.record();
  init();
  EXPECT_EQ(probe->live, 0);
  EXPECT_EQ(messageOf<Exception>([&] { api.progress(handle); }), "No module found for the handle specified.");
}

TEST_F(ApiSessionTest, unknown_module_names_are_not_found) {
  init();
  ApiSession::ModuleHandle handle = 0;
  EXPECT_EQ(messageOf<ApiNotFoundException>([&] { api.makeModule(handle, "noSuchModule"); }),
            ApiNotFoundException("noSuchModule").what());
  EXPECT_EQ(handle, 0u);
}

TEST_F(ApiSessionTest, terminate_logs_the_oldest_module_failure_and_clears_the_modules) {
  init();
  api.sweep();
  TestModule::failAndWait(*probe);
  test::LogRecords log;
  EXPECT_TRUE(api.terminate());
  EXPECT_EQ(probe->live, 0);
  EXPECT_GE(log.countContaining("Child Thread Exception: module thread broke"), 1u);
}

TEST_F(ApiSessionTest, destroying_the_session_stops_its_modules_and_swallows_their_failures) {
  {
    ApiSession local;
    local.init("127.0.0.1", 8004, QV_API_LEVEL6, "", std::make_unique<FakeFactory>(server),
               test::testModuleMakers(probe));
    local.sweep();
    local.scopeModule();
    TestModule::failAndWait(*probe);
  }
  EXPECT_EQ(probe->live, 0);
  EXPECT_FALSE(server->connected);
  ApiSession neverInitialised;
}

}  // namespace
}  // namespace vornak
