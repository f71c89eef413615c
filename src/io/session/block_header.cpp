/*
 * Prints message types in hexadecimal and appends a block header's wire bytes to a buffer the
 * caller owns.
 */
#include "io/session/block_header.hpp"

#include <ostream>

#include <boost/endian/conversion.hpp>

namespace vornak {

std::ostream& operator<<(std::ostream& os, const MessageType& type) {
  return os << "0x" << std::hex << static_cast<unsigned>(type) << std::dec;
}

namespace session_protocol {

void BlockHeader::serialize(std::vector<uint8_t>& out) const {
  static_assert(boost::endian::order::native == boost::endian::order::little,
                "the wire format is the little-endian memory image of the header");
  // Bytes already in the buffer stay: with 5 there, the header lands at offset 5 and the size
  // becomes 17.
  auto at = out.size();
  out.resize(at + sizeBytes());
  std::memcpy(out.data() + at, &header_, sizeBytes());
}

}  // namespace session_protocol
}  // namespace vornak
