#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_connection.hpp"
#include "foundation/api_error.hpp"
#include "support/temp_folder.hpp"
#include "qvInterface/qvCore/poll/wqt/WqtWaveformPreprocessor.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "recording_sink.hpp"
#include "threading/stop_check.hpp"

namespace vornak {
namespace {

using test::FakeConnection;

class ClientSessionTest : public ::testing::Test {
protected:
  ClientSessionTest() : session(test::sessionOverFake(fake)) {}

  std::size_t calls(const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& call : fake->calls) {
      n += call.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return n;
  }

  void connect() {
    session->connect();
    fake->calls.clear();
  }

  std::shared_ptr<FakeConnection::Shared> fake;
  std::unique_ptr<ClientSession> session;
  test::RecordingSink sink;
};

// A server that cannot be reached is a connection failure; a level it refuses is the caller's.
std::string connectMessage(const std::function<void()>& failure, QVResult_enum code = QV_ERROR_CONNECTION) {
  auto connection = std::make_unique<FakeConnection>();
  connection->state()->connectFailure = failure;
  ClientSession session("devhost", 8123, std::move(connection), QV_API_LEVEL5);
  try {
    session.connect();
  } catch (const QVAPIException& e) {
    EXPECT_EQ(e.code(), code) << e.what();
    return e.what();
  }
  return "connected";
}

TEST(ClientSessionConnect, failures_of_the_connection_become_messages_for_the_user) {
  const std::string server = "Could not connect to a Halvorn data server on host 'devhost' and port 8123";
  const std::string check = ". Make sure that the server is running, host / port names are correct, "
                            "API / DataServer versions match.";
  EXPECT_EQ(connectMessage([] { throw ApiLevelException(); }, QV_ERROR_GENERAL),
            "Unsupported API level for specified server on host 'devhost' and port 8123. Make sure that the "
            "selected API level 5 is supported.");
  EXPECT_EQ(connectMessage([] { throw QVIOException("reset by peer"); }),
            server + " due to a connection error. Please make sure all required ports are accessible. reset by peer");
  EXPECT_EQ(connectMessage([] { throw ApiConnectionException(); }), server + check);
  EXPECT_EQ(connectMessage([] { throw std::runtime_error("resolver says no"); }),
            server + check + " resolver says no");
  EXPECT_EQ(connectMessage([] { throw Exception("no address", QV_ERROR_HOSTNAME); }),
            server + check + " no address");
}

TEST_F(ClientSessionTest, connecting_a_connected_session_does_nothing_and_logs_nothing) {
  session->setApiCommandInfoSink(&sink);
  session->connect();
  session->connect();
  EXPECT_EQ(calls("connect localhost:8004 level 6"), 1u);
  EXPECT_EQ(sink.names, std::vector<std::string>{"connect server"});
}

TEST_F(ClientSessionTest, the_server_can_be_changed_only_while_disconnected) {
  connect();
  try {
    session->connect("otherhost", 1, QV_API_LEVEL1);
    FAIL();
  } catch (const QVAPIException& e) {
    EXPECT_STREQ(e.what(), "Host, port and API level can only be changed if socket is disconnected.");
  }
  session->disconnect();
  session->connect("otherhost", 1, QV_API_LEVEL1);
  EXPECT_EQ(calls("connect otherhost:1 level 1"), 1u);
  EXPECT_EQ(session->host(), "otherhost");
  EXPECT_EQ(session->apiLevel(), QV_API_LEVEL1);
}

TEST_F(ClientSessionTest, a_failed_connect_is_cleaned_up_by_the_destructor_without_throwing) {
  fake->connectFailure = [] { throw ApiConnectionException(); };
  EXPECT_THROW(session->connect(), QVAPIException);
  session.reset();
  EXPECT_EQ(fake->calls.back(), "disconnect");
}

TEST_F(ClientSessionTest, a_copy_is_an_unconnected_session_to_the_same_server) {
  connect();
  auto copy = session->clone();
  EXPECT_FALSE(copy->isConnected());
  EXPECT_TRUE(session->isConnected());
  EXPECT_EQ(copy->host(), "localhost");
  EXPECT_EQ(copy->port(), 8004);
  EXPECT_EQ(copy->apiLevel(), QV_API_LEVEL6);
}

TEST_F(ClientSessionTest, device_operations_of_an_unconnected_session) {
  session->setApiCommandInfoSink(&sink);
  session->update();
  session->connectDevice("dev1234", "1GbE", "");
  session->disconnectDevice("dev1234");
  EXPECT_TRUE(fake->calls.empty());
  EXPECT_TRUE(sink.names.empty());

  // These two always reach the connection, which refuses them.
  EXPECT_THROW(session->sync(), ApiConnectionException);
  EXPECT_THROW(session->echoDevice("dev1234"), ApiConnectionException);
  EXPECT_EQ(sink.names, (std::vector<std::string>{"sync", "echo device"}));
}

TEST_F(ClientSessionTest, device_operations_of_a_connected_session_are_logged_before_the_call) {
  connect();
  session->setApiCommandInfoSink(&sink);
  session->update();
  session->connectDevice("DEV1234", "usb", "-x");
  session->disconnectDevice("dev1234");
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"updateDevices", "connectDevice -x", "disconnectDevice"}));
  EXPECT_EQ(sink.names, (std::vector<std::string>{"update", "connect device", "disconnect device"}));
}

