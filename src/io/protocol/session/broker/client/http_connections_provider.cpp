/*
 * Opens a client connection to a kernel by way of an HTTP look-up. `newConnectionFor` starts one
 * exchange that connects, skips the hello, sends a GET offering an upgrade and acts on the status
 * of the answer. With 101 the same stream becomes the connection; with 200 the body describes a
 * kernel, to which a separate connection is launched; other statuses end in an error. The exchange
 * object holds the stream and the buffers and is owned by its promise, so the steps can refer to
 * it through `this`. The head is read without taking a byte beyond it, since what follows belongs
 * to the body or to the upgraded protocol.
 */
#include "io/protocol/session/broker/client/http_connections_provider.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <sstream>
#include <utility>

#include <boost/beast/http/status.hpp>
#include <boost/uuid/string_generator.hpp>
#include <capnp/serialize.h>
#include <fmt/format.h>
#include <kj/compat/url.h>

#include "foundation/Exception.hpp"
#include "foundation/never_destroyed.hpp"
#include "io/protocol/capnp/orchestrator/orchestrator.hpp"
#include "io/protocol/session/capnp/client/capnp_connection.hpp"
#include "logging/log_record.hpp"
#include "utils/kj/connect.hpp"
#include "utils/kj/timeouts.hpp"

