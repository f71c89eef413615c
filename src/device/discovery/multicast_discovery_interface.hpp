#pragma once

#include <cstddef>
#include <forward_list>
#include <list>
#include <memory>
#include <string>
#include <string_view>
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

// What one discovery pass takes in at most: every datagram counts, answer or not, so that a
// flood cannot make a pass keep gigabytes or parse for seconds after its time-out. Shared by
// the interfaces of a pass, which all run on the pass's thread.
struct DiscoveryBudget {
  static constexpr std::size_t defaultMaxDatagrams = 1024;
  static constexpr std::size_t defaultMaxBytes = std::size_t{8} << 20;

  std::size_t datagramsLeft = defaultMaxDatagrams;
  std::size_t bytesLeft = defaultMaxBytes;
  std::size_t droppedDatagrams = 0;
  std::size_t droppedBytes = 0;

  // Takes `bytes` out of the budget, or counts them as dropped when they do not fit.
  bool take(std::size_t bytes) {
    if (datagramsLeft == 0 || bytes > bytesLeft) {
      ++droppedDatagrams;
      droppedBytes += bytes;
      return false;
    }
    --datagramsLeft;
    bytesLeft -= bytes;
    return true;
  }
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

  // `request` must outlive the interface. Without a budget the interface keeps one of its own.
  MulticastDiscoveryInterface(boost::asio::io_context& io, const boost::asio::ip::address& local,
                              unsigned long hops, const DiscoveryRequest& request,
                              std::shared_ptr<DiscoveryBudget> budget = {});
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
  // Answers are taken as they arrive; kept for the pass, which calls this at its end.
  void stopDiscovery();
  bool isLoopback() const;

  const std::list<DiscoveredDevice>& devicesFound() const { return devicesFound_; }
  const std::list<DiscoveredServer>& serversFound() const { return serversFound_; }

private:
  void startReceive();
  void takeAnswer(const std::string& source, std::string_view text);

  boost::asio::ip::udp::socket socket_;
  boost::asio::ip::udp::endpoint localEndpoint_;
  boost::asio::ip::udp::endpoint senderEndpoint_;
  boost::asio::ip::address targetAddress_;
  std::vector<char> receiveBuffer_;
  std::shared_ptr<DiscoveryBudget> budget_;
  const DiscoveryRequest& request_;
  std::list<DiscoveredDevice> devicesFound_;  // newest answer first
  std::list<DiscoveredServer> serversFound_;  // newest answer first
  unsigned long hops_;
};

}  // namespace vornak
