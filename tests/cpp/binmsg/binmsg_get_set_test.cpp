/*
 * Drives a BinmsgConnection against an emulator process through gets, sets, vector transfers,
 * transactions, node listing and device requests. A test starts the emulator, may script it
 * through command() with nodes or faults, makes its calls, and then checks the returned value, the
 * exception or the emulator's request log, whose type numbers and payload bytes fix what goes over
 * the wire. A fault has to be set before the request it is meant for. Several tests end with an
 * ordinary get, which shows that the error before it left the connection usable.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "binmsg_fixture.hpp"
#include "device/common/device_interface.hpp"
#include "device/common/device_serial.hpp"
#include "foundation/api_error.hpp"
#include "support/console_log_capture.hpp"

namespace vornak {
namespace {

using test::BinmsgTest;
using Json = boost::json::object;

NodePath path(const char* text) { return NodePath(text); }

TEST_F(BinmsgTest, gets_return_the_servers_values_with_conversions) {
  start();
  emulator->command({{"cmd", "set_node"}, {"path", "/dev1234/x/negative"}, {"value_type", 1}, {"value", -2.7}});
  emulator->command({{"cmd", "set_node"}, {"path", "/dev1234/x/seven"}, {"value_type", 33}, {"value", 7}});
  EXPECT_EQ(connection->getIntegerData(path("/dev1234/demods/0/order")), 4);
  EXPECT_DOUBLE_EQ(connection->getDoubleData(path("/dev1234/demods/0/order")), 4.0);
  EXPECT_DOUBLE_EQ(connection->getDoubleData(path("/dev1234/demods/0/rate")), 1674.0);
  // The double -2.7 comes back as -2 because the conversion cuts the fraction off toward zero;
  // rounding or flooring would give -3.
  EXPECT_EQ(connection->getIntegerData(path("/dev1234/x/negative")), -2);
  EXPECT_DOUBLE_EQ(connection->getDoubleData(path("/dev1234/x/seven")), 7.0);
  EXPECT_EQ(connection->getComplexData(path("/dev1234/sigouts/0/amplitude")), std::complex<double>(0.5, -0.25));
  auto text = connection->getBinaryData(path("/dev1234/features/devtype"));
  EXPECT_EQ(std::string(text.begin(), text.end()), "JNLI");
  text = connection->getBinaryData(path("/dev1234/features/serial"));
  EXPECT_EQ(std::string(text.begin(), text.end()), "dev1234");

  QVDemodSample demod{};
  // The caller owns the structure and passes its size along with the value type it expects. That
  // type has to match what the node delivers: the last call of this test asks a DIO node for a
  // demodulator sample and gets a not-found exception, not a structure filled from the wrong
  // layout.
  connection->getSample(path("/dev1234/demods/0/sample"), &demod, sizeof demod, QV_VALUE_TYPE_DEMOD_SAMPLE);
  EXPECT_EQ(demod.timestamp, 1000u);
  EXPECT_DOUBLE_EQ(demod.x, 0.1);
  EXPECT_DOUBLE_EQ(demod.y, -0.2);
  EXPECT_DOUBLE_EQ(demod.frequency, 1.0e6);
  EXPECT_EQ(demod.dio, 3u);
  QVAuxInSample aux{};
  connection->getSample(path("/dev1234/auxins/0/sample"), &aux, sizeof aux, QV_VALUE_TYPE_AUXIN_SAMPLE);
  EXPECT_DOUBLE_EQ(aux.ch1, -0.75);
  QVDIOSample dio{};
  connection->getSample(path("/dev1234/dios/0/input"), &dio, sizeof dio, QV_VALUE_TYPE_DIO_SAMPLE);
  EXPECT_EQ(dio.dio, 0x5Au);
  EXPECT_THROW(connection->getSample(path("/dev1234/dios/0/input"), &demod, sizeof demod, QV_VALUE_TYPE_DEMOD_SAMPLE),
               ApiNotFoundException);
}

// Integers and doubles convert into each other, as the test above shows, but an integer node
// yields neither a complex value nor bytes, and a text node yields no integer. EXPECT_THROW names
// the base class, so a derived exception passes too.
TEST_F(BinmsgTest, get_of_a_wrong_representation_is_refused) {
  start();
  EXPECT_THROW(connection->getComplexData(path("/dev1234/demods/0/order")), Exception);
  EXPECT_THROW(connection->getIntegerData(path("/dev1234/features/devtype")), Exception);
  EXPECT_THROW(connection->getBinaryData(path("/dev1234/demods/0/order")), Exception);
  EXPECT_EQ(connection->getIntegerData(path("/dev1234/demods/0/order")), 4) << "the connection stays usable";
}

// The message is composed from the numeric code, its standard text and the requested path. The
// code appears in decimal: 16387 is 0x4003. A plain set to a missing node raises the same
// exception type as a get.
TEST_F(BinmsgTest, missing_node_gives_not_found_with_the_composed_message) {
  start();
  try {
    connection->getIntegerData(path("/dev1234/no/such/node"));
    FAIL();
  } catch (const ApiNotFoundException& e) {
    EXPECT_STREQ(e.what(),
                 "QVAPINotFoundException with status code: 16387 - Value or node not found. Extended "
                 "information: Path '/dev1234/no/such/node'.");
  }
  EXPECT_THROW(connection->setDoubleData(path("/dev1234/no/such/node"), 1.0, SetValueMode::plain),
               ApiNotFoundException);
}

TEST_F(BinmsgTest, error_reply_gives_server_exception_with_code_and_message) {
  start();
  // The faults are used up in the order they were set, one per request of type 4, the type an
  // integer get sends. The first get therefore meets 0x8013 with a server text, the second 0x8020
  // without one.
  emulator->command({{"cmd", "fault"}, {"type", 4}, {"action", "error"}, {"code", 0x8013}, {"message", "read-only here"}});
  emulator->command({{"cmd", "fault"}, {"type", 4}, {"action", "error"}, {"code", 0x8020}});
  try {
    connection->getIntegerData(path("/dev1234/demods/0/order"));
    FAIL();
  } catch (const ApiServerException& e) {
    EXPECT_EQ(e.code(), 0x8013);
    EXPECT_STREQ(e.what(),
                 "QVAPIServerException with status code: 32787 - Attempt to set a read-only node. Extended "
                 "information: read-only here");
  }
  try {
    connection->getIntegerData(path("/dev1234/demods/0/order"));
    FAIL();
  } catch (const ApiServerException& e) {
    EXPECT_EQ(e.code(), 0x8020);
    // With no text from the server the message has another shape: the standard text follows the
    // code after a full stop, and there is no "Extended information" part. 0x8020 is 32800 in
    // decimal.
    EXPECT_STREQ(e.what(), "QVAPIServerException with status code: 32800. Attempt to get a write-only node.");
  }
}

TEST_F(BinmsgTest, withheld_reply_times_out_and_the_next_request_works) {
  start();
  // The fault swallows a single reply, so the first get runs into the 2000 ms reply time-out of
  // shortTimeouts() and the second is answered normally.
  emulator->command({{"cmd", "fault"}, {"type", 4}, {"action", "withhold"}});
  try {
    connection->getIntegerData(path("/dev1234/demods/0/order"));
    FAIL();
  } catch (const ApiTimeoutException& e) {
    EXPECT_EQ(e.code(), 0x800D);
  }
  EXPECT_EQ(connection->getIntegerData(path("/dev1234/demods/0/order")), 4);
}

TEST_F(BinmsgTest, late_reply_is_never_taken_for_a_later_request) {
  start();
  // The delay of 2600 ms exceeds the 2000 ms reply time-out, so the get gives up while its answer
  // is still on the way. After the further 900 ms of sleep about 2900 ms have passed, and the late
  // reply should be waiting when the next request goes out.
  emulator->command({{"cmd", "fault"}, {"type", 4}, {"action", "delay"}, {"delay_ms", 2600}});
  EXPECT_THROW(connection->getIntegerData(path("/dev1234/demods/0/order")), ApiTimeoutException);
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  // A different node is read on purpose: the late reply holds the order, 4, so mistaking it for
  // this answer would show up as 4.0 in place of 1674.0.
  EXPECT_DOUBLE_EQ(connection->getDoubleData(path("/dev1234/demods/0/rate")), 1674.0);
}

TEST_F(BinmsgTest, error_reply_to_an_unawaited_set_surfaces_on_the_next_request) {
  start();
  emulator->command({{"cmd", "fault"}, {"type", 8}, {"action", "error"}, {"code", 0x9004}});
  // An asynchronous set returns at once with no value, so it cannot report the server's refusal
  // itself. The error is kept for the next request, even though that one concerns another node,
  // and is raised only once: the second get succeeds.
  EXPECT_EQ(connection->setDoubleData(path("/dev1234/demods/0/rate"), 5.0, SetValueMode::asynchronous), std::nullopt);
  try {
    connection->getIntegerData(path("/dev1234/demods/0/order"));
    FAIL();
  } catch (const ApiServerException& e) {
    EXPECT_EQ(e.code(), 0x9004);
  }
  EXPECT_EQ(connection->getIntegerData(path("/dev1234/demods/0/order")), 4);
}

TEST_F(BinmsgTest, sets_in_each_mode_use_their_message_type_and_return_the_applied_value) {
  start();
  EXPECT_EQ(connection->setDoubleData(path("/dev1234/demods/0/rate"), 100.0, SetValueMode::plain), 100.0);
  EXPECT_EQ(connection->setIntegerData(path("/dev1234/demods/0/order"), 3, SetValueMode::synchronous), 3);
  EXPECT_EQ(connection->setComplexData(path("/dev1234/sigouts/0/amplitude"), {1.5, 2.5}, SetValueMode::synchronous),
            std::complex<double>(1.5, 2.5));
  // The echo of a double node to an integer set has another value type: nothing to return.
  EXPECT_EQ(connection->setIntegerData(path("/dev1234/demods/0/timeconstant"), 2, SetValueMode::plain), std::nullopt);
  EXPECT_EQ(connection->setIntegerData(path("/dev1234/demods/0/order"), 8, SetValueMode::asynchronous), std::nullopt);
  connection->setStringData(path("/dev1234/features/serial"), "hello", SetValueMode::plain);
  connection->setBinaryData(path("/dev1234/features/serial"), {}, SetValueMode::synchronous);
  // This get sees 8, not the 3 set earlier, so the server has handled the asynchronous set by now.
  // Reading the log after this reply also means that the requests before it are already recorded.
  EXPECT_EQ(connection->getIntegerData(path("/dev1234/demods/0/order")), 8);

  std::vector<int> types;
  for (auto& entry : emulator->requestLog()) {
    types.push_back(static_cast<int>(entry.as_object().at("type").as_int64()));
  }
  // In call order: plain double 8, synchronous integer 19, synchronous complex 49, plain integer
  // 7, asynchronous integer 7 again, plain string 9, synchronous binary 21, and the final get 4.
  // Plain and asynchronous sets share a type and differ only in whether the client waits.
  EXPECT_EQ(types, (std::vector<int>{8, 19, 49, 7, 7, 9, 21, 4}));
  // The text travels as a four-byte little-endian length followed by its characters, with no
  // terminating zero.
  auto bytes = test::fromHex(std::string(requestsOfType(9).at(0).at("payload").as_string()));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'}));
}

// Against an emulator reporting version 22.1.0, a plain and a synchronous set both return nothing,
// while the same kinds of set return the applied value with the default emulator. The closing get
// reads 5, which proves that the value was written all the same.
TEST(BinmsgSet, untrusted_server_replies_are_awaited_but_not_returned) {
  test::LogCapture log;
  test::EmulatorProcess emulator{{"--version", "22.1.0"}};
  BinmsgConnection connection{test::shortTimeouts()};
  connection.connect("127.0.0.1", emulator.port(), QV_API_LEVEL6);
  EXPECT_EQ(connection.setDoubleData(NodePath("/dev1234/demods/0/rate"), 7.0, SetValueMode::plain), std::nullopt);
  EXPECT_EQ(connection.setIntegerData(NodePath("/dev1234/demods/0/order"), 5, SetValueMode::synchronous), std::nullopt);
  EXPECT_EQ(connection.getIntegerData(NodePath("/dev1234/demods/0/order")), 5);
}

// A chunk holds 1024 bytes of data, which is 128 doubles, so 3000 values make 23 full chunks and a
// last one of 3000 - 23 * 128 = 56.
TEST_F(BinmsgTest, set_vector_of_3000_doubles_writes_24_chunks_under_one_reference) {
  start();
  std::vector<double> values(3000);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = 0.5 * static_cast<double>(i);
  connection->setVector(path("/dev1234/awgs/0/waveform/waves/0"), values.data(), QV_VECTOR_ELEMENT_TYPE_DOUBLE,
                        values.size(), SetValueMode::plain);
  auto chunks = requestsOfType(31);
  ASSERT_EQ(chunks.size(), 24u);
  std::set<int64_t> references;
  std::vector<uint32_t> counts;
  uint64_t expectedOffset = 0;
  for (auto& chunk : chunks) {
    references.insert(chunk.at("ref").as_int64());
    auto bytes = test::fromHex(std::string(chunk.at("payload").as_string()));
    uint64_t total, offset;
    uint32_t count;
    // Chunk header, 21 bytes: total element count at 0, offset at 8, element count of this chunk
    // at 16, element type at 20, then the data. Total and offset count elements, not bytes, so the
    // second chunk of doubles starts at offset 128. The running sum also proves that chunks arrive
    // in order without gaps.
    std::memcpy(&total, bytes.data(), 8);
    std::memcpy(&offset, bytes.data() + 8, 8);
    std::memcpy(&count, bytes.data() + 16, 4);
    EXPECT_EQ(total, 3000u);
    EXPECT_EQ(offset, expectedOffset);
    EXPECT_EQ(bytes[20], QV_VECTOR_ELEMENT_TYPE_DOUBLE);
    EXPECT_EQ(bytes.size(), 21 + count * 8u);
    expectedOffset += count;
    counts.push_back(count);
  }
  // All chunks of one transfer carry the same reference.
  EXPECT_EQ(references.size(), 1u);
  EXPECT_EQ(std::count(counts.begin(), counts.end(), 128u), 23);
  EXPECT_EQ(counts.back(), 56u);
  auto stored = emulator->command({{"cmd", "node"}, {"path", "/dev1234/awgs/0/waveform/waves/0"}});
  auto data = test::fromHex(std::string(stored.at("value").as_object().at("hex").as_string()));
  ASSERT_EQ(data.size(), 24000u);
  EXPECT_EQ(std::memcmp(data.data(), values.data(), data.size()), 0);
}

TEST_F(BinmsgTest, set_vector_reports_progress_and_stops_when_cancelled) {
  start();
  struct Progress : ProgressCallback {
    void setProgress(double f) override { fractions.push_back(f); }
    std::vector<double> fractions;
  };
  struct Cancel : CancelCallback {
    // Answers false three times and true from the fourth call on. The counter is mutable because
    // cancel() is const.
    bool cancel() const override { return ++calls > 3; }
    mutable int calls = 0;
  };
  auto progress = std::make_shared<Progress>();
  connection->setProgressCallback(progress);
  connection->setVector(path("/dev1234/awgs/0/waveform/waves/0"), nullptr, QV_VECTOR_ELEMENT_TYPE_DOUBLE, 0,
                        SetValueMode::plain);
  EXPECT_EQ(requestsOfType(31).size(), 1u) << "an empty vector is one empty chunk";
  // Checked with ASSERT because back() on an empty vector is undefined. Even a transfer with no
  // elements reports completion as 1.0.
  ASSERT_FALSE(progress->fractions.empty());
  EXPECT_EQ(progress->fractions.back(), 1.0);

  auto cancel = std::make_shared<Cancel>();
  connection->setCancelCallback(cancel);
  std::vector<uint16_t> values(10000, 7);
  connection->setVector(path("/dev1234/awgs/0/waveform/waves/0"), values.data(), QV_VECTOR_ELEMENT_TYPE_UINT16,
                        values.size(), SetValueMode::plain);
  // The 10000 values of two bytes would fill 20 chunks of 1024 bytes, and the empty vector above
  // already logged one. Fewer than 21 entries means the transfer stopped early. It returns without
  // an exception when cancelled.
  EXPECT_LT(requestsOfType(31).size(), 1u + 20u);
  // The callback stays installed, so its counter is set far below the limit to let the next
  // transfer run to its end.
  cancel->calls = -1000000;
  // The array has nine bytes: "abc", a zero, "defg" and the closing zero. An ASCIIZ vector ends
  // before the first zero, so 3 bytes follow the 21-byte header although sizeof text is passed.
  const char text[] = "abc\0defg";
  connection->setVector(path("/dev1234/awgs/0/waveform/waves/0"), text, QV_VECTOR_ELEMENT_TYPE_ASCIIZ, sizeof text,
                        SetValueMode::plain);
  auto last = requestsOfType(31).back();
  EXPECT_EQ(test::fromHex(std::string(last.at("payload").as_string())).size(), 21u + 3u);
}

TEST_F(BinmsgTest, refused_vector_chunk_raises_server_exception) {
  start();
  // The 2000 floats are 8000 bytes, or 8 chunks, so a refusal set with "after" 3 falls within the
  // transfer. Unlike a single asynchronous set, setVector raises the refusal from the same call
  // even in asynchronous mode.
  emulator->command({{"cmd", "fault"}, {"type", 31}, {"action", "refuse_chunk"}, {"code", 0x900E}, {"after", 3}});
  std::vector<float> values(2000, 1.0f);
  try {
    connection->setVector(path("/dev1234/awgs/0/waveform/waves/0"), values.data(), QV_VECTOR_ELEMENT_TYPE_FLOAT,
                          values.size(), SetValueMode::asynchronous);
    FAIL();
  } catch (const ApiServerException& e) {
    EXPECT_EQ(e.code(), 0x900E);
  }
  EXPECT_THROW(connection->setVector(path("/dev1234/awgs/0/waveform/waves/0"), values.data(),
                                     static_cast<QVVectorElementType_enum>(9), 1, SetValueMode::plain),
               ApiLengthException);
}

TEST_F(BinmsgTest, missing_vector_acknowledgements_time_out) {
  start();
  emulator->command({{"cmd", "fault"}, {"type", 31}, {"action", "withhold"}, {"times", -1}});
  // 100 bytes fit into one chunk, so a single missing acknowledgement is enough for the time-out.
  std::vector<uint8_t> values(100, 1);
  EXPECT_THROW(connection->setVector(path("/dev1234/awgs/0/waveform/waves/0"), values.data(),
                                     QV_VECTOR_ELEMENT_TYPE_UINT8, values.size(), SetValueMode::plain),
               ApiTimeoutException);
}

TEST_F(BinmsgTest, transaction_with_timeout_sends_begin_sets_and_end_with_sixty_seconds) {
  start();
  connection->beginTransaction();
  connection->setDoubleData(path("/dev1234/demods/0/rate"), 10.0, SetValueMode::transactional);
  connection->setIntegerData(path("/dev1234/demods/0/order"), 2, SetValueMode::transactional);
  connection->endTransaction();
  auto log = emulator->requestLog();
  // ASSERT guards the indexing below. Transactional sets use the ordinary types 8 and 7; only the
  // messages around them, 52 and 53, mark the transaction. The begin has reference 0, while the
  // end has a real one.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].as_object().at("type").as_int64(), 52);
  EXPECT_EQ(log[0].as_object().at("ref").as_int64(), 0);
  EXPECT_EQ(log[1].as_object().at("type").as_int64(), 8);
  EXPECT_EQ(log[2].as_object().at("type").as_int64(), 7);
  EXPECT_EQ(log[3].as_object().at("type").as_int64(), 53);
  EXPECT_NE(log[3].as_object().at("ref").as_int64(), 0);
  // The time-out is an eight-byte little-endian number, 60.
  EXPECT_EQ(test::fromHex(std::string(log[3].as_object().at("payload").as_string())),
            (std::vector<uint8_t>{60, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(connection->getIntegerData(path("/dev1234/demods/0/order")), 2);
}

// With version 22.2.0 a single message type, 50, marks both ends of the transaction, and its one
// payload byte tells them apart: 00 opens it and 01 closes it. No time-out is sent.
TEST(BinmsgTransaction, server_without_timeout_uses_begin_and_end_flags) {
  test::EmulatorProcess emulator{{"--version", "22.2.0"}};
  BinmsgConnection connection{test::shortTimeouts()};
  connection.connect("127.0.0.1", emulator.port(), QV_API_LEVEL6);
  connection.beginTransaction();
  connection.setDoubleData(NodePath("/dev1234/demods/0/rate"), 11.0, SetValueMode::transactional);
  connection.endTransaction();
  auto log = emulator.requestLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].as_object().at("payload").as_string(), "00");
  EXPECT_EQ(log[0].as_object().at("type").as_int64(), 50);
  EXPECT_EQ(log[2].as_object().at("payload").as_string(), "01");
}

TEST_F(BinmsgTest, list_nodes_lower_cases_and_refuses_several_expressions) {
  start();
  auto paths = connection->listNodes(NodePaths("/dev1234/demods/0"), QV_LIST_NODES_ABSOLUTE | QV_LIST_NODES_RECURSIVE);
  EXPECT_EQ(paths, (std::vector<std::string>{"/dev1234/demods/0/enable", "/dev1234/demods/0/order",
                                             "/dev1234/demods/0/rate", "/dev1234/demods/0/sample",
                                             "/dev1234/demods/0/timeconstant"}));
  // listNodes accepts one expression only and refuses a comma-separated pair with code 0x801C.
  // listNodesJson below takes such a list and sends it unsplit in one request, as the logged path
  // shows.
  try {
    connection->listNodes(NodePaths("/a,/b"), 0);
    FAIL();
  } catch (const QVAPIException& e) {
    EXPECT_EQ(e.code(), 0x801C);
  }
  auto json = connection->listNodesJson(NodePaths("/dev1234/oscs,/dev1234/demods/0/rate"), 0);
  EXPECT_NE(json.str().find("/dev1234/oscs/0/freq"), std::string::npos);
  EXPECT_NE(json.str().find("/dev1234/demods/0/rate"), std::string::npos);
  EXPECT_EQ(requestsOfType(35).at(0).at("path").as_string(), "/dev1234/oscs,/dev1234/demods/0/rate");
}

TEST_F(BinmsgTest, device_requests_carry_their_texts_and_wait_for_their_replies) {
  start();
  connection->updateDevices();
  connection->connectDevice(DeviceSerial("dev1234"), DeviceInterface::GbE1, "");
  connection->disconnectDevice(DeviceSerial("DEV1234"));
  EXPECT_EQ(requestsOfType(17).size(), 1u);
  // Each text has a two-byte little-endian length in front: 7 for the serial, sent in upper case
  // though given in lower case, 4 for "1GbE", and 0 for the empty last argument.
  EXPECT_EQ(test::fromHex(std::string(requestsOfType(22).at(0).at("payload").as_string())),
            (std::vector<uint8_t>{7, 0, 'D', 'E', 'V', '1', '2', '3', '4', 4, 0, '1', 'G', 'b', 'E', 0, 0}));
  // A text too long for its field fails before anything is sent, and leaves nothing behind.
  EXPECT_THROW(connection->connectDevice(DeviceSerial("dev1234"), DeviceInterface::USB, std::string(70000, 'p')),
               ApiLengthException);
  // The 70000 characters exceed 65535, the most a two-byte length can express. The empty body of
  // this next request shows that no bytes of the failed one were left to be sent with it.
  connection->updateDevices();
  EXPECT_EQ(requestsOfType(17).back().at("body").as_string(), "");
  // Set only now, so that the earlier connectDevice call gets its reply and this last one runs
  // into the time-out.
  emulator->command({{"cmd", "fault"}, {"type", 22}, {"action", "withhold"}});
  EXPECT_THROW(connection->connectDevice(DeviceSerial("dev1234"), DeviceInterface::USB, "x"), ApiTimeoutException);
}

}  // namespace
}  // namespace vornak
