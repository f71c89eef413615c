#pragma once

#include <cstddef>
#include <forward_list>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

#include "device/discovery/discovery_message.hpp"

namespace vornak {

// One received datagram: its source address and its bytes.
class DiscoveryReply {
public:
  DiscoveryReply(std::string address, std::string jsonPayload)
      : address_(std::move(address)), jsonPayload_(std::move(jsonPayload)) {}
  const std::string& address() const { return address_; }
  const std::string& jsonPayload() const { return jsonPayload_; }

private:
  std::string address_;
  std::string jsonPayload_;
};

// One UDP socket of a discovery pass, bound to one local address: sends the request to one
// port and collects the answers that come back to it. Lives in a shared pointer; every pending
// receive holds one more reference, so the pass knows when all handlers are gone.
class MulticastDiscoveryInterface
    : public std::enable_shared_from_this<MulticastDiscoveryInterface> {
public:
  static constexpr const char* multicastGroup = "239.253.1.1";
  static constexpr const char* loopbackTarget = "127.0.0.1";
  // Room for the largest UDP datagram, so that a full answer is never cut.
  static constexpr std::size_t receiveBufferSize = 65536;

  // `request` must outlive the interface.
  MulticastDiscoveryInterface(boost::asio::io_context& io, const boost::asio::ip::address& local,
                              unsigned long hops, const DiscoveryRequest& request);
  MulticastDiscoveryInterface(const MulticastDiscoveryInterface&) = delete;
  MulticastDiscoveryInterface& operator=(const MulticastDiscoveryInterface&) = delete;
  virtual ~MulticastDiscoveryInterface() = default;

  // Opens, binds and starts receiving; logs and closes the socket on failure, never throws.
  void connect();
  bool isConnected() const { return socket_.is_open(); }
  // Sends the request to the target address at `port`. A failed send is not an error: the
  // interface then receives nothing.
  void startDiscovery(unsigned short port);
  // The same with the request already serialised, so that a pass serialises it once for all
  // its interfaces.
  void startDiscovery(unsigned short port, const std::string& requestText);
  void handleReceive(const boost::system::error_code& error, std::size_t bytes);
  // Cancels the pending receive; throws the socket library's system error on failure.
  void close();
  // Turns the replies received so far into the found devices and servers.
  void stopDiscovery();
  bool isLoopback() const;

  const std::list<DiscoveredDevice>& devicesFound() const { return devicesFound_; }
  const std::list<DiscoveredServer>& serversFound() const { return serversFound_; }

private:
  void startReceive();
  void takeAnswer(const DiscoveryReply& reply);

  boost::asio::ip::udp::socket socket_;
  boost::asio::ip::udp::endpoint localEndpoint_;
  boost::asio::ip::udp::endpoint senderEndpoint_;
  boost::asio::ip::address targetAddress_;
  std::vector<char> receiveBuffer_;
  std::forward_list<DiscoveryReply> replies_;  // newest first
  const DiscoveryRequest& request_;
  std::list<DiscoveredDevice> devicesFound_;
  std::list<DiscoveredServer> serversFound_;
  unsigned long hops_;
};

}  // namespace vornak