namespace vornak {

using kj_asio::Hopefully;
using kj_asio::failed;
using kj_asio::ready;
using utils::ts::ExceptionOr;

namespace {

// The entry point's hello, which precedes everything on each of its connections.
constexpr std::size_t helloBytes = 256;
// A response head is a status line and a few headers.
constexpr std::size_t maxHeadBytes = 65536;
// The limit of any orchestrator answer (8388608 words).
constexpr std::size_t maxBodyBytes = std::size_t{8388608} * sizeof(capnp::word);
constexpr const char* headEnd = "\r\n\r\n";
const auto& exchangeName = neverDestroyed<std::string>("connection to the data-server");
// Ends the messages for answers the client has no use for: an unsupported content type, an
// unsupported upgrade protocol, or a kernel descriptor with port 0.
const auto& versionAdvice = neverDestroyed<std::string>(
    "This usually means that the data-server version is newer than the client version. Please "
    "make sure client and server are on the same Kestro version.");

std::string lowerCase(std::string text) {
  // The character goes in as `unsigned char` because `std::tolower` is undefined for negative
  // values, which bytes above 127 would be where `char` is signed.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Strips blanks and tabs only, not '\r', which `parseHead` takes off header lines itself. For two
// blanks, "capnp" and a tab, `first` is 2 and the last kept position 6, so 5 characters remain.
// Text of nothing but blanks gives an empty string.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Returns the exception instead of throwing it, so that promise code can return it as a failed
// promise and plain code such as `parseHead` can throw it.
kj::Exception malformed(const std::string& what) {
  return kj::Exception(kj::Exception::Type::FAILED, __FILE__, __LINE__,
                       kj::str("Invalid HTTP response: ", what.c_str()));
}

// Reads the head a few bytes at a time: never more than the terminator can still need, so the
// read ends exactly at the blank line.
class HeadReader {
public:
  // Keeps a reference only: the stream must outlive the reader, and the reader must stay in place
  // while a read is pending, as the continuation and the buffer belong to it.
  explicit HeadReader(kj::AsyncInputStream& stream) : stream_(stream) {}

  // Done when the head, blank line included, is in head().
  kj::Promise<void> read() {
    // Each round works out anew how much of the terminator is there. A head ending in "\r\n\r" has
    // matched 3, so 1 byte is asked for; one ending in a letter has matched 0, so 4 are, and no
    // terminator can be complete in fewer.
    const std::size_t matched = matchedTerminator();
    if (matched == 4) {
      return kj::READY_NOW;
    }
    // Checked after the terminator, so a complete head passes even if its last read took it over
    // the limit, by 3 bytes at most: 65535 held plus 4 read makes 65539.
    if (head_.size() >= maxHeadBytes) {
      return malformed("the head exceeds " + std::to_string(maxHeadBytes) + " bytes");
    }
    const std::size_t wanted = 4 - matched;
    // Minimum and maximum are the same, so fewer bytes than wanted can only mean that the stream
    // has ended.
    return stream_.tryRead(buffer_.data(), wanted, wanted).then([this, wanted](std::size_t n) {
      head_.append(buffer_.data(), n);
      if (n < wanted) {
        return kj::Promise<void>(
            KJ_EXCEPTION(DISCONNECTED, "the connection ended within the HTTP response head"));
      }
      return read();
    });
  }

  const std::string& head() const { return head_; }

private:
  // How much of "\r\n\r\n" the head ends with.
  std::size_t matchedTerminator() const {
    // Tries the longest match first. For a head ending in "\r\n\r" the lengths 3 and 1 both fit,
    // and taking 1 would ask for 3 more bytes, 2 of them beyond the blank line.
    for (std::size_t k = 4; k > 0; --k) {
      if (head_.size() >= k && head_.compare(head_.size() - k, k, headEnd, k) == 0) {
        return k;
      }
    }
    return 0;
  }

  kj::AsyncInputStream& stream_;
  std::string head_;
  std::array<char, 4> buffer_{};
};

// Takes the text that `HeadReader` collected, blank line included, and throws on a line it cannot
// read. Names are stored in lower case and values trimmed, so "Upgrade: capnp" becomes "upgrade"
// with "capnp"; a name that comes twice keeps its last value.
HttpResponseHead parseHead(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);
  std::istringstream statusLine(line);
  std::string version;
  unsigned code = 0;
  // Extraction skips white space and stops after the number: "HTTP/1.1 101 Switching Protocols"
  // gives "HTTP/1.1" and 101, and the reason text is ignored. `rfind` from position 0 is a test
  // for the prefix.
  if (!(statusLine >> version >> code) || version.rfind("HTTP/", 0) != 0) {
    throw malformed("bad status line '" + trimmed(line) + "'");
  }
  HttpResponseHead head;
  // A code that Boost.Beast does not know becomes `status::unknown`, which is 0, and so takes the
  // default branch in `parseResponse`.
  head.status = static_cast<unsigned>(boost::beast::http::int_to_status(code));
  while (std::getline(lines, line)) {
    // `std::getline` removes only the '\n'. Without dropping the '\r' too, the closing blank line
    // would not count as empty and would be refused as a header without a colon.
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.empty()) {
      continue;
    }
    // Only the first colon separates, so a value may contain more of them, as in "host: name:80".
    const auto colon = line.find(':');
    if (colon == std::string::npos || colon == 0) {
      throw malformed("bad header line '" + line + "'");
    }
    head.headers[lowerCase(line.substr(0, colon))] = trimmed(line.substr(colon + 1));
  }
  return head;
}

// `name` must be in lower case, as `parseHead` stores it. A header that is present but empty
// counts as absent, so callers have one case to handle instead of two.
std::optional<std::string> headerValue(const HttpResponseHead& head, const std::string& name) {
  const auto found = head.headers.find(name);
  if (found == head.headers.end() || found->second.empty()) {
    return std::nullopt;
  }
  return found->second;
}

// The body as the Content-Length announces it, else up to the end of the stream.
kj::Promise<kj::Array<kj::byte>> readBody(kj::AsyncInputStream& stream,
                                          const HttpResponseHead& head) {
  std::optional<std::size_t> length;
  if (const auto text = headerValue(head, "content-length")) {
    try {
      length = static_cast<std::size_t>(std::stoull(*text));
    } catch (const std::exception&) {
      return malformed("bad Content-Length '" + *text + "'");
    }
    // The length is the server's claim, so it is held against the limit before anything is
    // allocated for it. `std::stoull` also takes "-1" and wraps it to the largest value, which
    // ends here as too long.
    if (*length > maxBodyBytes) {
      return malformed("the body exceeds " + std::to_string(maxBodyBytes) + " bytes");
    }
  }
  if (length) {
    auto body = kj::heapArray<kj::byte>(*length);
    // The read starts before `body` moves into the continuation, because `begin()` is needed from
    // the filled variable. The move hands over the same heap block, so the pointer given to
    // `tryRead` stays valid while the continuation owns it.
    auto read = stream.tryRead(body.begin(), *length, *length);
    return read.then([body = kj::mv(body)](std::size_t n) mutable {
      // If the stream ends early, only the `n` bytes that arrived are passed on, and the parser
      // judges whether they make a message.
      return kj::heapArray<kj::byte>(body.begin(), n);
    });
  }
  // Without a length the body is complete only when the server ends the stream; until then the
  // time-out of the look-up is what bounds the wait.
  return stream.readAllBytes(maxBodyBytes);
}

// Decodes the answer and returns failures as a value. Which failure depends on the status: a body
// that cannot be parsed is the news itself for 200 and 101, while for another status the status
// matters more and is reported instead.
ExceptionOr<KernelDescriptor> parseCapnpBody(unsigned status, kj::ArrayPtr<const kj::byte> body) {
  try {
    // The bytes are copied into an array of words because Cap'n Proto needs word alignment, which
    // a byte array does not promise. The division rounds down, so a body of 20 bytes gives 2 words
    // and the last 4 bytes are ignored.
    auto words = kj::heapArray<capnp::word>(body.size() / sizeof(capnp::word));
    std::copy_n(body.begin(), words.size() * sizeof(capnp::word),
                reinterpret_cast<kj::byte*>(words.begin()));
    capnp::ReaderOptions options;
    // Comes to 8388608 words, the largest body `readBody` lets through. Cap'n Proto charges words
    // each time they are visited, so reading parts of such a body repeatedly would run into the
    // limit.
    options.traversalLimitInWords = maxBodyBytes / sizeof(capnp::word);
    options.nestingLimit = 64;
    capnp::FlatArrayMessageReader message(words, options);
    using Answer = CapnpTrait<ExceptionOr<KernelDescriptor>>::Answer;
    ExceptionOr<KernelDescriptor> kernel{KernelDescriptor{}};
    CapnpTrait<ExceptionOr<KernelDescriptor>>::fromCapnp(message.getRoot<Answer>(), kernel);
    // `kernel` was filled while `words` and `message` were alive; the reader looks straight into
    // `words`, so neither may go before `fromCapnp` is done.
    return kernel;
  } catch (const kj::Exception& e) {
    const bool answered = status == 200 || status == 101;
    return ExceptionOr<KernelDescriptor>(
        utils::ts::wrapException(answered ? HttpError::cantParseBody(e)
                                          : HttpError::httpErrorStatus(status))
            .exception());
  }
}

// One look-up: its own connection to the entry point, the request and the answer. Owned by the
// promise of its result.
class HttpProtocolUpgrade {
public:
  using Factory = std::shared_ptr<AsyncClientConnectionFactory>;