TEST_F(ClientSessionTest, time_bases_are_read_once_per_device_identifier) {
  connect();
  fake->doubles["/dev123/system/properties/timebase"] = 5e-9;
  fake->doubles["/qv/clockbase"] = 60e6;

  EXPECT_DOUBLE_EQ(session->getTimeBase("/dev123/demods/0/sample"), 5e-9);
  EXPECT_DOUBLE_EQ(session->getTimeBase("/dev123/x"), 5e-9);
  EXPECT_EQ(calls("getDoubleData /dev123/system/properties/timebase"), 1u);

  // The server's clock node holds ticks per second.
  EXPECT_DOUBLE_EQ(session->getTimeBase("/qv/about"), 1 / 60e6);
  EXPECT_DOUBLE_EQ(session->getTimeBase("session"), 1 / 60e6);
  EXPECT_DOUBLE_EQ(session->getTimeBase("/qv"), 1 / 60e6);
  EXPECT_DOUBLE_EQ(session->getTimeBase("/QV/about"), 1 / 60e6);
  EXPECT_EQ(calls("getDoubleData /qv/clockbase"), 3u);

  // The identifier keeps its letter case, so this is another cache entry.
  EXPECT_DOUBLE_EQ(session->getTimeBase("/DEV123/x"), 5e-9);
  EXPECT_EQ(calls("getDoubleData /dev123/system/properties/timebase"), 2u);

  try {
    session->getTimeBase("/foo/bar");
    FAIL();
  } catch (const QVAPIException& e) {
    EXPECT_STREQ(e.what(), "Could not extract device ID from '/foo/bar'.");
  }
}

TEST_F(ClientSessionTest, a_failed_time_base_read_is_not_cached) {
  connect();
  EXPECT_THROW(session->getTimeBase("/dev9/x"), ApiNotFoundException);
  fake->doubles["/dev9/system/properties/timebase"] = 1e-6;
  EXPECT_DOUBLE_EQ(session->getTimeBase("/dev9/x"), 1e-6);
}

TEST_F(ClientSessionTest, maximum_demodulator_rates_are_read_once_per_device) {
  connect();
  session->setApiCommandInfoSink(&sink);
  fake->doubles["/dev8/system/properties/maxdemodrate"] = 14e6;
  EXPECT_DOUBLE_EQ(session->getMaxDemodRate("/DEV8/demods/0/sample"), 14e6);
  EXPECT_DOUBLE_EQ(session->getMaxDemodRate("/dev8/demods/1/sample"), 14e6);
  EXPECT_EQ(calls("getDoubleData"), 1u);
  EXPECT_EQ(sink.names, std::vector<std::string>{"get double"});
  // Without a device the path is no node path.
  EXPECT_THROW(session->getMaxDemodRate("/qv/about"), Exception);
}

