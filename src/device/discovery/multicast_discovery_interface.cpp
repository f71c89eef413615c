#include "device/discovery/multicast_discovery_interface.hpp"

#include <sys/socket.h>

#include <algorithm>

#include <boost/asio/ip/multicast.hpp>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/json/parse.hpp>
#include <boost/regex.hpp>

#include "device/discovery/discovery_json.hpp"
#include "logging/log_record.hpp"

namespace vornak {
namespace {

bool isLoopbackAddress(const boost::asio::ip::address& address) {
  if (address.is_v4()) {
    return address.to_v4().to_bytes()[0] == 127;
  }
  return address.to_v6().is_loopback();
}

// The origin of an answer replaces the sender's address, so it must be a plain address or host
// name: no port, blanks or control characters that could steer a later connection.
bool isPlainHost(const std::string& origin) {
  boost::system::error_code error;
  boost::asio::ip::make_address(origin, error);
  if (!error) {
    return true;
  }
  static const boost::regex hostName{R"([A-Za-z0-9_]([A-Za-z0-9_.\-]{0,252}))"};
  return boost::regex_match(origin, hostName);
}

std::string answerAddress(const DiscoveryHeader& header, const std::string& source) {
  const std::string& origin = header.origin();
  if (origin.empty()) {
    return source;
  }
  if (!isPlainHost(origin)) {
    logging::warning() << "Ignoring the invalid origin of a discovery answer from " << source;
    return source;
  }
  if (origin != source) {
    logging::debug() << "Discovery answer from " << source << " names its origin " << origin;
  }
  return origin;
}

#ifdef MSG_TRUNC
// Makes a receive report the datagram's full length, so that a cut datagram can be told apart.
constexpr int receiveFlags = MSG_TRUNC;
#else
constexpr int receiveFlags = 0;
#endif

}  // namespace

MulticastDiscoveryInterface::MulticastDiscoveryInterface(boost::asio::io_context& io,
                                                         const boost::asio::ip::address& local,
                                                         unsigned long hops,
                                                         const DiscoveryRequest& request)
    : socket_(io),
      localEndpoint_(local, 0),
      targetAddress_(boost::asio::ip::make_address(isLoopbackAddress(local) ? loopbackTarget
                                                                            : multicastGroup)),
      receiveBuffer_(receiveBufferSize),
      request_(request),
      hops_(hops) {}

void MulticastDiscoveryInterface::connect() {
  try {
    socket_.open(localEndpoint_.protocol());
    if (hops_ > 1) {
      socket_.set_option(boost::asio::ip::multicast::hops(static_cast<int>(hops_)));
    }
    socket_.set_option(boost::asio::socket_base::reuse_address(true));
    socket_.bind(localEndpoint_);
    startReceive();
  } catch (const boost::system::system_error& e) {
    logging::error() << "Failed to bind socket for discovery on interface " << localEndpoint_
                     << ": " << e.what();
    boost::system::error_code ignored;
    socket_.close(ignored);
  } catch (...) {
    logging::error() << "Failed to bind socket for discovery: "
                     << boost::current_exception_diagnostic_information();
    boost::system::error_code ignored;
    socket_.close(ignored);
  }
}

void MulticastDiscoveryInterface::startReceive() {
  socket_.async_receive_from(
      boost::asio::buffer(receiveBuffer_), senderEndpoint_, receiveFlags,
      [self = shared_from_this()](const boost::system::error_code& error, std::size_t bytes) {
        self->handleReceive(error, bytes);
      });
}

void MulticastDiscoveryInterface::startDiscovery(unsigned short port) { startDiscovery(port, request_.toJson()); }

void MulticastDiscoveryInterface::startDiscovery(unsigned short port, const std::string& requestText) {
  replies_.clear();
  boost::system::error_code ignored;
  socket_.send_to(boost::asio::buffer(requestText), {targetAddress_, port}, 0, ignored);
}

void MulticastDiscoveryInterface::handleReceive(const boost::system::error_code& error,
                                                std::size_t bytes) {
  if (error) {
    return;  // also the cancellation by close()
  }
  const std::string source = senderEndpoint_.address().to_string();
  if (bytes > receiveBuffer_.size()) {
    logging::warning() << "Dropping a discovery datagram of " << bytes << " bytes from " << source
                       << ": larger than the receive buffer";
  } else if (bytes > 0 && receiveBuffer_[0] != '{') {
    logging::debug() << "Dropping a discovery datagram from " << source << " that is not JSON";
  } else if (bytes > 0) {
    replies_.emplace_front(source, std::string(receiveBuffer_.data(), bytes));
  }
  startReceive();
}

void MulticastDiscoveryInterface::close() { socket_.close(); }

void MulticastDiscoveryInterface::stopDiscovery() {
  devicesFound_.clear();
  serversFound_.clear();
  for (const auto& reply : replies_) {
    try {
      takeAnswer(reply);
    } catch (const std::exception& e) {
      logging::error() << "Error parsing discovery JSON: " << e.what();
    }
  }
  replies_.clear();
}

void MulticastDiscoveryInterface::takeAnswer(const DiscoveryReply& reply) {
  const boost::json::value json = boost::json::parse(fixJsonFormat(reply.jsonPayload()));
  const auto* object = json.if_object();
  if (!object) {
    logging::error() << "Error parsing discovery JSON: not an object";
    return;
  }
  DiscoveryHeader read(*object);
  if (read.messageType() != DiscoveryMessageType::answer) {
    return;
  }
  const DiscoveryAnswer answer(std::move(read), *object);
  const DiscoveryHeader& header = answer.header();
  if (header.id() != request_.header().id()) {
    return;
  }
  const std::string address = answerAddress(header, reply.address());
  if (header.version() <= 2) {
    logging::debug() << "Discovery answer sent by an outdated server";
  } else if (header.version() >= 4) {
    logging::debug() << "Discovery answer sent by a newer server. Please upgrade client.";
  }
  if (hasDevices(request_.type())) {
    for (auto device : answer.devices()) {
      device.setAddress(address);
      devicesFound_.push_back(std::move(device));
    }
  }
  if (hasServers(request_.type())) {
    for (auto server : answer.servers()) {
      server.setAddresses({address});
      serversFound_.push_back(std::move(server));
    }
  }
}

bool MulticastDiscoveryInterface::isLoopback() const {
  return isLoopbackAddress(localEndpoint_.address());
}

}  // namespace vornak
