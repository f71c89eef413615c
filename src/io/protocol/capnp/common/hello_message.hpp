#pragma once

#include <capnp/blob.h>
#include <kj/array.h>
#include <kj/memory.h>
#include <kj/string.h>

#include "io/protocol/capnp/common/hello_msg.capnp.h"

namespace vornak {

// The fixed-size hello a data server writes before any RPC traffic: the JSON form of a
// HelloMsg, a line feed, spaces, and a NUL as the last of HelloMsg::FIXED_LENGTH bytes.
struct HelloMessage {
  // The hello of a peer of `kind`, announcing `schema` and this library's release version.
  static kj::String make(vornak_capnp::HelloMsg::Kind kind, capnp::Text::Reader schema,
                         vornak_capnp::HelloMsg::Protocol protocol);
  // Throws QVInternalException when the JSON text leaves no room for the line feed and NUL.
  static kj::String toString(const vornak_capnp::HelloMsg::Builder& hello);
  // Decodes the JSON (members the schema does not know are ignored) up to the end of the bytes
  // or a NUL after the value; throws the JSON codec's kj::Exception on anything else.
  static kj::Own<vornak_capnp::HelloMsg::Reader> fromRawBuffer(
      const kj::ArrayPtr<const kj::byte>& bytes);
};

// "unknown", "capnp" or "http"; QVInternalException for any other value.
const char* toString(vornak_capnp::HelloMsg::Protocol protocol);

}  // namespace vornak