  HttpProtocolUpgrade(kj::Network& network, Factory factory, std::string host, uint16_t port,
                      DestinationParams params)
      : network_(network),
        factory_(std::move(factory)),
        host_(std::move(host)),
        port_(port),
        params_(std::move(params)) {}

  // Starts the look-up and ties the exchange to its promise: dropping the promise ends the
  // exchange and closes the stream if it still has it.
  static Hopefully<KernelConnection> attemptUpgrade(kj::Network& network, kj::Timer& timer,
                                                    Factory factory, std::string host,
                                                    uint16_t port, DestinationParams params,
                                                    std::chrono::milliseconds timeout) {
    auto exchange = kj::heap<HttpProtocolUpgrade>(network, std::move(factory), std::move(host),
                                                  port, std::move(params));
    // Taken before `exchange` is moved away; the object itself stays where it is on the heap, so
    // the `this` captured by the steps remains valid.
    auto& self = *exchange;
    Hopefully<KernelConnection> upgraded(
        self.doProtocolUpgrade().takePromise().attach(kj::mv(exchange)));
    // The limit spans the whole chain: connecting, hello, request and answer, and also the wait
    // for a Cap'n Proto connection to become ready or for the second connection after a 200.
    return preciseTimeoutAfter(timer, timeout, std::move(upgraded), exchangeName);
  }

private:
  // The order is fixed by the stream: `connect` sets `stream_`, which the later steps use, and the
  // hello must be gone before the response is read, or its bytes would be taken for the start of
  // the head.
  Hopefully<KernelConnection> doProtocolUpgrade() {
    return connect()
        .then([this] { return discardHelloMessage(); })
        .then([this] { return doSendRequest(); })
        .then([this](HttpResponseHead&& head) { return parseResponse(std::move(head)); });
  }

