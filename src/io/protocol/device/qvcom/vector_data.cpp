#include "io/protocol/device/qvcom/vector_data.hpp"

namespace vornak {

uint32_t getExtraInfoType(const VectorHeader& header) { return header.extraInfo >> 24; }
uint32_t getExtraInfoData(const VectorHeader& header) { return header.extraInfo & 0xFFFFFF; }
uint32_t getExtraHeaderLength(const VectorHeader& header) { return header.extraHeaderLength; }
uint32_t getExtraHeaderByteSize(const VectorHeader& header) {
  return getExtraHeaderLength(header) * 4;
}
uint32_t getPayloadOffset(const VectorHeader& header) {
  return sizeof(VectorHeader) + (header.index == 0 ? getExtraHeaderByteSize(header) : 0);
}
bool isLastFrame(const VectorHeader& header) {
  return header.frameCount == 0 || header.index == header.frameCount - 1;
}

}  // namespace vornak
