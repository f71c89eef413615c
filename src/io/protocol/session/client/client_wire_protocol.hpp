#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace vornak {

// The wire protocol a connection speaks to its server.
enum class ClientWireProtocol : std::uint32_t {
  binmsg = 0,
  capnp = 1,
};

// "binmsg", "capnp", and "unknown" for any other value.
std::string toString(ClientWireProtocol protocol);
std::ostream& operator<<(std::ostream& os, ClientWireProtocol protocol);
// Exactly "binmsg" or "capnp", letter case included.
std::optional<ClientWireProtocol> fromString(std::string_view text);
// Reads one word; an unknown word sets the fail bit and leaves `protocol` as it was.
std::istream& operator>>(std::istream& is, ClientWireProtocol& protocol);

}  // namespace vornak