  Hopefully<void> connect() {
    return kj_asio::connect(network_, host_.c_str(), port_)
        .then([this](kj::Own<kj::AsyncIoStream>&& stream) { stream_ = kj::mv(stream); });
  }

  // Reads exactly the hello's bytes and looks at none of them. A stream that ends early and one
  // that fails give the same error, so the text of the underlying exception is not passed on.
  Hopefully<void> discardHelloMessage() {
    return Hopefully<void>(
        stream_->tryRead(helloScratchSpace_.data(), helloBytes, helloBytes)
            .then(
                [](std::size_t n) {
                  return n == helloBytes ? utils::ts::ok()
                                         : utils::ts::wrapException(HttpError::connectionLost());
                },
                [](kj::Exception&&) { return utils::ts::wrapException(HttpError::connectionLost()); }));
  }

  Hopefully<HttpResponseHead> doSendRequest() {
    // Built in a member because `write` reads from the buffer until its promise is done, after
    // this method has returned. The Upgrade line offers both protocols; the server's own Upgrade
    // header tells which it chose.
    request_ = "GET " + HttpConnectionsProvider::requestTarget(params_) +
               " HTTP/1.1\r\n"
               "Accept: application/capnp\r\n"
               "Connection: Upgrade\r\n"
               "Host: " +
               host_ + ":" + std::to_string(port_) +
               "\r\n"
               "Upgrade: " +
               toString(ClientWireProtocol::capnp) + "," + toString(ClientWireProtocol::binmsg) +
               "\r\n\r\n";
    return Hopefully<void>(stream_->write(request_.data(), request_.size())
                               .then([] { return utils::ts::ok(); },
                                     [](kj::Exception&& e) {
                                       return utils::ts::wrapException(
                                           HttpError::unexpectedKjException(e));
                                     }))
        .then([this] { return HttpConnectionsProvider::readResponseHead(*stream_); });
  }

  // `parseHeaders` throws for a uid or version that is present but unreadable, so a 404 with a
  // garbled uid is reported as a bad uid. Missing ones pass here and are judged by the branches
  // that need them.
  Hopefully<KernelConnection> parseResponse(HttpResponseHead&& head) {
    // The uid and version are judged before the status.
    ParsedHeaders headers = HttpConnectionsProvider::parseHeaders(head);
    switch (head.status) {
      case 101: return switchingProtocolsResponse(std::move(headers));
      case 200: return okResponse(std::move(head), std::move(headers));
      default: return errorResponse(std::move(head), std::move(headers));
    }
  }

  Hopefully<KernelConnection> switchingProtocolsResponse(ParsedHeaders&& headers) {
    if (!headers.uid) {
      QV_THROW(HttpError::uidHeaderMissing());
    }
    if (!headers.version) {
      QV_THROW(HttpError::missingKernelVersion());
    }
    // Stays in force when the server chose capnp; the branches below handle the other three
    // alternatives, and two of them throw.
    ClientWireProtocol protocol = ClientWireProtocol::capnp;
    if (std::holds_alternative<utils::TypedValue<std::monostate, BinmsgTag>>(headers.upgrade)) {
      protocol = ClientWireProtocol::binmsg;
    } else if (const auto* other =
                   std::get_if<utils::TypedValue<std::string, UnsupportedTag>>(&headers.upgrade)) {
      QV_THROW(HttpError::unsupportedUpgradeProtocol(other->get()));
    } else if (std::holds_alternative<utils::TypedValue<std::monostate, UnspecifiedTag>>(
                   headers.upgrade)) {
      QV_THROW(HttpError::missingUpgradeHeader());
    }
    // The connection now belongs to the kernel.
    auto connection = factory_->makeClientConnection(kj::mv(stream_), protocol, *headers.version,
                                                     params_.apiLevel());
    // Nothing has been read since the upgrade: a server that answers something else than
    // Cap'n Proto fails here, with the reason, instead of later as a lost connection.
    if (auto* kernel = dynamic_cast<CapnProtoConnection*>(connection.get())) {
      // Taken from the raw pointer before `connection` moves into the continuation, which then
      // keeps the connection alive while it gets ready. Inside this block the name hides the
      // function `ready` that the last line calls.
      auto ready = kernel->whenReady();
      return std::move(ready).then(
          [uid = *headers.uid, connection = std::move(connection)]() mutable {
            return KernelConnection{uid, std::move(connection)};
          });
    }
    // A connection of another kind is handed over at once, without waiting for a sign of life from
    // the server.
    return ready(KernelConnection{*headers.uid, std::move(connection)});
  }

