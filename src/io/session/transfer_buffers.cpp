/*
 * Runs socket transfers asynchronously and lets a caller block until they finish. A buffer holds
 * one transfer at a time: starting it resets the shared event and hands the work to Asio, and
 * waiting drives the handle's event loop on the calling thread until the event reports completion.
 * Only then is a stored error turned into an exception. Waiting uses the handle's deadline timer,
 * so a finished wait must leave no timer handler behind for the next one.
 */
#include "io/session/transfer_buffers.hpp"

#include <chrono>
#include <thread>

#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>

#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "logging/exception_logging.hpp"

namespace vornak::ethernet {
namespace {

constexpr auto pollInterval = std::chrono::milliseconds(5);

// Waits for the transfer of `event`: past the deadline it says so once and goes on waiting,
// polling; `giveUp` bounds the whole wait when set.
void waitForTransfer(HandleTcp& handle, const std::shared_ptr<EventHandle>& shared, bool& timeoutLogged,
                     const TransferTimeouts& timeouts, const char* name, bool giveUp) {
  EventHandle& event = *shared;
  if (!event.transferFinished()) {
    handle.updateEvent();
  }
  // Both limits count from the start of this wait, not of the transfer. With the defaults a stuck
  // write is logged after 10 s and abandoned after 60 s.
  const auto start = std::chrono::steady_clock::now();
  bool armed = false;
  while (!event.transferFinished()) {
    // Armed once per wait: calling expires_after on each pass would cancel the pending wait and
    // push the deadline out again.
    if (!armed) {
      armed = true;
      handle.deadline().expires_after(timeouts.deadline);
      // The handler holds its own reference to the event, so the event outlives a buffer destroyed
      // before the handler runs.
      handle.deadline().async_wait([shared](const boost::system::error_code& error) {
        if (error != boost::asio::error::operation_aborted) {
          shared->handleTimeout();
        }
      });
    }
    handle.runOne();
    if (event.isTimeoutOver()) {
      if (!timeoutLogged) {
        logging::status() << "Timeout during TCP " << name << ".";
        timeoutLogged = true;
      }
      while (!event.transferFinished()) {
        // Checked only after the deadline has passed, so a writeGiveUp shorter than the deadline
        // does not end the wait any earlier.
        if (giveUp && std::chrono::steady_clock::now() - start >= timeouts.writeGiveUp) {
          detail::throwWriteGiveUp(timeouts, name);
        }
        handle.updateEvent();
        std::this_thread::sleep_for(pollInterval);
      }
      break;
    }
  }
  if (!event.isTimeoutOver()) {
    if (armed) {
      handle.deadline().cancel();
      // Let the cancelled wait run its handler now, so it cannot fire into a later transfer.
      handle.updateEvent();
    } else if (timeoutLogged) {
      // Reached only when the transfer was already complete without arming the timer. After a
      // logged timeout, a wait that needs the timer but ends in time leaves the flag set, and the
      // next transfer found complete reports the recovery.
      logging::status() << "Recovered from timeout during TCP " << name << ".";
      timeoutLogged = false;
    }
  }
}

}  // namespace

namespace detail {

void throwWriteGiveUp(const TransferTimeouts& timeouts, const char* name) {
  // The division drops fractions: 60000 ms reads as 60 s and 1500 ms as 1 s.
  QV_THROW(QVIOInternalException(std::string("During a ") + name +
                                     ", the connection to the device was lost: the peer accepted no data for " +
                                     std::to_string(timeouts.writeGiveUp.count() / 1000) + " s.",
                                 QV_ERROR_CONNECTION));
}

void handleError(const boost::system::error_code& error, const char* name) {
  const std::string lowLevel = "Low level error: (" + error.to_string() + ") " + error.message();
  const std::string during = std::string("During a ") + name;
  // Each of these ends the connection; the code tells callers of every front end so.
  if (error == boost::asio::error::connection_reset) {
    QV_THROW(QVIOConnectionResetException(
        during + ", the connection to the device was reset. " + lowLevel +
            ". The data server or the network ended the connection: the server may have stopped or "
            "restarted. Connect again once the data server runs.",
        QV_ERROR_CONNECTION));
  }
  if (error == boost::asio::error::eof) {
    // The peer gives no reason for an orderly close; say what usually causes one and what helps.
    QV_THROW(QVIOConnectionResetException(
        during + ", the connection to the device was closed. " + lowLevel +
            ". The data server ended the connection: it may have stopped or restarted, or the port may "
            "belong to another program. Connect again once the data server runs.",
        QV_ERROR_CONNECTION));
  }
  // Takes all other errors, including operation_aborted from a socket closed under a running
  // transfer.
  QV_THROW(QVIOInternalException(
      during + ", the connection to the device was lost. This is usually due to a networking issue. " + lowLevel,
      QV_ERROR_CONNECTION));
}

}  // namespace detail

ReadBuffer::ReadBuffer(std::shared_ptr<HandleTcp> handle, uint64_t capacity, TransferTimeouts timeouts)
    : data_(capacity),
      capacity_(capacity),
      timeouts_(timeouts),
      handle_(std::move(handle)),
      event_(std::make_shared<EventHandle>()) {}

// Storage must not be freed while a read may still write into it, so a read nobody waited for is
// waited for here. This relies on the socket being closed first; otherwise the loop lasts until
// the peer sends something or the connection fails.
ReadBuffer::~ReadBuffer() {
  vornak::detail::doTryAndCatch(
      [this] {
        // The session has closed the socket, which cancels the read at the next loop run.
        while (pending_ && !event_->transferFinished()) {
          handle_->updateEvent();
          // Checked again so that a read finished by this loop run does not cost another 5 ms.
          if (!event_->transferFinished()) {
            std::this_thread::sleep_for(pollInterval);
          }
        }
      },
      "ReadBuffer dtor");
}

void ReadBuffer::readAsync(uint64_t size) {
  if (pending_) {
    QV_THROW(QVIOException("Transfer is still pending!"));
  }
  if (size > capacity_) {
    QV_THROW(QVIOException("Requested a too large data package."));
  }
  // Must come before data() is taken below, because mapping released pages again may move the
  // storage.
  data_.restore();
  // Holds the requested size until waitAsync replaces it with the real one, and finishedShort
  // depends on that. Asking for 4096 bytes and getting 1000 makes it true, as 1000 < 4096; after
  // waitAsync both are 1000 and it is false.
  received_ = size;
  event_->startTransfer();
  handle_->readSomeAsync(data_.data(), size, event_);
  // Set last, so if starting the read throws, the destructor does not wait for a read that never
  // began.
  pending_ = true;
}

void ReadBuffer::waitAsync() {
  if (pending_) {
    pending_ = false;
    // The false means a read has no upper limit: past the deadline it keeps polling until data or
    // an error arrives.
    waitForTransfer(*handle_, event_, timeoutLogged_, timeouts_, "Read", false);
  }
  if (event_->transferError()) {
    // Without this, received() would still give the requested size for bytes that never arrived.
    reset();
    detail::handleError(event_->transferError(), "Read");
  }
  received_ = event_->transferSize();
}

void ReadBuffer::reset() noexcept { received_ = 0; }

WriteBuffer::WriteBuffer(std::shared_ptr<HandleTcp> handle, TransferTimeouts timeouts)
    : timeouts_(timeouts), handle_(std::move(handle)), event_(std::make_shared<EventHandle>()) {}

void WriteBuffer::throwIfTransferPending() const {
  if (pending_) {
    QV_THROW(QVIOException("Transfer is still pending!"));
  }
}

void WriteBuffer::writeAsync(const std::vector<boost::asio::const_buffer>& pieces) {
  throwIfTransferPending();
  event_->startTransfer();
  // async_write completes only when all pieces are sent or an error occurs, so success is never
  // partial. Asio copies the list of buffers but not the bytes behind them.
  boost::asio::async_write(handle_->socket(), pieces,
                           [event = event_](const boost::system::error_code& error, std::size_t bytes) {
                             event->handleTransfer(error, bytes);
                           });
  pending_ = true;
}

void WriteBuffer::waitAsync() {
  if (pending_) {
    pending_ = false;
    waitForTransfer(*handle_, event_, timeoutLogged_, timeouts_, "Write", true);
  }
  if (event_->transferError()) {
    detail::handleError(event_->transferError(), "Write");
  }
}

}  // namespace vornak::ethernet