TEST_F(ClientSessionTest, a_device_is_connected_only_when_its_whole_serial_is_listed) {
  connect();
  const std::string list = "dev123,DEV4";
  fake->bytes["/qv/devices/connected"] = std::vector<uint8_t>(list.begin(), list.end());
  struct Case {
    const char* serial;
    bool connected;
  };
  for (const Case c : {Case{"dev123", true}, Case{"DEV123", true}, Case{"dev4", true}, Case{"dev12", false},
                       Case{"dev1234", false}, Case{"", false}}) {
    EXPECT_EQ(session->isDeviceConnected(c.serial), c.connected) << c.serial;
  }
}

TEST_F(ClientSessionTest, a_server_of_the_oldest_family_counts_every_device_as_connected) {
  connect();
  fake->kt5 = true;
  EXPECT_TRUE(session->isDeviceConnected("dev99"));
  EXPECT_TRUE(fake->calls.empty());
}

TEST_F(ClientSessionTest, synchronous_sets_return_the_applied_value_when_the_server_reports_one) {
  connect();
  const NodePath path("/dev1/demods/0/order");
  EXPECT_EQ(session->syncSetInt(path, 40), 40);
  fake->appliedInteger = 42;
  EXPECT_EQ(session->syncSetInt(path, 40), 42);
  EXPECT_EQ(calls("setIntegerData /dev1/demods/0/order mode 1"), 2u);
}

TEST_F(ClientSessionTest, transactional_sets_fall_back_to_plain_sets_without_transaction_support) {
  connect();
  fake->transactions = false;
  session->setApiCommandInfoSink(&sink);
  const NodePath path("/dev1/sigouts/0/offset");
  const double values[] = {1.0, 2.0};
  session->beginTransaction();
  session->setDoubleT(path, 0.5);
  session->setIntT(path, 3);
  session->setVectorT(path, values, QV_VECTOR_ELEMENT_TYPE_DOUBLE, 2);
  session->endTransaction();
  EXPECT_EQ(fake->calls, (std::vector<std::string>{
                             "setDoubleData /dev1/sigouts/0/offset mode 0",
                             "setIntegerData /dev1/sigouts/0/offset mode 0",
                             "setVector /dev1/sigouts/0/offset type 5 count 2 mode 1",
                         }));
  EXPECT_EQ(sink.names, (std::vector<std::string>{"set double", "set int", "set vector"}));
}

TEST_F(ClientSessionTest, transactional_sets_are_queued_with_transaction_support) {
  connect();
  session->setApiCommandInfoSink(&sink);
  const NodePath path("/dev1/sigouts/0/offset");
  session->beginTransaction();
  session->setDoubleT(path, 0.5);
  session->setComplexT(path, {1, 2});
  session->setByteT(path, {1, 2, 3});
  session->endTransaction();
  EXPECT_EQ(fake->calls, (std::vector<std::string>{
                             "beginTransaction",
                             "setDoubleData /dev1/sigouts/0/offset mode 3",
                             "setComplexData /dev1/sigouts/0/offset mode 3",
                             "setBinaryData /dev1/sigouts/0/offset 3 mode 3",
                             "endTransaction",
                         }));
  EXPECT_EQ(sink.names, (std::vector<std::string>{"begin transaction", "transactional set double",
                                                  "transactional set complex", "transactional set byte",
                                                  "end transaction"}));
}

TEST_F(ClientSessionTest, the_set_modes_of_plain_asynchronous_and_synchronous_writes) {
  connect();
  const NodePath path("/dev1/a");
  session->setInt(path, 1);
  session->asyncSetInt(path, 1);
  session->setString(path, "x");
  session->asyncSetString(path, "x");
  session->syncSetString(path, "x");
  session->setByte(path, {1});
  session->asyncSetByte(path, {1});
  session->syncSetByte(path, {1});
  EXPECT_EQ(fake->calls, (std::vector<std::string>{
                             "setIntegerData /dev1/a mode 0", "setIntegerData /dev1/a mode 2",
                             "setStringData /dev1/a mode 0", "setStringData /dev1/a mode 2",
                             "setStringData /dev1/a mode 1", "setBinaryData /dev1/a 1 mode 0",
                             "setBinaryData /dev1/a 1 mode 2", "setBinaryData /dev1/a 1 mode 1",
                         }));
}