  // The server declined the upgrade but named a kernel to connect to directly. The uid comes from
  // the header of this answer, not from the new connection, and the version header is not required
  // here.
  Hopefully<KernelConnection> okResponse(HttpResponseHead&& head, ParsedHeaders&& headers) {
    if (!headers.uid) {
      QV_THROW(HttpError::uidHeaderMissing());
    }
    return tryParseResponseBody(head, headers.contentType)
        .then([this, uid = *headers.uid](KernelDescriptor&& kernel) {
          std::ostringstream address;
          address << kernel;
          logging::debug() << "Protocol upgrade to " << address.str()
                           << " rejected by the server, attempt to create a separate connection.";
          // Port 0 means there is nothing to connect to, so the launch is not attempted.
          if (kernel.port == 0) {
            QV_THROW(HttpError::missingPort());
          }
          return factory_->launchClientConnection(kernel, params_.apiLevel(), host_)
              .then([uid](std::unique_ptr<AsyncClientConnection>&& connection) {
                return KernelConnection{uid, std::move(connection)};
              });
        });
  }

  // The body is read before the status is reported, so a failure found on the way comes out first:
  // a 404 with content type "text/html" ends as an unsupported content type, and one with a
  // readable descriptor as status 404.
  Hopefully<KernelConnection> errorResponse(HttpResponseHead&& head, ParsedHeaders&& headers) {
    return tryParseResponseBody(head, headers.contentType)
        .then([status = head.status](KernelDescriptor&&) -> Hopefully<KernelConnection> {
          // A descriptor does not make an error status a success.
          return failed<KernelConnection>(HttpError::httpErrorStatus(status));
        });
  }

  // The content type is judged before any of the body is read. `head` need only live for the call:
  // `readBody` takes the length from it before returning, and the continuations keep just a copy
  // of the status.
  Hopefully<KernelDescriptor> tryParseResponseBody(const HttpResponseHead& head,
                                                   const ParsedHeaders::ContentType& contentType) {
    if (const auto* other =
            std::get_if<utils::TypedValue<std::string, UnsupportedTag>>(&contentType)) {
      return failed<KernelDescriptor>(HttpError::unsupportedContentType(other->get().c_str()));
    }
    if (std::holds_alternative<utils::TypedValue<std::monostate, UnspecifiedTag>>(contentType)) {
      return failed<KernelDescriptor>(HttpError::missingContentType());
    }
    return Hopefully<KernelDescriptor>(readBody(*stream_, head).then(
        [status = head.status](kj::Array<kj::byte>&& body) {
          return parseCapnpBody(status, body);
        },
        [status = head.status](kj::Exception&& e) {
          // The same choice as in `parseCapnpBody`, here for a body that could not be read at all,
          // including a bad or excessive Content-Length.
          const bool answered = status == 200 || status == 101;
          return ExceptionOr<KernelDescriptor>(
              utils::ts::wrapException(answered ? HttpError::cantParseBody(e)
                                                : HttpError::httpErrorStatus(status))
                  .exception());
        }));
  }

