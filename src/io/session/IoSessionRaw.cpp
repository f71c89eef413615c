#include "io/session/IoSessionRaw.hpp"

#include <algorithm>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/system/system_error.hpp>

#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "logging/exception_logging.hpp"
#include "threading/stop_check.hpp"

namespace vornak {
namespace {

// The end of a read of one text line: its line feed, or the moment the caller's check refuses
// the bytes received so far. Each time more bytes arrive it looks at all of them again: a line
// is short, and the check judges the line as a whole.
struct LineOrRefusal {
  const ClientSocket::LinePrefixCheck* mayGoOn;
  bool* refused;

  template <typename Iterator>
  std::pair<Iterator, bool> operator()(Iterator begin, Iterator end) const {
    Iterator feed = std::find(begin, end, '\n');
    if (feed != end) {
      return {++feed, true};
    }
    if (*mayGoOn && !(*mayGoOn)(std::string(begin, end))) {
      *refused = true;
      return {end, true};
    }
    return {begin, false};
  }
};

constexpr const char* verifyText =
    " Verify that:\n - Server is running;\n - Destination host is reachable;\n - Ports are open in "
    "firewalls;\n - Server OPEN mode is ON.";

}  // namespace
}  // namespace vornak

template <>
struct boost::asio::is_match_condition<vornak::LineOrRefusal> : std::true_type {};

