#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qvTypes.h"
#include "utils/version/sem_ver.hpp"

namespace vornak {

// Version byte of an extra header: bits 5-7 major, bits 0-4 minor; the patch is always 0.
SemVer decodeExtraHeaderVersion(std::uint8_t version);
std::uint8_t encodeExtraHeaderVersion(const SemVer& version);

// Bytes per element of a vector element type code; 0 for an unknown code.
std::size_t vectorElementSize(std::uint32_t code);

// Joins the blocks of one vector transfer into its extra header and its payload. Every block
// is checked against the transfer in progress before any of its bytes is used; what is wrong
// is logged ("Vector transfer: ...") and drops the transfer, never thrown.
class VectorAssembler {
public:
  VectorAssembler() = default;

  // Whether the block may be taken into the transfer; logs why not. `dataBytes` is the number
  // of readable bytes behind the block's head.
  bool isValid(const QVVectorData& block, std::size_t dataBytes) const;
  void update(const QVVectorData& block, std::size_t dataBytes);
  // Drops the transfer in progress, as a failed check does.
  void abandon() noexcept { valid_ = false; }

  bool isReady() const noexcept { return ready_; }
  bool isValid() const noexcept { return valid_; }
  std::uint32_t getElementType() const noexcept { return elementType_; }
  std::uint64_t getTimeStamp() const noexcept { return timestamp_; }
  std::uint8_t getExtraHeaderFlags() const noexcept { return extraHeaderFlags_; }
  const SemVer& getExtraHeaderVersion() const noexcept { return extraHeaderVersion_; }

  // Hands out a completed transfer by exchanging buffers, and goes idle; nothing otherwise.
  void swapVectorDataTo(std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& extraHeader);
  // Clears the ended state after a failed transfer has been reported.
  void acknowledgeEnd() noexcept { ready_ = valid_ = false; }

private:
  void start(const QVVectorData& block);

  bool ready_ = false;
  bool valid_ = false;
  std::uint32_t elementType_ = 0;
  std::uint32_t blocksReceived_ = 0;
  std::uint64_t elementsReceived_ = 0;
  std::uint64_t totalElements_ = 0;
  std::uint32_t sequenceNumber_ = 0;
  std::uint64_t timestamp_ = 0;
  std::uint8_t extraHeaderFlags_ = 0;
  SemVer extraHeaderVersion_{0, 0, 0};
  std::uint32_t extraHeaderBytes_ = 0;
  std::uint64_t extraHeaderBytesLeft_ = 0;
  std::vector<std::uint8_t> data_;
  std::vector<std::uint8_t> extraHeader_;
};

}  // namespace vornak
