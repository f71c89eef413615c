#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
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

namespace detail {

// Room for the one wake-up of an owner's loop that a handle's reader has posted and the loop
// has not run yet: posting it takes no memory then, which the reader thread must never do (a
// thread's first use of the C library's heap gives it an arena of its own, 64 MiB of address
// space), and a refusal would lose the wake-up. A record larger than the room is refused.
class WakeRoom {
public:
  void* allocate(std::size_t bytes);
  void deallocate(void* memory) noexcept;

private:
  alignas(std::max_align_t) unsigned char storage_[128];
  std::atomic<bool> used_{false};
};

}  // namespace detail

// One TCP socket with an event loop and a deadline timer of its own. Every completion runs
// inside `updateEvent`, `runOne` or `runOneUntil`, called by the one thread that owns the
// session. The reads that `readSomeAsync` starts are received on a thread of the handle's own,
// so that the kernel's copy of the stream runs beside the owner's decoding of what came before;
// a read ends when its buffer is full or when the owner next looks, as a read on the owner's
// thread would have taken all that had arrived by then.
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

  // Each of these first completes the reads that have received bytes (see readSomeAsync),
  // which counts as a handler that ran.
  // Runs at most one ready handler without blocking.
  void updateEvent();
  // Runs one handler, blocking until one is ready.
  void runOne();
  // Runs one handler, blocking until one is ready (a transfer in flight completed or a timer
  // expired) or `until` has come, whichever is first; true when a handler ran. With nothing in
  // flight there is nothing to wake up for: it sleeps until `until` and returns false.
  bool runOneUntil(std::chrono::steady_clock::time_point until);
  // Receives at most `size` bytes into `data`: the read completes with what has arrived when
  // the owner's thread next runs the loop and anything has, or once it is full. Reads are
  // received into in the order they were started; `data` must stay in place until the read has
  // completed. Where the process cannot give the handle its thread, the read runs on the event
  // loop as the other transfers do.
  void readSomeAsync(uint8_t* data, std::size_t size, std::shared_ptr<EventHandle> event);
  // Whether the peer has ended the connection (or it failed) as far as the socket already
  // tells, without waiting and without reading: also while received bytes are still unread.
  bool peerHasClosed() const noexcept;
  // Cancels the deadline and shuts the socket down; never throws.
  boost::system::error_code close() noexcept;

private:
  struct QueuedRead {
    uint8_t* data;
    std::size_t size;
    std::shared_ptr<EventHandle> event;
    // The event loop waits for the read's completion as for any transfer in flight.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
    std::size_t received = 0;
    boost::system::error_code error;
  };

  // False when the process refused the thread or its wake-up: reads then run on the event loop.
  bool readerRunning();
  void readLoop(int descriptor, int wake);
  // Under the lock, from the reader: wakes the owner's loop if it waits, once.
  void wakeOwner() noexcept;
  // On the owner's thread: completes the reads the reader is done with, and the one it receives
  // into if that has bytes and no receive is under way; the number completed. When there were
  // none and `thenWait`, the reader wakes the loop once bytes arrive.
  std::size_t collectReads(bool thenWait = false) noexcept;
  // Before the loop's wait: the reads that have received bytes complete, and a ready handler runs
  // as in `updateEvent`; false when none had, and the reader then wakes the loop once bytes come.
  bool collectedBeforeWait();
  // After the loop's wait: the reader no longer wakes it, and what arrived meanwhile completes.
  std::size_t endWait() noexcept;
  // In a forked child's copy of the handle, whose reader thread stayed with the parent.
  void forgetParentsReader() noexcept;
  // Ends the reader thread, if any, and completes the reads not collected yet: with what they
  // received, or else as cancelled.
  void stopReading() noexcept;

  // Before the loop, which gives a wake-up it still holds back to it as it goes.
  detail::WakeRoom wakeRoom_;
  boost::asio::io_context context_;
  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer deadline_;

  std::mutex readsMutex_;
  std::condition_variable readsQueued_;
  // Reads in the order started; the first `readsDone_` are done with (full, or ended by the
  // peer or a failure) and wait for the owner, the next one is being received into.
  std::deque<QueuedRead> reads_;
  std::size_t readsDone_ = 0;
  // How the stream ended, where a read with bytes met it: the next read ends with it.
  boost::system::error_code endedBy_;
  bool receiving_ = false;     // the reader is inside a receive into reads_[readsDone_]
  bool ownerWaiting_ = false;  // the owner's loop waits for a handler
  bool wakePosted_ = false;
  bool stopReads_ = false;
  bool readerRefused_ = false;
  int wake_ = -1;  // an eventfd that ends the reader's wait on the socket
  std::thread reader_;
  int readerProcess_ = 0;  // the process that started the thread: a forked child has none
};

}  // namespace vornak::ethernet
