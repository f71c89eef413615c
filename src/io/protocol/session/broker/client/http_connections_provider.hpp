#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <kj/async-io.h>
#include <kj/timer.h>

#include "foundation/api_error.hpp"
#include "io/protocol/session/broker/client/broker_connections_provider.hpp"
#include "io/protocol/session/client-async/async_client_connection_factory.hpp"
#include "utils/typed_value.hpp"

namespace vornak {

struct CapnpTag {};
struct BinmsgTag {};
struct UnsupportedTag {};
struct UnspecifiedTag {};

// The failures of an HTTP kernel look-up, each an ApiConnectionException.
struct HttpError {
  static ApiConnectionException unexpectedKjException(const kj::Exception& e);
  static ApiConnectionException connectionLost();
  static ApiConnectionException unsupportedContentType(kj::StringPtr contentType);
  static ApiConnectionException missingContentType();
  static ApiConnectionException cantParseBody(const kj::Exception& e);
  // `status` as boost.beast lists it: 0 for a code it does not know.
  static ApiConnectionException httpErrorStatus(unsigned status);
  static ApiConnectionException missingUpgradeHeader();
  static ApiConnectionException unsupportedUpgradeProtocol(const std::string& protocol);
  static ApiConnectionException missingPort();
  static ApiConnectionException cantParseUidHeader(const std::string& text);
  static ApiConnectionException uidHeaderMissing();
  static ApiConnectionException invalidKernelVersion(const std::string& text);
  static ApiConnectionException missingKernelVersion();
};

// The response headers an upgrade answer is judged by.
struct ParsedHeaders {
  using Upgrade = std::variant<utils::TypedValue<std::monostate, CapnpTag>,
                               utils::TypedValue<std::monostate, BinmsgTag>,
                               utils::TypedValue<std::string, UnsupportedTag>,
                               utils::TypedValue<std::monostate, UnspecifiedTag>>;
  using ContentType = std::variant<utils::TypedValue<std::monostate, CapnpTag>,
                                   utils::TypedValue<std::string, UnsupportedTag>,
                                   utils::TypedValue<std::monostate, UnspecifiedTag>>;

  Upgrade upgrade;
  ContentType contentType;
  std::optional<KernelUid> uid;
  std::optional<VersionTriple> version;
};

// One response head as it arrived: the status line's code and the headers by lower-case name.
struct HttpResponseHead {
  unsigned status = 0;
  std::map<std::string, std::string> headers;
};

// Finds kernels by asking the server's HTTP entry point for a protocol upgrade: the entry point
// either switches the very connection to the kernel (101) or describes a kernel to connect to
// separately (200). Each look-up opens a connection of its own and is bounded by the time-out
// as a whole. Lives on the broker's event-loop thread.
class HttpConnectionsProvider final : public BrokerConnectionsProvider {
public:
  // The network and timer must outlive the provider and its look-ups.
  HttpConnectionsProvider(const std::string& host, uint16_t port, kj::Network& network,
                          kj::Timer& timer, std::unique_ptr<AsyncClientConnectionFactory> factory,
                          std::chrono::milliseconds timeout);

  kj_asio::Hopefully<KernelConnection> newConnectionFor(
      const DestinationParams& destination) override;

  // The request target of a destination: /api/v1/kernel/qv?apiLevel=6, or
  // /api/v1/kernel/devid/dev1234?interface=...&autolaunch=0|1&api=6.
  static std::string requestTarget(const DestinationParams& destination);
  // Reads up to and including the blank line after the headers, and not one byte further: the
  // bytes after it belong to the upgraded protocol.
  static kj_asio::Hopefully<HttpResponseHead> readResponseHead(kj::AsyncInputStream& stream);
  // Throws the uid and version failures, whatever the status.
  static ParsedHeaders parseHeaders(const HttpResponseHead& head);

private:
  std::string host_;
  uint16_t port_;
  kj::Network& network_;
  kj::Timer& timer_;
  std::shared_ptr<AsyncClientConnectionFactory> factory_;
  std::chrono::milliseconds timeout_;
};

}  // namespace vornak
