#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

namespace vornak::ethernet {

// The outcome of one transfer of a read or write buffer.
class EventHandle {
public:
  void startTransfer() noexcept;
  void handleTransfer(const boost::system::error_code& error, uint64_t bytes) noexcept;
  void handleTimeout() noexcept;

  bool transferFinished() const noexcept { return finished_; }
  uint64_t transferSize() const noexcept { return transferred_; }
  const boost::system::error_code& transferError() const noexcept { return error_; }
  bool isTimeoutOver() const noexcept { return timeoutOver_; }

private:
  bool finished_ = true;
  uint64_t transferred_ = 0;
  boost::system::error_code error_;
  bool timeoutOver_ = false;
};

// One TCP socket with an event loop and a deadline timer of its own. Every completion runs
// inside `updateEvent` or `runOne`, called by the one thread that owns the session.
class HandleTcp {
public:
  HandleTcp();
  // Takes over an already connected IPv4 socket and turns TCP_NODELAY on.
  explicit HandleTcp(int connectedDescriptor);
  ~HandleTcp();
  HandleTcp(const HandleTcp&) = delete;
  HandleTcp& operator=(const HandleTcp&) = delete;

  // Opens the socket with TCP_NODELAY and SO_REUSEADDR and connects, blocking. Failures are
  // `QVSocketException`s.
  void connect(const boost::asio::ip::tcp::endpoint& endpoint);

  boost::asio::ip::tcp::socket& socket() noexcept { return socket_; }
  boost::asio::steady_timer& deadline() noexcept { return deadline_; }
  boost::asio::io_context& context() noexcept { return context_; }

  // Runs at most one ready handler without blocking.
  void updateEvent();
  // Runs one handler, blocking until one is ready.
  void runOne();
  // Runs one handler, blocking until one is ready (a transfer in flight completed or a timer
  // expired) or `until` has come, whichever is first; true when a handler ran. With nothing in
  // flight there is nothing to wake up for: it sleeps until `until` and returns false.
  bool runOneUntil(std::chrono::steady_clock::time_point until);
  // Whether the peer has ended the connection (or it failed) as far as the socket already
  // tells, without waiting and without reading: also while received bytes are still unread.
  bool peerHasClosed() const noexcept;
  // Cancels the deadline and shuts the socket down; never throws.
  boost::system::error_code close() noexcept;

private:
  boost::asio::io_context context_;
  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer deadline_;
};

}  // namespace vornak::ethernet
