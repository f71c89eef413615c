/*
 * Converts the wire protocol to and from its text name; the stream operators go through the string
 * functions, so both use the same spelling.
 */
#include "io/protocol/session/client/client_wire_protocol.hpp"

#include <istream>
#include <ostream>

namespace vornak {

std::string toString(ClientWireProtocol protocol) {
  switch (protocol) {
    case ClientWireProtocol::binmsg:
      return "binmsg";
    case ClientWireProtocol::capnp:
      return "capnp";
  }
  // Reached by a value outside the enumerators, such as a 7 cast to the type.
  return "unknown";
}

std::ostream& operator<<(std::ostream& os, ClientWireProtocol protocol) {
  return os << toString(protocol);
}

std::optional<ClientWireProtocol> fromString(std::string_view text) {
  if (text == "binmsg") {
    return ClientWireProtocol::binmsg;
  }
  if (text == "capnp") {
    return ClientWireProtocol::capnp;
  }
  return std::nullopt;
}

std::istream& operator>>(std::istream& is, ClientWireProtocol& protocol) {
  std::string word;
  // A read that finds no word has already set the fail bit itself.
  if (is >> word) {
    if (auto parsed = fromString(word)) {
      protocol = *parsed;
    } else {
      is.setstate(std::ios::failbit);
    }
  }
  return is;
}

}  // namespace vornak
