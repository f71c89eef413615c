/*
 * Checks the helpers for vector element types, which translate between codes, names, sizes and C++
 * types, and the rules that tell from a VectorHeader whether a frame is the last and where its
 * payload begins.
 */
#include "io/protocol/device/qvcom/vector_data.hpp"

#include <complex>

#include <gtest/gtest.h>

#include "foundation/Exception.hpp"

namespace vornak {
namespace {

TEST(VectorElementType, sizes_names_and_type_information_agree) {
  const std::pair<const char*, uint32_t> table[] = {
      {"uint8", 1}, {"uint16", 2}, {"uint32", 4}, {"uint64", 8}, {"float", 4},
      {"double", 8}, {"asciiz", 1}, {"complex_float", 8}, {"complex_double", 16}};
  // The loop index is the type's code, so the table must stay in the order of the enumeration.
  for (uint32_t i = 0; i < 9; ++i) {
    auto type = static_cast<QVVectorElementType_enum>(i);
    EXPECT_EQ(getElementSize(type), table[i].second);
    EXPECT_EQ(vectorElementSizeInBytes(type), table[i].second);
    EXPECT_EQ(stringToElementType(table[i].first), type);
    EXPECT_EQ(elementTypeToString(type), table[i].first);
  }
  EXPECT_EQ(elementTypeInfo(QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE), typeid(std::complex<double>));
}

TEST(VectorElementType, unknown_types_are_refused) {
  auto nine = static_cast<QVVectorElementType_enum>(9);
  // This lookup answers 0 for an unknown type, where the one below throws; its callers must check
  // before they divide.
  EXPECT_EQ(getElementSize(nine), 0u);
  try {
    vectorElementSizeInBytes(nine);
    ADD_FAILURE();
  } catch (const QVTypeMismatchException& e) {
    EXPECT_STREQ(e.what(), "Unknown vector element type 9");
  }
  EXPECT_THROW(elementTypeInfo(static_cast<QVVectorElementType_enum>(15)), QVTypeMismatchException);
  EXPECT_EQ(elementTypeFromCode(0xFFFFFFFF), std::nullopt);
  // Names are matched with their case.
  EXPECT_THROW(stringToElementType("Double"), Exception);
  EXPECT_THROW(elementTypeToString(nine), Exception);
}

TEST(VectorHeader, last_frame_and_payload_offset_rules) {
  using namespace qvcom;
  VectorHeader third{HeaderField<FrameCountTag>(3), HeaderField<IndexTag>(2), QV_VECTOR_ELEMENT_TYPE_DOUBLE,
                     HeaderField<TotalByteLengthTag>(24), HeaderField<OffsetTag>(16)};
  // Index 2 is the last of 3, since indexes start at 0.
  EXPECT_TRUE(isLastFrame(third));
  third.index = 1;
  EXPECT_FALSE(isLastFrame(third));

  VectorHeader first{VectorHeader::Type(QV_VECTOR_ELEMENT_TYPE_UINT8)};
  EXPECT_EQ(first.frameCount, 0u);
  // A count of 0 with index 0 also passes as last.
  EXPECT_TRUE(isLastFrame(first));
  first.extraHeaderLength = 5;
  // The extra header is counted in four-byte units: 32 + 5 * 4 = 52. Frame 1 below has none, so
  // its payload starts at 32.
  EXPECT_EQ(getPayloadOffset(first), 52u);
  first.index = 1;
  EXPECT_EQ(getPayloadOffset(first), 32u);

  first.extraInfo = 0xAB123456;
  // The top 8 bits are the type, the lower 24 the data.
  EXPECT_EQ(getExtraInfoType(first), 0xABu);
  EXPECT_EQ(getExtraInfoData(first), 0x123456u);
}

}  // namespace
}  // namespace vornak
