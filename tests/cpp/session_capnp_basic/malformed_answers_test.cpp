/*
 * Feeds the client answers with union members its own schema lacks, or with a struct shorter than
 * it expects, and checks where each one surfaces. The fixture switches the kernel to its variant
 * schema and stores the odd values, then the tests read them through both get with parseResponse
 * and getNodes with populate. Reads hand the answer over undecoded, so the error appears only at
 * the decoding step.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "session_capnp_basic/kernel_fixture.hpp"
#include "support/message_of.hpp"

namespace vornak::test {
namespace {

using ::testing::HasSubstr;

// Answers only the test-only schema variants can express: a ninth Value member, a one-word
// CntSample, a third Result member.
class MalformedAnswers : public KernelTest {
protected:
  void SetUp() override {
    server_.command({{"cmd", "hello"}, {"variant", true}});
    setNode("/dev1/odd", {{"extra", 5}});
    setNode("/dev1/cnt", {{"cntSample", {{"timestamp", 7}}}});
    setNode("/dev1/x", {{"int64", 1}});
  }
};

TEST_F(MalformedAnswers, AnUnknownValueMemberIsRefusedWhenDecoded) {
  auto link = connect();
  auto answer = value(link.connection->get("/dev1/odd"));
  // The get above has already succeeded through value(), so the refusal comes from parseResponse
  // and not from the request.
  EXPECT_THAT(messageOf<Exception>([&] { CapnpApiDeserializer::parseResponse<QVIntegerDataTS>(answer); }),
              HasSubstr("Value::Reader contains an unknown union alternative"));
  auto events = value(link.connection->getNodes("/dev1/odd", 0));
  ASSERT_EQ(events.size(), 1u);
  auto event = makeEventForTest();
  EXPECT_THAT(messageOf<Exception>([&] { events[0]->populate(*event); }),
              HasSubstr("Value::Reader contains an unknown union alternative"));
}

TEST_F(MalformedAnswers, AShortCounterSampleReadsItsMissingFieldsAsZero) {
  auto link = connect();
  auto events = value(link.connection->getNodes("/dev1/cnt", 0));
  ASSERT_EQ(events.size(), 1u);
  auto event = makeEventForTest();
  // Filled with ones beforehand, so that the zeros expected below must have been written by
  // populate and cannot be left over from a fresh event.
  std::memset(event->data, 0xff, 64);
  events[0]->populate(*event);
  EXPECT_EQ(event->valueType, 46u);
  QVCntSample sample;
  std::memcpy(&sample, event->data, sizeof sample);
  EXPECT_EQ(sample.timestamp, 7u);
  EXPECT_EQ(sample.counter, 0);
  EXPECT_EQ(sample.trigger, 0u);
}

TEST_F(MalformedAnswers, AnUnknownResultMemberIsRefusedByGetsAndSets) {
  auto link = connect();
  // Neither fault carries a "times", and the one on getValue has to serve two reads: the get and
  // the getNodes below.
  fault({{"method", "getValue"}, {"action", "third"}});
  fault({{"method", "setValue"}, {"action", "third"}});
  auto answer = value(link.connection->get("/dev1/x"));
  EXPECT_THAT(messageOf<Exception>([&] { CapnpApiDeserializer::parseResponse<QVIntegerDataTS>(answer); }),
              HasSubstr("Result::Reader contains an unknown union alternative"));
  auto events = value(link.connection->getNodes("/dev1/x", 0));
  ASSERT_EQ(events.size(), 1u);
  auto event = makeEventForTest();
  EXPECT_THAT(messageOf<Exception>([&] { events[0]->populate(*event); }),
              HasSubstr("Result::Reader contains an unknown union alternative"));
  // A set differs from the reads above: its Result is decoded inside the connection, so the
  // failure arrives through the awaited promise and no separate parse step is needed.
  const auto set =
      failureOf(await(link.connection->setIntegerData("/dev1/x", 2, SetValueMode::plain)));
  EXPECT_EQ(set.kind, "Exception");
  EXPECT_THAT(set.message, HasSubstr("Result::Reader contains an unknown union alternative"));
}

}  // namespace
}  // namespace vornak::test
