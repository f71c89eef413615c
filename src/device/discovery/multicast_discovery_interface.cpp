/*
 * Runs one UDP socket through a discovery pass and turns what comes back into lists of devices and
 * servers. connect() opens and binds the socket and arms the first receive, startDiscovery() sends
 * the request, and handleReceive() passes each acceptable datagram to takeAnswer(), which parses
 * it and files its contents. The receive handler arms the next receive itself, so the chain runs
 * until an error, such as the cancellation by close(), ends it. Handlers run only while the I/O
 * context is polled. The object must already be owned by a shared pointer when connect() is
 * called, because the handler takes its reference through shared_from_this().
 */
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

// The first octet decides for IPv4, so the whole 127 block counts as loopback, not just the
// address in loopbackTarget.
bool isLoopbackAddress(const boost::asio::ip::address& address) {
  if (address.is_v4()) {
    return address.to_v4().to_bytes()[0] == 127;
  }
  return address.to_v6().is_loopback();
}

// Chooses the address under which an answer's contents are recorded: the origin the server names
// if it is a plain host name, otherwise the datagram's source. A bad origin costs only the origin;
// the answer itself is still used.
std::string answerAddress(const DiscoveryHeader& header, const std::string& source) {
  const std::string& origin = header.origin();
  if (origin.empty()) {
    return source;
  }
  if (!isPlainHostName(origin)) {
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
// Without the flag the reported count never exceeds the buffer, so the size check in
// handleReceive() cannot fire.
constexpr int receiveFlags = 0;
#endif

}  // namespace

// Touches no network yet; the socket stays closed until connect(). Port 0 lets the system pick a
// free port at bind time, and answers come back to that port.
MulticastDiscoveryInterface::MulticastDiscoveryInterface(boost::asio::io_context& io,
                                                         const boost::asio::ip::address& local,
                                                         unsigned long hops,
                                                         const DiscoveryRequest& request,
                                                         std::shared_ptr<DiscoveryBudget> budget)
    : socket_(io),
      localEndpoint_(local, 0),
      targetAddress_(boost::asio::ip::make_address(isLoopbackAddress(local) ? loopbackTarget
                                                                            : multicastGroup)),
      receiveBuffer_(receiveBufferSize),
      budget_(budget ? std::move(budget) : std::make_shared<DiscoveryBudget>()),
      request_(request),
      hops_(hops) {}

void MulticastDiscoveryInterface::connect() {
  try {
    socket_.open(localEndpoint_.protocol());
    // One hop is already the system's default for multicast, so 0 and 1 leave the option alone.
    // Boost.Asio throws std::out_of_range for more than 255, which ends in the second handler
    // below.
    if (hops_ > 1) {
      socket_.set_option(boost::asio::ip::multicast::hops(static_cast<int>(hops_)));
    }
    // Has to come before bind() to have an effect on it.
    socket_.set_option(boost::asio::socket_base::reuse_address(true));
    socket_.bind(localEndpoint_);
    startReceive();
  } catch (const boost::system::system_error& e) {
    logging::error() << "Failed to bind socket for discovery on interface " << localEndpoint_
                     << ": " << e.what();
    boost::system::error_code ignored;
    // The overload with an error code does not throw, which keeps connect() free of exceptions.
    // The closed socket is how a caller learns of the failure, through isConnected().
    socket_.close(ignored);
  } catch (...) {
    logging::error() << "Failed to bind socket for discovery: "
                     << boost::current_exception_diagnostic_information();
    boost::system::error_code ignored;
    socket_.close(ignored);
  }
}

void MulticastDiscoveryInterface::startReceive() {
  // The buffer and senderEndpoint_ are members that the pending operation writes to, so the
  // captured pointer must keep the object alive until the handler has run. Both are shared by
  // successive receives, hence only one may be pending at a time.
  socket_.async_receive_from(
      boost::asio::buffer(receiveBuffer_), senderEndpoint_, receiveFlags,
      [self = shared_from_this()](const boost::system::error_code& error, std::size_t bytes) {
        self->handleReceive(error, bytes);
      });
}

void MulticastDiscoveryInterface::startDiscovery(unsigned short port) { startDiscovery(port, request_.toJson()); }

void MulticastDiscoveryInterface::startDiscovery(unsigned short port, const std::string& requestText) {
  // A further call on the same object drops the answers gathered so far, also when it goes to
  // another port.
  devicesFound_.clear();
  serversFound_.clear();
  boost::system::error_code ignored;
  socket_.send_to(boost::asio::buffer(requestText), {targetAddress_, port}, 0, ignored);
}

void MulticastDiscoveryInterface::handleReceive(const boost::system::error_code& error,
                                                std::size_t bytes) {
  // Returning without a new receive ends the chain and lets go of the handler's reference.
  if (error) {
    return;  // also the cancellation by close()
  }
  const std::string source = senderEndpoint_.address().to_string();
  // Must come before `bytes` is used as a length: with MSG_TRUNC it can exceed what the buffer
  // holds, and a view of that length would run past its end. An empty datagram passes through all
  // branches and only arms the next receive.
  if (bytes > receiveBuffer_.size()) {
    logging::warning() << "Dropping a discovery datagram of " << bytes << " bytes from " << source
                       << ": larger than the receive buffer";
  } else if (bytes > 0 && receiveBuffer_[0] != '{') {
    logging::debug() << "Dropping a discovery datagram from " << source << " that is not JSON";
  } else if (bytes > 0 && budget_->take(bytes)) {
    // Malformed JSON makes the parser throw. Caught here, it costs one datagram; otherwise it
    // would escape into the polling caller and skip startReceive().
    try {
      takeAnswer(source, std::string_view(receiveBuffer_.data(), bytes));
    } catch (const std::exception& e) {
      logging::error() << "Error parsing discovery JSON: " << e.what();
    }
  }
  // Only after parsing, since the text view points into the buffer that the next receive
  // overwrites.
  startReceive();
}

// The cancelled handler still has to be polled once before its reference to this object goes away.
void MulticastDiscoveryInterface::close() { socket_.close(); }

void MulticastDiscoveryInterface::stopDiscovery() {}

void MulticastDiscoveryInterface::takeAnswer(const std::string& source, std::string_view text) {
  const boost::json::value json = boost::json::parse(fixJsonFormat(std::string(text)));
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
  // Only answers that repeat this request's id are taken; others are dropped silently.
  if (header.id() != request_.header().id()) {
    return;
  }
  const std::string address = answerAddress(header, source);
  // The version is only logged and the answer is used either way; version 3 passes without a
  // message.
  if (header.version() <= 2) {
    logging::debug() << "Discovery answer sent by an outdated server";
  } else if (header.version() >= 4) {
    logging::debug() << "Discovery answer sent by a newer server. Please upgrade client.";
  }
  if (hasDevices(request_.type())) {
    // Answers arrive oldest first; the lists keep the newest answer first, each in its order.
    auto at = devicesFound_.begin();
    // `at` stays on the former first element, as list insertion does not invalidate it. With c
    // already listed, an answer holding a and b gives a, b, c.
    for (auto device : answer.devices()) {
      device.setAddress(address);
      devicesFound_.insert(at, std::move(device));
    }
  }
  if (hasServers(request_.type())) {
    auto at = serversFound_.begin();
    for (auto server : answer.servers()) {
      server.setAddresses({address});
      // A device's own address is used to reach it, so it must be as plain as an origin.
      std::vector<DiscoveredDevice> devices = server.devices();
      for (auto& device : devices) {
        // An empty address is left empty. One that fails the check is replaced by the answer's
        // address, so the device stays in the list.
        if (!device.address().empty() && !isPlainHostName(device.address())) {
          logging::warning() << "Ignoring the invalid address of device " << device.serial()
                             << " in a discovery answer from " << source;
          device.setAddress(address);
        }
      }
      server.setDevices(std::move(devices));
      serversFound_.insert(at, std::move(server));
    }
  }
}

bool MulticastDiscoveryInterface::isLoopback() const {
  return isLoopbackAddress(localEndpoint_.address());
}

}  // namespace vornak
