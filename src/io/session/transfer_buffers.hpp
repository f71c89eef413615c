#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <boost/asio/buffer.hpp>

#include "io/session/handle_tcp.hpp"
#include "io/session/transfer_timeouts.hpp"
#include "utils/mapped_pages.hpp"

namespace vornak::ethernet {

// One asynchronous receive into owned storage; its bytes stay put while the decoder's
// sequences point into them. The storage is mapped at its full capacity and does not move while
// its bytes are in use: a read only changes how many of its bytes count as received. A buffer the
// receive pool lets go of gives its address space back with it (utils::MappedBytes).
class ReadBuffer {
public:
  ReadBuffer(std::shared_ptr<HandleTcp> handle, uint64_t capacity, TransferTimeouts timeouts);
  ~ReadBuffer();
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;

  void readAsync(uint64_t size);
  // Completes the last read: the received bytes become available, or the failure is thrown.
  void waitAsync();
  // Forgets the received bytes so the buffer can be read into again.
  void reset() noexcept;
  // Gives back the pages past the received bytes while the buffer is kept for them; the next
  // read maps them again (the storage may move then, as nothing points into it any more).
  void releaseTail() noexcept { data_.keepOnly(received_); }

  bool pending() const noexcept { return pending_; }
  bool finished() const noexcept { return event_->transferFinished(); }
  // A read that completed with fewer bytes than it asked for: the socket held no more then.
  bool finishedShort() const noexcept {
    return event_->transferFinished() && !event_->transferError() && event_->transferSize() < received_;
  }
  const uint8_t* bytes() const noexcept { return data_.data(); }
  uint64_t received() const noexcept { return received_; }

private:
  utils::MappedBytes data_;
  uint64_t capacity_;
  bool pending_ = false;
  uint64_t received_ = 0;
  bool timeoutLogged_ = false;
  TransferTimeouts timeouts_;
  std::shared_ptr<HandleTcp> handle_;
  std::shared_ptr<EventHandle> event_;
};

// One asynchronous gathering write of pieces owned by the caller, which must keep them until
// `waitAsync` has returned.
class WriteBuffer {
public:
  WriteBuffer(std::shared_ptr<HandleTcp> handle, TransferTimeouts timeouts);

  void writeAsync(const std::vector<boost::asio::const_buffer>& pieces);
  void waitAsync();
  void throwIfTransferPending() const;
  bool pending() const noexcept { return pending_; }
  bool finished() const noexcept { return event_->transferFinished(); }

private:
  bool pending_ = false;
  bool timeoutLogged_ = false;
  TransferTimeouts timeouts_;
  std::shared_ptr<HandleTcp> handle_;
  std::shared_ptr<EventHandle> event_;
};

namespace detail {
// What a write that the peer took no data of for `writeGiveUp` ends with.
[[noreturn]] void throwWriteGiveUp(const TransferTimeouts& timeouts, const char* name);
// Turns a failed transfer into the exception that tells how the connection was lost.
[[noreturn]] void handleError(const boost::system::error_code& error, const char* name);
}  // namespace detail

}  // namespace vornak::ethernet
