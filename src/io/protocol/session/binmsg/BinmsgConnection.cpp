#include "io/protocol/session/binmsg/BinmsgConnection.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <sstream>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/regex.hpp>

#include "foundation/Exception.hpp"
#include "foundation/api_error.hpp"
#include "foundation/never_destroyed.hpp"
#include "io/protocol/session/binmsg/error_payload.hpp"
#include "io/protocol/session/binmsg/scope_frames_tracker.hpp"
#include "io/protocol/session/client/peer_protocol.hpp"
#include "io/session/IoSessionRaw.hpp"
#include "logging/log_record.hpp"
#include "logging/exception_logging.hpp"
#include "threading/stop_check.hpp"
#include "utils/text/peer_text.hpp"

namespace vornak {

namespace {


const VersionTriple minDataServerVersion{0, 0, 27000};
const VersionTriple minKt5ServerVersion{0, 0, 34346};
const VersionTriple minVersionWithTrustedSyncSetReplies{22, 2, 0};
const VersionTriple minVersionWithTransactionSupport{0, 0, 63300};
const VersionTriple minVersionWithTransactionTimeout{22, 4, 0};

// A greeting longer than this is not a data server's.
constexpr std::size_t maxGreetingLength = 4096;

const std::string& protoSwitchBinRev() {
  static const auto& text =
      neverDestroyed<std::string>("proto bin r" + std::to_string(asBinary(getKestroVersionTriple())) + "\n");
  return text;
}

const std::string& protoSwitchBinV4Rev() {
  static const auto& text =
      neverDestroyed<std::string>("proto bin v4 r" + std::to_string(asBinary(getKestroVersionTriple())) + "\n");
  return text;
}

const boost::regex& helloStrKt5RegEx() {
  static const auto& pattern =
      neverDestroyed<boost::regex>(R"(zeVevido V([0-9]+)\.([0-9]+) revision ([0-9]+).*)", boost::regex::perl);
  return pattern;
}

const boost::regex& helloStrRegEx() {
  static const auto& pattern =
      neverDestroyed<boost::regex>(R"(qvDataServer V([0-9]+)\.([0-9]+) revision ([0-9]+).*)", boost::regex::perl);
  return pattern;
}

// The greeting of a server that speaks Cap'n Proto is a JSON object on its first line.
bool isOtherProtocolsGreeting(const std::string& line) {
  const auto start = line.find_first_not_of(" \t\r");
  return start != std::string::npos && line[start] == '{';
}

// Whether the first bytes of a peer may still become a greeting, of this protocol or of the
// other: bytes that cannot tell that something else answered, and nothing more will come that
// is worth waiting for.
bool mayBeginGreeting(std::string_view bytes) {
  const auto start = bytes.find_first_not_of(" \t\r\v\f");
  if (start == std::string_view::npos) {
    return true;
  }
  const std::string_view rest = bytes.substr(start);
  if (rest.front() == '{') {
    return true;
  }
  for (const std::string_view name : {std::string_view("qvDataServer"), std::string_view("zeVevido")}) {
    const std::size_t n = std::min(rest.size(), name.size());
    if (rest.substr(0, n) == name.substr(0, n)) {
      return true;
    }
  }
  return false;
}

// A line that begins as the greetings of this protocol do, whatever follows.
bool beginsAsOwnGreeting(const std::string& line) {
  const std::string start = boost::algorithm::trim_left_copy(line);
  return boost::algorithm::starts_with(start, "qvDataServer") || boost::algorithm::starts_with(start, "zeVevido");
}

// A peer's line for a message: at most 80 bytes, anything that could steer a terminal or a log
// viewer written as \xNN.
std::string quotedForMessage(const std::string& line) {
  constexpr std::size_t shown = 80;
  const std::string trimmed = boost::algorithm::trim_copy(line);
  return "'" + printablePrefix(trimmed, shown) + (trimmed.size() > shown ? "'..." : "'");
}

void verifySupportedApiLevel(QVAPIVersion_enum level) {
  auto value = static_cast<uint32_t>(level);
  if (value > 6 || ((0x73U >> value) & 1U) == 0) {
    QV_THROW(ApiLevelException());
  }
}

}  // namespace

BinmsgConnection::BinmsgConnection() : BinmsgConnection(BinmsgTimeouts{}) {}

BinmsgConnection::BinmsgConnection(const BinmsgTimeouts& timeouts)
    : timeouts_(timeouts),
      timeTracker_(std::make_shared<utils::TimeTracker>()),
      pollTimer_(*timeTracker_, timeouts.unpolledData),
      fetchTimer_(*timeTracker_, timeouts.fetchInterval, 50) {}

BinmsgConnection::~BinmsgConnection() {
  // The counts since the last line of each kind, so that the lines add up to every drop.
  detail::doTryAndCatch([this] { reportBoundDrops(true); }, "BinmsgConnection dtor");
  detail::doTryAndCatch([this] { closeSession(); }, "BinmsgConnection dtor");
}

std::unique_ptr<ClientConnection> BinmsgConnection::doClone() const {
  return std::make_unique<BinmsgConnection>(timeouts_);
}

void BinmsgConnection::connect(const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel) {
  verifySupportedApiLevel(apiLevel);
  apiLevel_ = apiLevel;

  boost::asio::io_context context;
  boost::asio::ip::tcp::resolver resolver{context};
  const std::string name = host.empty() ? "localhost" : host;
  boost::system::error_code unresolved;
  auto results = resolver.resolve(boost::asio::ip::tcp::v4(), name, std::to_string(port == 0 ? 8005 : port),
                                  boost::asio::ip::resolver_base::all_matching, unresolved);
  if (unresolved || results.empty()) {
    // Not a client failure: no other protocol reaches a host that has no address either.
    QV_THROW(Exception("The host '" + name + "' could not be resolved to an address (" +
                           (unresolved ? unresolved.message() : "no IPv4 address") + ").",
                       QV_ERROR_HOSTNAME));
  }
  peer_ = name + ":" + std::to_string(port == 0 ? 8005 : port);
  std::unique_ptr<ClientSocket> socket;
  try {
    socket = std::make_unique<IoSessionRaw>(results.begin()->endpoint(), timeouts_.transfer);
  } catch (const QVSocketException&) {
    QV_THROW(ApiConnectionException());
  }
  replaceSocket(std::move(socket));
  doConnect(std::nullopt);
}

void BinmsgConnection::accept(kj::AutoCloseFd fd, QVAPIVersion_enum apiLevel, VersionTriple serverVersion) {
  verifySupportedApiLevel(apiLevel);
  apiLevel_ = apiLevel;
  auto handle = std::make_shared<ethernet::HandleTcp>(fd.release());
  replaceSocket(std::make_unique<IoSessionRaw>(std::move(handle), 0, timeouts_.transfer));
  doConnect(ServerInfo{false, serverVersion});
}

void BinmsgConnection::replaceSocket(std::unique_ptr<ClientSocket> socket) {
  // Blocks of the previous session point into its receive buffers, which go with it.
  scopeTrackers_.clear();
  forgetQueue();
  unawaitedError_.reset();
  dropped_.clear();
  forgetServerCapabilities();
  socket_ = std::move(socket);
}

void BinmsgConnection::doConnect(const std::optional<ServerInfo>& given) {
  // Whoever handed over a greeting has heard this protocol; so has a recognised greeting.
  bool greeted = given.has_value();
  try {
    const ServerInfo info = given ? *given : readServerHelloMsg();
    greeted = true;
    const std::string reply = checkServerInfo(info, apiLevel_);
    socket_->write(reinterpret_cast<const uint8_t*>(reply.data()), reply.size());
    socket_->flush();
    kt5Server_ = info.kt5;

    checkBinaryHelloMsg(*pollAndWaitForMsgRef(0, timeouts_.reply));
    pollTimer_.restart();

    if (kt5Server_) {
      trustSyncSetReplies_ = true;
    } else if (info.version >= minVersionWithTrustedSyncSetReplies) {
      trustSyncSetReplies_ = true;
    } else {
      trustSyncSetReplies_ = false;
      logging::warning() << "Data Server does not return acknowledged values for syncSet.";
    }
    checkForTransactionSupport(info.version);
  } catch (boost::exception& e) {
    abandonSession();
    if (greeted) {
      e << PeerProtocolKnown(true);
    }
    throw;
  } catch (...) {
    abandonSession();
    throw;
  }
}

void BinmsgConnection::abandonSession() noexcept {
  // A half-open session must not look usable, whatever went wrong.
  closeSession();
  forgetQueue();
}

BinmsgConnection::ServerInfo BinmsgConnection::readServerHelloMsg() {
  ClientSocket::TextLine first;
  try {
    first = socket_->readLineSync(maxGreetingLength, timeouts_.greeting, mayBeginGreeting);
  } catch (const threading::WaitStopped&) {
    // The caller's stop, not a peer that failed to greet: no other protocol is to be tried.
    throw;
  } catch (const QVIOTimeoutException& e) {
    // Silence says nothing about the protocol: a server behind a slow link may still answer
    // the next attempt.
    QV_THROW(ApiConnectionException(std::string("No valid greeting from the data server: ") + e.what()));
  } catch (const QVIOException&) {
    // Every greeting, of either protocol, ends its first line long before this.
    QV_THROW(ApiConnectionException("Something other than a data server answered on " + peer_ + ": it sent " +
                                    std::to_string(maxGreetingLength) +
                                    " bytes without a line end. Check the host and the port.")
             << PeerProtocolKnown(true));
  } catch (const std::exception& e) {
    QV_THROW(ApiConnectionException(std::string("No valid greeting from the data server: ") + e.what()));
  }
  if (!first.ended) {
    // A binary record, or text that no greeting begins with: nothing that follows can make it one.
    QV_THROW(ApiConnectionException("Something other than a data server answered on " + peer_ + ": it sent " +
                                    quotedForMessage(first.text) +
                                    ", which begins no greeting. Check the host and the port.")
             << PeerProtocolKnown(true));
  }
  const std::string& line = first.text;
  ServerInfo info;
  boost::smatch match;
  if (boost::regex_match(line, match, helloStrKt5RegEx())) {
    info.kt5 = true;
  } else if (!boost::regex_match(line, match, helloStrRegEx())) {
    logging::debug() << "Data Server hello string is not recognized: '" << boost::algorithm::trim_copy(line) << "'";
    if (isOtherProtocolsGreeting(line)) {
      QV_THROW(ApiConnectionException());
    }
    if (beginsAsOwnGreeting(line)) {
      QV_THROW(ApiConnectionException("The data server on " + peer_ + " sent a greeting that is not understood: " +
                                      quotedForMessage(line) + ".")
               << PeerProtocolKnown(true));
    }
    QV_THROW(ApiConnectionException("Something other than a data server answered on " + peer_ +
                                    ": its first line is " + quotedForMessage(line) +
                                    ". Check the host and the port.")
             << PeerProtocolKnown(true));
  }
  try {
    auto revision = std::stoull(match[3].str());
    info.version = VersionTriple::fromDecimal(static_cast<uint32_t>(revision));
  } catch (const std::exception&) {
    info.version = VersionTriple{};
  }
  return info;
}

std::string BinmsgConnection::checkServerInfo(const ServerInfo& info, QVAPIVersion_enum apiLevel) const {
  std::string reply;
  VersionTriple minimum;
  if (info.kt5) {
    if (apiLevel == QV_API_LEVEL0) {
      reply = "proto bin 0\n";
    } else if (apiLevel == QV_API_LEVEL1) {
      reply = "proto bin\n";
    } else {
      QV_THROW(ApiLevelException());
    }
    minimum = minKt5ServerVersion;
  } else {
    reply = apiLevel == QV_API_LEVEL0 || apiLevel == QV_API_LEVEL1 ? protoSwitchBinRev() : protoSwitchBinV4Rev();
    minimum = minDataServerVersion;
  }
  if (info.version < minimum) {
    std::ostringstream text;
    text << "Data Server v" << info.version << " is below minimum v" << minimum << " required by API "
         << getKestroVersionTriple();
    logging::error() << text.str();
    QV_THROW(ApiConnectionException(text.str()));
  }
  return reply;
}

void BinmsgConnection::checkBinaryHelloMsg(const SessionRawSequence& answer) const {
  if (answer.type() == MessageType::helloAccepted) {
    return;
  }
  if (answer.type() != MessageType::error) {
    QV_THROW(ApiConnectionException("The data server answered the switch to the binary protocol with a block of "
                                    "message type " +
                                    std::to_string(static_cast<unsigned>(answer.type())) +
                                    ", neither acceptance nor refusal."));
  }
  reportCommandError(answer);
}

void BinmsgConnection::checkForTransactionSupport(const VersionTriple& version) {
  if (kt5Server_) {
    return;
  }
  if (version < minVersionWithTransactionSupport) {
    logging::warning() << "Data Server without support of transactions and high-level get.";
    return;
  }
  transactionSupport_ = true;
  newGetSupport_ = true;
  transactionTimeoutSupport_ = version >= minVersionWithTransactionTimeout;
}

void BinmsgConnection::closeSession() noexcept {
  // The lent records go with the receive buffers.
  lent_.clear();
  lentBlocks_.clear();
  socket_.reset();
  apiLevel_ = QV_API_LEVEL1;
  scopeTrackers_.clear();
  forgetServerCapabilities();
}

void BinmsgConnection::forgetServerCapabilities() noexcept {
  // What one server could do says nothing about the next: the hello exchange only ever turns
  // them on, and an old or KT5 server leaves them off.
  kt5Server_ = false;
  transactionSupport_ = false;
  transactionTimeoutSupport_ = false;
  newGetSupport_ = false;
  trustSyncSetReplies_ = false;
}

void BinmsgConnection::disconnect() {
  reportBoundDrops(true);
  closeSession();
  forgetQueue();
}

}  // namespace vornak