namespace vornak {

InterfaceSessionRaw::InterfaceSessionRaw(ethernet::TransferTimeouts timeouts)
    : InterfaceSessionRaw(std::make_shared<ethernet::HandleTcp>(), timeouts) {}

InterfaceSessionRaw::InterfaceSessionRaw(std::shared_ptr<ethernet::HandleTcp> handle,
                                         ethernet::TransferTimeouts timeouts)
    : handle_(std::move(handle)),
      active_(std::make_unique<GatherBufferSessionRaw>(handle_, timeouts)),
      inFlight_(std::make_unique<GatherBufferSessionRaw>(handle_, timeouts)),
      receivePool_(std::make_unique<ScatterBufferReleasing>(handle_, timeouts)) {}

InterfaceSessionRaw::~InterfaceSessionRaw() {
  detail::doTryAndCatch([this] { handle_->close(); }, "InterfaceSessionRaw dtor");
  active_.reset();
  inFlight_.reset();
  // The pool's buffers wait for their cancelled reads on the handle, so it goes last.
  receivePool_.reset();
}

void InterfaceSessionRaw::openDevice(const boost::asio::ip::tcp::endpoint& endpoint) {
  logging::status() << "Opening session: " << endpoint.address().to_string();
  handle_->connect(endpoint);
  logSocketInfo();
}

void InterfaceSessionRaw::logSocketInfo() {
  auto& socket = handle_->socket();
  socket.set_option(boost::asio::socket_base::send_buffer_size(1 << 20));
  socket.set_option(boost::asio::socket_base::receive_buffer_size(1 << 20));
  boost::asio::socket_base::send_buffer_size send;
  boost::asio::socket_base::receive_buffer_size receive;
  boost::asio::ip::tcp::no_delay noDelay;
  socket.get_option(send);
  socket.get_option(receive);
  socket.get_option(noDelay);
  logging::debug() << "Send buffer size (SOL_SOCKET/SO_SNDBUF): " << send.value();
  logging::debug() << "Receive buffer size (SOL_SOCKET/SO_RCVBUF): " << receive.value();
  logging::debug() << "No delay (IPPROTO_TCP/TCP_NODELAY): " << (noDelay.value() ? 1 : 0);
}

ClientSocket::TextLine InterfaceSessionRaw::readLineSync(std::size_t maxLength, std::chrono::milliseconds timeout,
                                                        const ClientSocket::LinePrefixCheck& mayGoOn) {
  boost::asio::streambuf line(maxLength);
  bool done = false;
  bool timedOut = false;
  boost::system::error_code readError;
  std::size_t lineLength = 0;
  bool refused = false;
  boost::asio::async_read_until(handle_->socket(), line, LineOrRefusal{&mayGoOn, &refused},
                                [&](const boost::system::error_code& error, std::size_t n) {
                                  readError = error;
                                  lineLength = n;
                                  done = true;
                                });
  handle_->deadline().expires_after(timeout);
  handle_->deadline().async_wait([&](const boost::system::error_code& error) {
    if (!error && !done) {
      timedOut = true;
      handle_->socket().cancel();
    }
  });
  // The read refers to this frame: a stop cancels it and lets it end before leaving.
  std::exception_ptr stopped;
  while (!done) {
    if (threading::hasStopCheck()) {
      handle_->runOneUntil(std::chrono::steady_clock::now() + threading::stopCheckInterval);
    } else {
      handle_->runOne();
    }
    if (!done && !stopped) {
      try {
        threading::checkStop();
      } catch (const threading::WaitStopped&) {
        stopped = std::current_exception();
        handle_->socket().cancel();
      }
    }
  }
  handle_->deadline().cancel();
  handle_->updateEvent();
  if (stopped) {
    std::rethrow_exception(stopped);
  }
  if (timedOut) {
    QV_THROW(QVIOTimeoutException("No text line received within " + std::to_string(timeout.count()) + " ms."));
  }
  if (readError == boost::asio::error::not_found) {
    QV_THROW(QVIOException("Text line longer than " + std::to_string(maxLength) + " bytes."));
  }
  if (readError) {
    throw boost::system::system_error(readError, "read_until");
  }
  const auto begin = boost::asio::buffers_begin(line.data());
  if (refused) {
    return {std::string(begin, begin + static_cast<std::ptrdiff_t>(lineLength)), false};
  }
  return {std::string(begin, begin + static_cast<std::ptrdiff_t>(lineLength - 1)), true};
}

IoSessionRaw::IoSessionRaw(const boost::asio::ip::tcp::endpoint& endpoint, ethernet::TransferTimeouts timeouts)
    : session_(timeouts) {
  try {
    session_.openDevice(endpoint);
  } catch (const boost::system::system_error& e) {
    logging::error() << "System error " << e.code().to_string() << " (" << e.code().message()
                     << ") encountered during connection." << verifyText;
    QV_THROW(QVSocketException(e.code().message()));
  } catch (const threading::WaitStopped&) {
    throw;
  } catch (const Exception&) {
    logging::error() << "An error encountered during connection." << verifyText;
    QV_THROW(QVSocketException());
  }
}

IoSessionRaw::IoSessionRaw(std::shared_ptr<ethernet::HandleTcp> handle, std::size_t maxSendSize,
                           ethernet::TransferTimeouts timeouts)
    : session_(std::move(handle), timeouts), maxSendSize_(maxSendSize) {
  sessionBuffer_.reserve(maxSendSize);
}

template <typename F>
void IoSessionRaw::guarded(F&& work) {
  if (broken_) {
    std::rethrow_exception(broken_);
  }
  try {
    work();
  } catch (const std::bad_alloc&) {
    // Refused where no single block or read can be dropped alone: what follows in the stream can
    // no longer be told apart, so the connection ends, saying why, and a new one can be made.
    try {
      QV_THROW(QVIOInternalException(
          "The connection to the data server was closed: memory it needed to go on was refused, and what "
          "it sends and receives can no longer be followed. Connect again once memory is available.",
          QV_ERROR_CONNECTION));
    } catch (...) {
      broken_ = std::current_exception();
    }
    session_.handle().close();
    std::rethrow_exception(broken_);
  } catch (...) {
    broken_ = std::current_exception();
    session_.handle().close();
    throw;
  }
}

void IoSessionRaw::doAbandon(std::exception_ptr failure) {
  if (!broken_) {
    broken_ = failure;
    session_.handle().close();
  }
}

bool IoSessionRaw::almostFull() const noexcept {
  const auto& active = session_.active();
  return active.pieceCount() >= GatherBufferSessionRaw::maxPieces - 1 ||
         active.queuedBytes() >= GatherBufferSessionRaw::capacity;
}

void IoSessionRaw::doPoll(SessionRawSequences& queue) {
  guarded([&] {
    auto& pool = session_.receivePool();
    pool.releaseBuffers(decoder_, queue);
    pool.readAsync();
    pool.process(decoder_, queue);
  });
}

void IoSessionRaw::doRelease(SessionRawSequences& queue) {
  // No transfer: also after a failure, while the blocks that came before it are delivered.
  session_.receivePool().releaseBuffers(decoder_, queue);
}

ClientSocket::TextLine IoSessionRaw::doReadLineSync(std::size_t maxLength, std::chrono::milliseconds timeout,
                                                    const LinePrefixCheck& mayGoOn) {
  return session_.readLineSync(maxLength, timeout, mayGoOn);
}

void IoSessionRaw::doWrite(MessageType type, uint16_t reference) {
  if (almostFull()) {
    flush();
  }
  guarded([&] { session_.active().transfer(type, reference, sessionBuffer_); });
}

void IoSessionRaw::doWrite(const uint8_t* bytes, std::size_t count) {
  if (almostFull()) {
    flush();
  }
  guarded([&] { session_.active().transfer(bytes, count); });
}

void IoSessionRaw::doFlush() {
  guarded([&] {
    if (session_.active().pieceCount() == 0) {
      return;
    }
    auto& previous = session_.inFlight();
    if (previous.inProgress()) {
      previous.waitAsync();
    }
    previous.clear();
    session_.swapSendBuffers();
    session_.inFlight().writeAsync();
  });
}

void IoSessionRaw::doWaitForActivity(std::chrono::microseconds atMost) {
  // Other handlers (the completion of a send that left at once, a cancelled deadline) run on
  // the way without ending the wait: only received bytes, or the end of the send in flight,
  // give the caller something new. A broken socket is closed and has nothing in flight: this
  // sleeps, and the next poll or flush reports the failure.
  const auto until = std::chrono::steady_clock::now() + atMost;
  const auto& sending = session_.inFlight();
  const bool waitingForSend = sending.inProgress() && !sending.writeBuffer().finished();
  auto& pool = session_.receivePool();
  while (!pool.readCompleted() && !(waitingForSend && sending.writeBuffer().finished())) {
    if (!session_.handle().runOneUntil(until)) {
      return;
    }
  }
}

bool IoSessionRaw::doPeerHasClosed() const {
  return broken_ != nullptr || session_.handle().peerHasClosed();
}

std::size_t IoSessionRaw::doHeldBytes() const {
  return session_.receivePool().heldBytes() + decoder_.temporaryBuffers().bytes();
}

bool IoSessionRaw::doWillBlock() {
  session_.handle().updateEvent();
  const auto& inFlight = session_.inFlight();
  return almostFull() && inFlight.inProgress() && !inFlight.writeBuffer().finished() &&
         inFlight.writeBuffer().pending();
}

}  // namespace vornak