  kj::Network& network_;
  Factory factory_;
  std::string host_;
  uint16_t port_;
  DestinationParams params_;
  std::string request_;
  std::array<kj::byte, helloBytes> helloScratchSpace_{};
  // Null until `connect` is done, and again once a 101 has handed the stream to the connection
  // factory.
  kj::Own<kj::AsyncIoStream> stream_;
};

}  // namespace

// Keeps only the description; the type and source position of the KJ exception are lost here.
ApiConnectionException HttpError::unexpectedKjException(const kj::Exception& e) {
  return ApiConnectionException(e.getDescription().cStr());
}
ApiConnectionException HttpError::connectionLost() {
  return ApiConnectionException(
      "While initiating the connection to the data server, the connection was lost.");
}
ApiConnectionException HttpError::unsupportedContentType(kj::StringPtr contentType) {
  return ApiConnectionException(
      fmt::format("The server returned a response with the unsupported content type '{}'. {}",
                  contentType.cStr(), versionAdvice));
}
ApiConnectionException HttpError::missingContentType() {
  return ApiConnectionException("Server response does not specify the content type.");
}
ApiConnectionException HttpError::cantParseBody(const kj::Exception& e) {
  return ApiConnectionException(
      fmt::format("Could not parse data-server HTTP response: {}", e.getDescription().cStr()));
}
ApiConnectionException HttpError::httpErrorStatus(unsigned status) {
  return ApiConnectionException(fmt::format("The server reported HTTP status code {}", status));
}
ApiConnectionException HttpError::missingUpgradeHeader() {
  return ApiConnectionException("Server HTTP response does not contain an 'Upgrade' header.");
}
ApiConnectionException HttpError::unsupportedUpgradeProtocol(const std::string& protocol) {
  return ApiConnectionException(
      fmt::format("Server requires upgrade to unsupported protocol {}. {}", protocol,
                  versionAdvice));
}
// Raised for a kernel descriptor whose port is 0, hence a text about the client and not about a
// port.
ApiConnectionException HttpError::missingPort() {
  return ApiConnectionException("The client does not support protocol upgrade. " + versionAdvice);
}
ApiConnectionException HttpError::cantParseUidHeader(const std::string& text) {
  return ApiConnectionException(fmt::format("Server UUID '{}' cannot be parsed", text));
}
ApiConnectionException HttpError::uidHeaderMissing() {
  return ApiConnectionException("Server response does not have a UUID header");
}
ApiConnectionException HttpError::invalidKernelVersion(const std::string& text) {
  return ApiConnectionException(fmt::format("Server version '{}' cannot be parsed", text));
}
ApiConnectionException HttpError::missingKernelVersion() {
  return ApiConnectionException("Server did not provide its version");
}

HttpConnectionsProvider::HttpConnectionsProvider(
    const std::string& host, uint16_t port, kj::Network& network, kj::Timer& timer,
    std::unique_ptr<AsyncClientConnectionFactory> factory, std::chrono::milliseconds timeout)
    : host_(host),
      port_(port),
      network_(network),
      timer_(timer),
      factory_(std::move(factory)),
      timeout_(timeout) {}

// Each call makes an exchange of its own, so several look-ups can run side by side. The exchange
// shares ownership of the factory and copies the host and destination, but network and timer are
// held by reference and must outlive the returned promise.
Hopefully<KernelConnection> HttpConnectionsProvider::newConnectionFor(
    const DestinationParams& destination) {
  return HttpProtocolUpgrade::attemptUpgrade(network_, timer_, factory_, host_, port_, destination,
                                             timeout_);
}