TEST_F(ClientSessionTest, strings_keep_every_byte_of_the_node) {
  connect();
  fake->bytes["/dev1/features/serial"] = {'a', 0, 'b'};
  EXPECT_EQ(session->getString(NodePath("/dev1/features/serial")), std::string("a\0b", 3));
}

TEST_F(ClientSessionTest, samples_are_read_only_from_demodulator_paths_and_logged_first) {
  connect();
  session->setApiCommandInfoSink(&sink);
  try {
    session->getSample(NodePath("/dev1/auxins/0/sample"));
    FAIL();
  } catch (const QVAPIException& e) {
    EXPECT_STREQ(e.what(), "getSample is only supported for demod samples.");
  }
  EXPECT_TRUE(fake->calls.empty());
  EXPECT_EQ(sink.names, std::vector<std::string>{"get demod"});

  session->getSample(NodePath("/dev1/demods/0/sample"));
  session->getDioSample(NodePath("/dev1/dios/0/input"));
  session->getAuxInSample(NodePath("/dev1/auxins/0/sample"));
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"getSample /dev1/demods/0/sample 64 3",
                                                   "getSample /dev1/dios/0/input 16 6",
                                                   "getSample /dev1/auxins/0/sample 24 5"}));
}

TEST_F(ClientSessionTest, a_vector_without_preprocessor_reaches_the_connection_unchanged) {
  connect();
  const float values[] = {1, 2, 3};
  session->setVector(NodePath("/dev1/demods/0/rate"), values, QV_VECTOR_ELEMENT_TYPE_FLOAT, 3);
  EXPECT_EQ(fake->calls, std::vector<std::string>{"setVector /dev1/demods/0/rate type 4 count 3 mode 1"});
  EXPECT_EQ(fake->lastVectorData, values);
}

TEST_F(ClientSessionTest, waveforms_of_wqt_devices_are_checked_and_sent_as_integer_pairs) {
  connect();
  const std::string model = "WQTQA4";
  fake->bytes["/dev8/features/devtype"] = std::vector<uint8_t>(model.begin(), model.end());
  fake->bytes["/dev8/features/options"] = {};
  const NodePath wave("/dev8/qachannels/0/generator/waveforms/0/wave");

  const std::complex<double> samples[] = {{1.0, 0.0}, {0.25, -0.5}};
  session->setVector(wave, samples, QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE, 2);
  ASSERT_EQ(calls("setVector"), 1u);
  EXPECT_EQ(fake->calls.back(), "setVector /dev8/qachannels/0/generator/waveforms/0/wave type 2 count 4 mode 1");
  std::vector<int32_t> sent(fake->lastVectorBytes.size() / sizeof(int32_t));
  std::memcpy(sent.data(), fake->lastVectorBytes.data(), fake->lastVectorBytes.size());
  EXPECT_EQ(sent, (std::vector<int32_t>{131071, 0, 32768, -65536}));

  EXPECT_EQ(session->getPreprocessor("/DEV8/QACHANNELS/0/GENERATOR/WAVEFORMS/0/WAVE"),
            &WqtWaveformPreprocessor::get());
  EXPECT_EQ(session->getPreprocessor("/dev8/demods/0/rate"), nullptr);

  const std::complex<double> tooLarge[] = {{1.0000001, 0.0}};
  EXPECT_THROW(session->setVector(wave, tooLarge, QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE, 1), QVOutOfRangeException);
  EXPECT_EQ(calls("setVector"), 1u);
}

TEST_F(ClientSessionTest, a_failed_call_is_logged_all_the_same) {
  session->setApiCommandInfoSink(&sink);
  EXPECT_THROW(session->getInt(NodePath("/dev1/a")), ApiConnectionException);
  EXPECT_EQ(sink.names, std::vector<std::string>{"get int"});
}

