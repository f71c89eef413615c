#include "io/protocol/session/client-async/async_client_handshake.hpp"

#include <cctype>
#include <string>

#include <capnp/compat/json.h>
#include <kj/exception.h>

#include "foundation/Exception.hpp"
#include "io/protocol/capnp/common/hello_message.hpp"
#include "io/protocol/capnp/session/session_protocol.capnp.h"
#include "logging/log_record.hpp"
#include "utils/kj/stream_io.hpp"
#include "utils/text/peer_text.hpp"

namespace vornak {
namespace {

using vornak_capnp::HelloMsg;

constexpr std::size_t helloLength = HelloMsg::FIXED_LENGTH;

// The bytes come from an unauthenticated peer: anything that could steer a terminal or a log
// viewer is written as \xNN.
std::string printable(const kj::ArrayPtr<const kj::byte>& bytes) {
  return printablePrefix(std::string_view(reinterpret_cast<const char*>(bytes.begin()), bytes.size()), bytes.size());
}

QVIOInternalException failedToParseJson(const std::string& error,
                                        const kj::ArrayPtr<const kj::byte>& bytes) {
  logging::debug() << "Failed to parse the hello message from the server. Error: " << error
                   << ". Received bytes: " << printable(bytes);
  return QVIOInternalException(
      "The server cannot be recognized as a Halvorn Server. Please make sure host and port are "
      "correct.");
}

VersionTriple parseVersionTriple(const HelloMsg::Reader& hello) {
  if (!hello.hasSchema()) {
    // Servers from before the field existed speak schema 1.0.0.
    return VersionTriple(1, 0, 0);
  }
  return VersionTriple(std::string(hello.getSchema().cStr()));
}

const VersionTriple& clientReleaseVersion() {
  static const VersionTriple version = getKestroVersionTriple();
  return version;
}

std::string releaseText(const VersionTriple& version) {
  return isSet(version) ? toString(version) : std::string("unknown");
}

void logVersionMismatch(const VersionTriple& client, const VersionTriple& server) {
  logging::debug() << "Connection to server failed. Incompatible protocol version. The server "
                      "schema version is '"
                   << toString(server) << "' but the client is on version '" << toString(client)
                   << "'.";
}

constexpr const char* sameReleaseMismatch =
    "Incompatible server version. Please ensure the client and server run on the same Kestro "
    "version.";

void checkServerVersion(const HelloMsg::Reader& hello) {
  const VersionTriple& client = PreCapnpHandshake::clientVersion();
  const VersionTriple server = parseVersionTriple(hello);
  const VersionTriple serverRelease(std::string(hello.getL1Ver().cStr()));
  const VersionTriple& clientRelease = clientReleaseVersion();
  const bool sameRelease = isSet(serverRelease) && serverRelease == clientRelease;

  if (server.major() < client.major()) {
    logVersionMismatch(client, server);
    if (sameRelease) {
      QV_THROW(Exception(sameReleaseMismatch));
    }
    QV_THROW(Exception("The server version is too old. The server runs on version '" +
                       releaseText(serverRelease) + "' but the client runs on version '" +
                       releaseText(clientRelease) + "'. Please update the Kestro Software."));
  }
  if (server.major() > client.major()) {
    logVersionMismatch(client, server);
    if (sameRelease) {
      QV_THROW(QVIOInternalException(sameReleaseMismatch));
    }
    QV_THROW(QVIOInternalException(
        "The client version is too old to connect to the data server. The client is on version " +
        releaseText(clientRelease) + " while the server is on version " +
        releaseText(serverRelease)));
  }
}

HelloMsg::Kind serverTypeToKind(PreCapnpHandshake::ServerType type) {
  switch (type) {
    case PreCapnpHandshake::ServerType::unknown: return HelloMsg::Kind::UNKNOWN;
    case PreCapnpHandshake::ServerType::orchestrator: return HelloMsg::Kind::ORCHESTRATOR;
    case PreCapnpHandshake::ServerType::kernel: return HelloMsg::Kind::TQM;
  }
  QV_THROW(QVIOInternalException("Unrecognized server type"));
}

std::string kindAsJson(HelloMsg::Kind kind) {
  const auto schema = capnp::Schema::from<HelloMsg::Kind>();
  capnp::JsonCodec codec;
  return codec
      .encode(capnp::DynamicEnum(schema, static_cast<std::uint16_t>(kind)), capnp::Type(schema))
      .cStr();
}

void checkServerType(const HelloMsg::Reader& hello, PreCapnpHandshake::ServerType expected) {
  const auto expectedKind = serverTypeToKind(expected);
  if (hello.getKind() == expectedKind) {
    return;
  }
  logging::debug() << "Connection to server failed. Unkown server type "
                   << kindAsJson(hello.getKind()) << "'. Expected: " << kindAsJson(expectedKind);
  QV_THROW(QVIOInternalException(
      "The server is not supported. This usually indicates a outdated client. Please update the "
      "client to the latest Kestro release."));
}

}  // namespace

const VersionTriple& PreCapnpHandshake::clientVersion() {
  static const VersionTriple version(
      std::string(vornak_capnp::Session::CAPABILITY_VERSION.get().cStr()));
  return version;
}

kj::Own<HelloMsg::Reader> PreCapnpHandshake::parseHelloMessage(
    const kj::ArrayPtr<const kj::byte>& bytes) {
  if (bytes.size() == 0 || bytes[bytes.size() - 1] != 0) {
    QV_THROW(failedToParseJson(
        "The server sent a hello message without null termination. This is not accepted.", bytes));
  }
  try {
    return HelloMessage::fromRawBuffer(bytes);
  } catch (const kj::Exception& e) {
    QV_THROW(failedToParseJson(e.getDescription().cStr(), bytes));
  }
}

void PreCapnpHandshake::checkServerHelloMessage(const HelloMsg::Reader& hello,
                                                ServerType expected) {
  checkServerVersion(hello);
  checkServerType(hello, expected);
}

kj::Own<HelloMsg::Reader> PreCapnpHandshake::parseAndCheckHelloMessage(
    const kj::ArrayPtr<const kj::byte>& bytes, ServerType expected) {
  auto hello = parseHelloMessage(bytes);
  checkServerHelloMessage(*hello, expected);
  return hello;
}

kj_asio::Hopefully<PreCapnpHandshake::HandShakeResult> PreCapnpHandshake::doClientSideHandshake(
    kj::Own<kj::AsyncIoStream>&& stream, ServerType expected) {
  auto buffer = kj::heapArray<kj::byte>(helloLength);
  auto& input = *stream;
  const auto target = buffer.asPtr();
  return kj_asio::read(input, target)
      .then([stream = kj::mv(stream), buffer = kj::mv(buffer), expected]() mutable {
        const auto hello = parseAndCheckHelloMessage(buffer.asPtr(), expected);
        return HandShakeResult{kj::mv(stream), parseVersionTriple(*hello), hello->getProtocol()};
      });
}

}  // namespace vornak