// Builds path and query only, as a request line needs them; `kj::Url` does the escaping. A
// destination that is no device, with an API level of number 6, gives
// "/api/v1/kernel/qv?apiLevel=6". Device requests name the level "api" instead, so the two keys
// are not interchangeable.
std::string HttpConnectionsProvider::requestTarget(const DestinationParams& destination) {
  kj::Url url;
  for (const char* segment : {"api", "v1", "kernel"}) {
    url.path.add(kj::str(segment));
  }
  std::visit(
      [&url](const auto& params) {
        using P = std::decay_t<decltype(params)>;
        if constexpr (std::is_same_v<P, DeviceConnectionParams>) {
          url.path.add(kj::str("devid"));
          url.path.add(kj::str(params.serial.toStringLowerCase().c_str()));
          url.query.add(kj::Url::QueryParam{kj::str("interface"),
                                            kj::str(toString(params.settings.interface).c_str())});
          url.query.add(kj::Url::QueryParam{
              kj::str("autolaunch"), kj::str(params.settings.autolaunch.get() ? "1" : "0")});
          url.query.add(kj::Url::QueryParam{
              kj::str("api"), kj::str(static_cast<int>(params.settings.apiLevel))});
        } else {
          url.path.add(kj::str("qv"));
          url.query.add(
              kj::Url::QueryParam{kj::str("apiLevel"), kj::str(static_cast<int>(params.apiLevel))});
        }
      },
      destination.get());
  return url.toString(kj::Url::HTTP_REQUEST).cStr();
}

// Leaves the stream right behind the blank line, so the caller can read the body or hand the
// stream on. Read errors and the exceptions `parseHead` throws both end in the final handler,
// which turns them into an `ApiConnectionException`.
Hopefully<HttpResponseHead> HttpConnectionsProvider::readResponseHead(kj::AsyncInputStream& stream) {
  auto reader = kj::heap<HeadReader>(stream);
  auto& self = *reader;
  // The reader is attached after the step that parses, because that step still reads
  // `self.head()`.
  return Hopefully<HttpResponseHead>(
      self.read()
          .then([&self]() { return ExceptionOr<HttpResponseHead>(parseHead(self.head())); })
          .attach(kj::mv(reader))
          .catch_([](kj::Exception&& e) {
            return ExceptionOr<HttpResponseHead>(
                utils::ts::wrapException(HttpError::unexpectedKjException(e)).exception());
          }));
}

// Sorts the header values into supported, unsupported and unspecified without rejecting any
// upgrade or content type; the branch for the status decides whether it matters. The protocol name
// must match exactly, case included.
ParsedHeaders HttpConnectionsProvider::parseHeaders(const HttpResponseHead& head) {
  ParsedHeaders parsed;
  const auto upgrade = headerValue(head, "upgrade");
  if (!upgrade) {
    parsed.upgrade = utils::TypedValue<std::monostate, UnspecifiedTag>();
  } else if (*upgrade == toString(ClientWireProtocol::capnp)) {
    parsed.upgrade = utils::TypedValue<std::monostate, CapnpTag>();
  } else if (*upgrade == toString(ClientWireProtocol::binmsg)) {
    parsed.upgrade = utils::TypedValue<std::monostate, BinmsgTag>();
  } else {
    parsed.upgrade = utils::TypedValue<std::string, UnsupportedTag>(*upgrade);
  }
  const auto contentType = headerValue(head, "content-type");
  if (!contentType) {
    parsed.contentType = utils::TypedValue<std::monostate, UnspecifiedTag>();
  } else if (contentType->find("application/capnp") != std::string::npos) {
    parsed.contentType = utils::TypedValue<std::monostate, CapnpTag>();
  } else {
    parsed.contentType = utils::TypedValue<std::string, UnsupportedTag>(*contentType);
  }
  if (const auto uid = headerValue(head, "vornak-kernel-uid")) {
    // Boost's generator throws on text that is no UUID; the handler replaces that with an error
    // quoting the text received.
    try {
      parsed.uid = KernelUid(boost::uuids::string_generator()(*uid));
    } catch (const std::exception&) {
      QV_THROW(HttpError::cantParseUidHeader(*uid));
    }
  }
  if (const auto version = headerValue(head, "vornak-kernel-version")) {
    const VersionTriple triple(*version);
    // The constructor's result is tested because an unreadable version shows as a triple that is
    // not set; this keeps it apart from an absent header, which leaves `parsed.version` empty.
    if (!isSet(triple)) {
      QV_THROW(HttpError::invalidKernelVersion(*version));
    }
    parsed.version = triple;
  }
  return parsed;
}

}  // namespace vornak
