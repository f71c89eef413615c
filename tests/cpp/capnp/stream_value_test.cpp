#include <gtest/gtest.h>

#include <capnp/any.h>
#include <capnp/message.h>

#include "capnp_test_support.hpp"
#include "foundation/Exception.hpp"
#include "io/protocol/session/client-async/stream_value.hpp"

namespace vornak {
namespace {

using test::ValueMessage;

TEST(StreamValue, payload_sizes_by_member) {
  struct Case {
    const char* name;
    void (*fill)(vornak_capnp::Value::Builder);
    std::uint64_t size;
  };
  const Case cases[] = {
      {"int64", [](auto v) { v.setInt64(5); }, 8},
      {"double", [](auto v) { v.setDouble(0.5); }, 8},
      {"complex", [](auto v) { v.initComplex(); }, 16},
      {"string", [](auto v) { v.setString("abc"); }, 3},
      {"vector", [](auto v) { v.initVectorData().initData(1000); }, 1000},
      {"vector without data", [](auto v) { v.initVectorData(); }, 0},
      {"cntSample", [](auto v) { v.initCntSample(); }, 16},
      {"triggerSample", [](auto v) { v.initTriggerSample(); }, 40},
      {"none", [](auto v) { v.initNone(); }, 0},
  };
  for (const auto& c : cases) {
    ValueMessage message("/dev1/x", 1);
    c.fill(message.value());
    StreamValueView view(message.reader());
    EXPECT_EQ(view.payloadSize(), c.size) << c.name;
    EXPECT_EQ(view.offset(), 0u) << c.name;
    EXPECT_EQ(view.consumed(), c.size == 0) << c.name;
  }
  ValueMessage noValue("/dev1/x", 1);
  EXPECT_TRUE(StreamValueView(noValue.reader()).consumed());
}

TEST(StreamValue, a_vector_is_consumed_once_its_bytes_are_handed_out) {
  ValueMessage message("/dev1/wave", 1);
  message.value().initVectorData().initData(1000);
  OwnedStreamValue value(message.reader());
  value.consume(600);
  EXPECT_FALSE(value.consumed());
  value.consume(600);
  EXPECT_EQ(value.offset(), 1200u);
  EXPECT_TRUE(value.consumed());
}

TEST(StreamValue, an_unknown_member_throws_every_time) {
  ValueMessage message("/dev1/x", 1);
  auto value = message.value();
  value.setInt64(1);
  // Discriminant 9 at byte 8 of the data section.
  auto data = capnp::toAny(value).getDataSection();
  data[8] = 9;
  data[9] = 0;
  StreamValueView view(message.reader());
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      view.payloadSize();
      FAIL() << "accepted discriminant 9";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Value::Reader contains an unknown union alternative");
    }
    EXPECT_THROW(view.consumed(), Exception);
  }
}

TEST(StreamValue, a_short_data_section_reads_as_int64) {
  // A Value of one data word and no pointers, as an older peer could send it.
  capnp::MallocMessageBuilder message;
  auto annotated = message.initRoot<vornak_capnp::AnnotatedValue>();
  capnp::toAny(annotated).getPointerSection()[1].initAsAnyStruct(1, 0).getDataSection()[0] = 7;
  StreamValueView view(annotated.asReader());
  EXPECT_EQ(view.value().getValue().getInt64(), 7);
  EXPECT_EQ(view.payloadSize(), 8u);
}

TEST(StreamValue, the_owned_copy_outlives_the_received_message) {
  auto message = std::make_unique<ValueMessage>("/dev1/text", 9);
  message->value().setString("kept");
  OwnedStreamValue owned(message->reader());
  message.reset();
  EXPECT_EQ(owned.value().getValue().getString(), "kept");
  EXPECT_EQ(owned.value().getMetadata().getTimestamp(), 9u);
  OwnedStreamValue moved(std::move(owned));
  EXPECT_EQ(moved.payloadSize(), 4u);
}

}  // namespace
}  // namespace vornak
