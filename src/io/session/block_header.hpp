#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "io/session/message_type.hpp"

namespace vornak::session_protocol {

// The 12-byte header in front of every block: type, reserved, whole block length (header
// included), message reference, reserved; all little-endian.
class BlockHeader {
public:
  struct Header {
    uint16_t type = 0;
    uint16_t reserved0 = 0;
    uint32_t length = 0;
    uint16_t reference = 0;
    uint16_t reserved1 = 0;

    Header() = default;
    Header(MessageType t, uint32_t l, uint16_t r)
        : type(static_cast<uint16_t>(t)), length(l), reference(r) {}
    // The record's memory image is the wire image on the little-endian hosts this runs on.
    explicit Header(const void* raw) { std::memcpy(this, raw, sizeof(Header)); }
  };
  static_assert(sizeof(Header) == 12);

  BlockHeader() = default;
  BlockHeader(MessageType type, uint32_t length, uint16_t reference)
      : header_(type, length, reference) {}
  BlockHeader(MessageType type, uint16_t reference, const std::vector<uint8_t>& payload)
      : header_(type, static_cast<uint32_t>(payload.size() + sizeBytes()), reference) {}
  explicit BlockHeader(const void* raw) : header_(raw) {}

  static constexpr uint32_t sizeBytes() noexcept { return 12; }

  void serialize(std::vector<uint8_t>& out) const;

  MessageType type() const noexcept { return static_cast<MessageType>(header_.type); }
  uint32_t length() const noexcept { return header_.length; }
  uint16_t reference() const noexcept { return header_.reference; }

private:
  Header header_;
};

}  // namespace vornak::session_protocol
