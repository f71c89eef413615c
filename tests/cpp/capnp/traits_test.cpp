#include <gtest/gtest.h>

#include <capnp/any.h>
#include <capnp/message.h>

#include "io/protocol/capnp/session/session_protocol.hpp"

namespace vornak {
namespace {

TEST(VectorDataTrait, payload_is_padded_to_whole_words_and_the_header_keeps_the_length) {
  const kj::byte six[6] = {1, 2, 3, 4, 5, 6};
  const auto vector = CapnpTrait<VectorData>::fromCapnp(QV_VECTOR_ELEMENT_TYPE_UINT16,
                                                        capnp::Data::Reader(six, 6));
  EXPECT_EQ(vector.header.frameCount, 1u);
  EXPECT_EQ(vector.header.index, 0u);
  EXPECT_EQ(vector.header.type, static_cast<std::uint32_t>(QV_VECTOR_ELEMENT_TYPE_UINT16));
  EXPECT_EQ(vector.header.totalByteLength, 6u);
  EXPECT_EQ(vector.data, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 0, 0}));

  capnp::MallocMessageBuilder message;
  auto empty = message.initRoot<vornak_capnp::VectorData>();
  empty.setVectorElementType(QV_VECTOR_ELEMENT_TYPE_DOUBLE);
  VectorData read(QV_VECTOR_ELEMENT_TYPE_UINT8);
  read.data = {9};
  CapnpTrait<VectorData>::fromCapnp(empty.asReader(), read);
  EXPECT_EQ(read.header.totalByteLength, 0u);
  EXPECT_EQ(read.header.type, static_cast<std::uint32_t>(QV_VECTOR_ELEMENT_TYPE_DOUBLE));
  EXPECT_TRUE(read.data.empty());
}

TEST(SampleTraits, samples_round_trip_and_short_structs_read_as_zero) {
  capnp::MallocMessageBuilder message;
  auto value = message.initRoot<vornak_capnp::Value>();
  const QVTrigSample trigger{1, 2, 3, 4, 5, 6, 7};
  CapnpTrait<QVTrigSample>::toCapnp(trigger, value.initTriggerSample());
  QVTrigSample back{};
  CapnpTrait<QVTrigSample>::fromCapnp(value.asReader().getTriggerSample(), back);
  EXPECT_EQ(back.sampletick, 2u);
  EXPECT_EQ(back.sequenceindex, 7u);

  // A counter sample of one data word, as an older peer could send it.
  capnp::MallocMessageBuilder shortMessage;
  auto root = shortMessage.initRoot<vornak_capnp::Value>();
  root.initCntSample();
  capnp::toAny(root).getPointerSection()[0].initAsAnyStruct(1, 0).getDataSection()[0] = 9;
  QVCntSample counter{5, 5, 5};
  CapnpTrait<QVCntSample>::fromCapnp(root.asReader().getCntSample(), counter);
  EXPECT_EQ(counter.timestamp, 9u);
  EXPECT_EQ(counter.counter, 0);
  EXPECT_EQ(counter.trigger, 0u);
}

TEST(SetModes, only_a_plain_set_returns_asap) {
  struct Case {
    SetValueMode mode;
    vornak_capnp::ReturnFromSetWhen when;
  };
  using When = vornak_capnp::ReturnFromSetWhen;
  for (const auto& c : {Case{SetValueMode::plain, When::ASAP},
                        Case{SetValueMode::synchronous, When::DEVICE_ACK},
                        Case{SetValueMode::asynchronous, When::DEVICE_ACK},
                        Case{SetValueMode::transactional, When::DEVICE_ACK}}) {
    When when = When::UNUSED_ASYNC;
    CapnpTrait<SetValueMode>::toCapnp(c.mode, when);
    EXPECT_EQ(when, c.when);
  }
}

}  // namespace
}  // namespace vornak
