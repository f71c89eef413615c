#pragma once

#include <cstdint>

#include <kj/array.h>
#include <kj/async-io.h>
#include <kj/memory.h>

#include "io/protocol/capnp/common/hello_msg.capnp.h"
#include "utils/kj/hopefully.hpp"
#include "utils/version/version_triple.hpp"

namespace vornak {

// Reads and checks the hello a Cap'n Proto data server writes before any RPC traffic. The
// client writes nothing during the exchange; it only learns whom it reached and which schema
// version that peer speaks.
class PreCapnpHandshake {
public:
  // The kind of peer the caller expects; maps one-to-one onto HelloMsg::Kind.
  enum class ServerType : std::uint16_t {
    unknown = 0,
    orchestrator = 1,
    kernel = 2,
  };

  struct HandShakeResult {
    // Positioned right after the hello.
    kj::Own<kj::AsyncIoStream> stream;
    VersionTriple serverVersion;
    vornak_capnp::HelloMsg::Protocol protocol;
  };

  // Every failure, of the stream or of the checks, is the failure of the result. No time-out of
  // its own: a peer that never sends the whole hello keeps it pending until the caller gives up.
  static kj_asio::Hopefully<HandShakeResult> doClientSideHandshake(
      kj::Own<kj::AsyncIoStream>&& stream, ServerType expected);

  static kj::Own<vornak_capnp::HelloMsg::Reader> parseAndCheckHelloMessage(
      const kj::ArrayPtr<const kj::byte>& bytes, ServerType expected);
  static kj::Own<vornak_capnp::HelloMsg::Reader> parseHelloMessage(
      const kj::ArrayPtr<const kj::byte>& bytes);
  // The schema major versions must agree, then the kind must be the expected one.
  static void checkServerHelloMessage(const vornak_capnp::HelloMsg::Reader& hello,
                                      ServerType expected);

  // The session schema version of this client.
  static const VersionTriple& clientVersion();
};

}  // namespace vornak
