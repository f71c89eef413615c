#include <gtest/gtest.h>

#include <capnp/message.h>
#include <capnp/schema.h>

#include "capnp_test_support.hpp"
#include "io/protocol/session/capnp/client/api_deserialization.hpp"
#include "io/protocol/session/capnp/client/api_serialization.hpp"

namespace vornak {
namespace {

using vornak_capnp::Value;

// Encodes into a set request as the session does, and reads the request back.
template <typename... Args>
kj::Own<Value::Reader> encode(Args&&... args) {
  auto message = kj::heap<capnp::MallocMessageBuilder>();
  auto params = message->initRoot<vornak_capnp::Session::SetValueParams>();
  params.setPathExpression("/dev1/x");
  CapnpApiSerializer::toCapnp(params.initValue(), std::forward<Args>(args)...);
  return kj::heap<Value::Reader>(params.asReader().getValue()).attach(kj::mv(message));
}

TEST(Encoding, scalars_and_texts) {
  EXPECT_EQ(encode(42LL)->getInt64(), 42);
  EXPECT_EQ(encode(0.5)->getDouble(), 0.5);
  const auto complex = encode(std::complex<double>(1, -1));
  ASSERT_TRUE(complex->isComplex());
  EXPECT_EQ(complex->getComplex().getReal(), 1.0);
  EXPECT_EQ(complex->getComplex().getImag(), -1.0);
  EXPECT_EQ(capnp::AnyStruct::Reader(complex->getComplex()).getDataSection().size(), 16u);
  EXPECT_EQ(capnp::AnyStruct::Reader(complex->getComplex()).getPointerSection().size(), 0u);

  const auto empty = encode(std::string());
  ASSERT_TRUE(empty->isString());
  EXPECT_EQ(empty->getString().size(), 0u);
  EXPECT_EQ(encode(std::string("a\0b", 3))->getString().size(), 3u);
}

TEST(Encoding, bytes_travel_as_a_vector_of_element_type_zero) {
  const auto value = encode(std::vector<unsigned char>{1, 2, 3});
  ASSERT_TRUE(value->isVectorData());
  const auto vector = value->getVectorData();
  EXPECT_EQ(vector.getVectorElementType(), 0);
  EXPECT_EQ(vector.getValueType(), 0);
  EXPECT_EQ(vector.getExtraHeaderInfo(), 0u);
  EXPECT_EQ(vector.getData().size(), 3u);
  EXPECT_EQ(vector.getData()[2], 3);
}

TEST(Encoding, typed_vectors_send_count_times_element_size_bytes) {
  const char text[] = "abc\0zzzzzz";
  const double doubles[4] = {1, 2, 3, 4};
  const double pairs[8] = {};
  struct Case {
    const void* elements;
    QVVectorElementType_enum type;
    unsigned long count;
    std::size_t bytes;
  };
  const Case cases[] = {
      {text, QV_VECTOR_ELEMENT_TYPE_ASCIIZ, 10, 3},
      {text, QV_VECTOR_ELEMENT_TYPE_ASCIIZ, 2, 2},
      {doubles, QV_VECTOR_ELEMENT_TYPE_DOUBLE, 4, 32},
      {pairs, QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE, 4, 64},
      {doubles, static_cast<QVVectorElementType_enum>(9), 4, 0},
  };
  for (const auto& c : cases) {
    const auto value = encode(c.elements, c.type, c.count);
    ASSERT_TRUE(value->isVectorData());
    EXPECT_EQ(value->getVectorData().getVectorElementType(), c.type);
    EXPECT_EQ(value->getVectorData().getData().size(), c.bytes) << c.type << " " << c.count;
  }
  const auto value = encode(doubles, QV_VECTOR_ELEMENT_TYPE_DOUBLE, 4ul);
  double back[4];
  std::memcpy(back, value->getVectorData().getData().begin(), sizeof(back));
  EXPECT_EQ(back[3], 4.0);
}

TEST(Encoding, the_decoder_reads_back_what_the_encoder_wrote) {
  test::ValueMessage message("/dev1/x", 3);
  CapnpApiSerializer::toCapnp(message.value(), std::complex<double>(2, 3));
  EXPECT_EQ(CapnpApiDeserializer::convertTo<std::complex<double>>(message.reader()),
            std::complex<double>(2, 3));
  test::ValueMessage integer("/dev1/x", 3);
  CapnpApiSerializer::toCapnp(integer.value(), -9LL);
  EXPECT_EQ(CapnpApiDeserializer::convertTo<QVDoubleDataTS>(integer.reader()).value, -9.0);
}

}  // namespace
}  // namespace vornak