TEST_F(ClientSessionTest, automatic_tags_are_drawn_also_for_requests_carried_out_synchronously) {
  connect();
  fake->asyncReplies = false;
  const NodePath path("/dev1/demods/0/sample");
  session->asyncSubscribe(path);
  session->asyncUnsubscribe(path);
  session->asyncGetAsEvent(path);
  session->asyncSubscribe(path, 77);
  session->asyncSubscribe(path);
  EXPECT_EQ(fake->calls, (std::vector<std::string>{
                             "asyncSubscribe /dev1/demods/0/sample tag 1",
                             "asyncUnsubscribe /dev1/demods/0/sample tag 2",
                             "asyncGetValueAsPollData /dev1/demods/0/sample tag 3",
                             "asyncSubscribe /dev1/demods/0/sample tag 77",
                             "asyncSubscribe /dev1/demods/0/sample tag 4",
                         }));
}

TEST_F(ClientSessionTest, an_unsubscribe_that_ends_many_long_names_hears_a_stop_while_it_handles_them) {
  connect();
  const NodePath path("/dev1/demods/*/sample");
  // 32 MiB of names from the server, in upper case.
  fake->unsubscribed[path.string()] = std::vector<std::string>(32, "/DEV1/" + std::string(std::size_t{1} << 20, 'N'));
  std::size_t asked = 0;
  {
    threading::ScopedStopCheck stop([&asked] { return ++asked > 0; });
    EXPECT_THROW(session->unsubscribe(path), threading::WaitStopped);
  }
  EXPECT_EQ(asked, 1u);
  // Asked again and again while nobody stops it, and done to the end then.
  asked = 0;
  threading::ScopedStopCheck goOn([&asked] { return ++asked == 0; });
  session->unsubscribe(path);
  EXPECT_GE(asked, 32u);
  EXPECT_EQ(calls("unsubscribe "), 2u);
}

TEST(AsyncTags, tags_wrap_from_the_largest_to_one_and_never_take_zero) {
  EXPECT_EQ(followingTag(0), 1u);
  EXPECT_EQ(followingTag(41), 42u);
  EXPECT_EQ(followingTag(0xFFFFFFFE), 0xFFFFFFFFu);
  EXPECT_EQ(followingTag(0xFFFFFFFF), 1u);
}

// A MEM program of `size` bytes, each written as one token.
std::string memProgram(std::size_t size) {
  std::string text;
  text.reserve(size * 3);
  for (std::size_t i = 0; i < size; ++i) {
    text += "A5 ";
  }
  return text;
}

TEST_F(ClientSessionTest, a_real_time_program_is_written_when_it_fits_the_program_memory) {
  connect();
  test::TempFolder folder;
  const auto file = folder.write("program.mem", memProgram(65535));
  fake->integers["/dev1/cpus/0/program"] = 65535;
  session->programRt("dev1", file.string());
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"getIntegerData /dev1/cpus/0/program",
                                                   "setBinaryData /dev1/cpus/0/program 65535 mode 0"}));

  fake->integers["/dev1/cpus/0/program"] = 65534;
  try {
    session->programRt("dev1", file.string());
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Program is too large. Available RAM size 65534bytes, needed 65535bytes.");
  }
}

TEST_F(ClientSessionTest, unreadable_real_time_programs_are_reported_by_cause) {
  connect();
  test::TempFolder folder;
  struct Case {
    std::string content;
    const char* cause;
  };
  const Case cases[] = {
      {"zz", "Syntax error in file."},
      {memProgram(65536), "Too long file."},
  };
  for (const auto& c : cases) {
    const auto file = folder.write("bad.mem", c.content);
    try {
      session->programRt("dev1", file.string());
      FAIL() << c.cause;
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), "Can't read mem file " + file.string() + ". " + c.cause);
    }
  }
  const std::string missing = (folder.path() / "missing.mem").string();
  try {
    session->programRt("dev1", missing);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Can't read mem file " + missing + ". IO error.");
  }
  EXPECT_TRUE(fake->calls.empty());
}

TEST_F(ClientSessionTest, device_families_come_only_from_device_paths_without_wildcards) {
  connect();
  EXPECT_EQ(session->getDeviceFamilyFromPath("/qv/about"), "");
  try {
    session->getDeviceFamilyFromPath("/*/demods");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Device ID must not contain wildcards.");
  }
}

}  // namespace
}  // namespace vornak
