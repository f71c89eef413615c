#include "io/session/handle_tcp.hpp"

#include <thread>

#include <poll.h>

#include <boost/system/system_error.hpp>

#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "logging/exception_logging.hpp"
#include "threading/stop_check.hpp"

namespace vornak::ethernet {

void EventHandle::startTransfer() noexcept {
  finished_ = false;
  transferred_ = 0;
  error_.clear();
  timeoutOver_ = false;
}

void EventHandle::handleTransfer(const boost::system::error_code& error, uint64_t bytes) noexcept {
  finished_ = true;
  error_ = error;
  transferred_ = bytes;
}

void EventHandle::handleTimeout() noexcept {
  timeoutOver_ = true;
  if (!finished_) {
    logging::warning() << "Timeout is over but transfer is not marked as finished!";
  }
}

HandleTcp::HandleTcp() : socket_(context_), deadline_(context_) {}

HandleTcp::HandleTcp(int connectedDescriptor) : HandleTcp() {
  socket_.assign(boost::asio::ip::tcp::v4(), connectedDescriptor);
  // Whoever connected it may have left Nagle's algorithm on, which holds a small request back
  // until the previous one is acknowledged. A descriptor that is no TCP socket keeps its options.
  boost::system::error_code ignored;
  socket_.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
}

HandleTcp::~HandleTcp() {
  vornak::detail::doTryAndCatch([this] { close(); }, "HandleSocket dtor");
}

void HandleTcp::connect(const boost::asio::ip::tcp::endpoint& endpoint) {
  socket_.open(endpoint.protocol());
  socket_.set_option(boost::asio::ip::tcp::no_delay(true));
  socket_.set_option(boost::asio::socket_base::reuse_address(true));
  boost::system::error_code error;
  if (!threading::hasStopCheck()) {
    socket_.connect(endpoint, error);
  } else {
    // The system may try an unreachable address for a long time: the caller may stop sooner.
    bool done = false;
    socket_.async_connect(endpoint, [&](const boost::system::error_code& result) {
      error = result;
      done = true;
    });
    std::exception_ptr stopped;
    while (!done) {
      runOneUntil(std::chrono::steady_clock::now() + threading::stopCheckInterval);
      if (!done && !stopped) {
        try {
          threading::checkStop();
        } catch (const threading::WaitStopped&) {
          stopped = std::current_exception();
          socket_.cancel();
        }
      }
    }
    if (stopped) {
      boost::system::error_code ignored;
      socket_.close(ignored);
      std::rethrow_exception(stopped);
    }
  }
  if (error) {
    QV_THROW(QVSocketException(error.message()));
  }
}

void HandleTcp::updateEvent() {
  context_.restart();
  context_.poll_one();
}

void HandleTcp::runOne() {
  context_.restart();
  context_.run_one();
}

bool HandleTcp::runOneUntil(std::chrono::steady_clock::time_point until) {
  context_.restart();
  if (context_.run_one_until(until) > 0) {
    return true;
  }
  // The loop returns at once when it has no work at all; the caller still expects the wait.
  std::this_thread::sleep_until(until);
  return false;
}

bool HandleTcp::peerHasClosed() const noexcept {
  // A restarted server's end of the stream sits on the socket until a read meets it; POLLRDHUP
  // reports it at once, ahead of any bytes that came before it.
  // native_handle() only reads the descriptor, but asio declares it non-const.
  auto& socket = const_cast<boost::asio::ip::tcp::socket&>(socket_);
  if (!socket.is_open()) {
    return true;
  }
  pollfd watched{socket.native_handle(), POLLRDHUP, 0};
  return ::poll(&watched, 1, 0) == 1 && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

boost::system::error_code HandleTcp::close() noexcept {
  boost::system::error_code error;
  deadline_.cancel();
  if (socket_.is_open()) {
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, error);
    socket_.close(error);
  }
  return error;
}

}  // namespace vornak::ethernet
