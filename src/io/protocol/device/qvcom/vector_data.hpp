#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "foundation/vector_element_types.hpp"
#include "qvTypes.h"

namespace vornak {

namespace qvcom {
struct FrameCountTag;
struct IndexTag;
struct TotalByteLengthTag;
struct OffsetTag;

// A 32-bit header field made distinct by its tag, so that the five numbers of a frame header
// cannot be passed in the wrong order.
template <typename Tag>
class HeaderField {
public:
  explicit HeaderField(uint32_t value) : value_(value) {}
  explicit operator uint32_t() const noexcept { return value_; }

private:
  uint32_t value_;
};
}  // namespace qvcom

// The 32-byte header that opens every frame of a vector value (little-endian).
struct VectorHeader {
  // An element type code (`QVVectorElementType_enum`) as stored in the header.
  class Type {
  public:
    explicit Type(uint32_t value) : value_(value) {}
    Type(QVVectorElementType_enum value) : value_(static_cast<uint32_t>(value)) {}
    uint32_t value() const noexcept { return value_; }

  private:
    uint32_t value_;
  };

  explicit VectorHeader(Type type) : type(type.value()) {}
  VectorHeader(qvcom::HeaderField<qvcom::FrameCountTag> frameCount,
               qvcom::HeaderField<qvcom::IndexTag> index, Type type,
               qvcom::HeaderField<qvcom::TotalByteLengthTag> totalByteLength,
               qvcom::HeaderField<qvcom::OffsetTag> offset)
      : frameCount(static_cast<uint32_t>(frameCount)),
        index(static_cast<uint32_t>(index)),
        type(type.value()),
        totalByteLength(static_cast<uint32_t>(totalByteLength)),
        offset(static_cast<uint32_t>(offset)) {}

  uint32_t frameCount = 0;
  uint32_t index = 0;
  uint32_t type = 0;
  uint32_t totalByteLength = 0;
  uint32_t reserved0 = 0;
  uint32_t offset = 0;
  uint32_t extraInfo = 0;  // bits 0-23 data, bits 24-31 type
  uint16_t extraHeaderLength = 0;  // in 32-bit words
  uint16_t reserved1 = 0;
};
static_assert(sizeof(VectorHeader) == 32);

uint32_t getExtraInfoType(const VectorHeader& header);
uint32_t getExtraInfoData(const VectorHeader& header);
uint32_t getExtraHeaderLength(const VectorHeader& header);
uint32_t getExtraHeaderByteSize(const VectorHeader& header);
// The first frame carries the extra header between the frame header and the payload.
uint32_t getPayloadOffset(const VectorHeader& header);
bool isLastFrame(const VectorHeader& header);

// An owned vector value: header and payload bytes.
struct VectorData {
  explicit VectorData(QVVectorElementType_enum type) : header(VectorHeader::Type(type)) {}
  VectorData copy() const { return *this; }

  VectorHeader header;
  std::vector<uint8_t> data;
};

}  // namespace vornak
