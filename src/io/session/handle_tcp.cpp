#include "io/session/handle_tcp.hpp"

#include <cerrno>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include "foundation/Exception.hpp"
#include "logging/log_record.hpp"
#include "logging/exception_logging.hpp"
#include "threading/stop_check.hpp"

namespace vornak::ethernet {
namespace {

// Gives the event loop's record of the reader's wake-up the room the handle keeps for it.
template <typename T>
class WakeAllocator {
public:
  using value_type = T;

  explicit WakeAllocator(detail::WakeRoom& room) noexcept : room_(&room) {}
  template <typename U>
  WakeAllocator(const WakeAllocator<U>& other) noexcept : room_(other.room_) {}

  T* allocate(std::size_t count) { return static_cast<T*>(room_->allocate(count * sizeof(T))); }
  void deallocate(T* memory, std::size_t) noexcept { room_->deallocate(memory); }
  bool operator==(const WakeAllocator& other) const noexcept { return room_ == other.room_; }
  bool operator!=(const WakeAllocator& other) const noexcept { return room_ != other.room_; }

private:
  template <typename>
  friend class WakeAllocator;
  detail::WakeRoom* room_;
};

}  // namespace

namespace detail {

void* WakeRoom::allocate(std::size_t bytes) {
  if (bytes > sizeof(storage_) || used_.exchange(true, std::memory_order_acquire)) {
    throw std::bad_alloc();
  }
  return storage_;
}

void WakeRoom::deallocate(void*) noexcept { used_.store(false, std::memory_order_release); }

}  // namespace detail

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
  collectReads();
  context_.restart();
  context_.poll_one();
}

bool HandleTcp::collectedBeforeWait() {
  if (collectReads(true) == 0) {
    return false;
  }
  context_.restart();
  context_.poll_one();
  return true;
}

void HandleTcp::runOne() {
  if (collectedBeforeWait()) {
    return;
  }
  context_.restart();
  context_.run_one();
  endWait();
}

bool HandleTcp::runOneUntil(std::chrono::steady_clock::time_point until) {
  if (collectedBeforeWait()) {
    return true;
  }
  context_.restart();
  const bool ran = context_.run_one_until(until) > 0;
  if (endWait() > 0 || ran) {
    return true;
  }
  // The loop returns at once when it has no work at all; the caller still expects the wait.
  std::this_thread::sleep_until(until);
  return false;
}

void HandleTcp::readSomeAsync(uint8_t* data, std::size_t size, std::shared_ptr<EventHandle> event) {
  if (!readerRunning()) {
    socket_.async_read_some(boost::asio::buffer(data, size),
                            [event = std::move(event)](const boost::system::error_code& error, std::size_t bytes) {
                              event->handleTransfer(error, bytes);
                            });
    return;
  }
  {
    std::lock_guard lock(readsMutex_);
    reads_.push_back(QueuedRead{data, size, std::move(event), boost::asio::make_work_guard(context_), 0, {}});
  }
  readsQueued_.notify_one();
}

bool HandleTcp::readerRunning() {
  if (reader_.joinable() && readerProcess_ == ::getpid()) {
    return true;
  }
  // A closed socket's read fails on the event loop, as it always has.
  if (readerRefused_ || !socket_.is_open()) {
    return false;
  }
  if (reader_.joinable()) {
    forgetParentsReader();  // a thread of this process receives into the reads it had
  }
  wake_ = ::eventfd(0, EFD_CLOEXEC);
  if (wake_ < 0) {
    readerRefused_ = true;
    return false;
  }
  try {
    reader_ = std::thread([this, descriptor = socket_.native_handle(), wake = wake_] { readLoop(descriptor, wake); });
  } catch (const std::exception&) {
    ::close(wake_);
    wake_ = -1;
    readerRefused_ = true;
    return false;
  }
  readerProcess_ = ::getpid();
  return true;
}

void HandleTcp::readLoop(int descriptor, int wake) {
  ::pthread_setname_np(::pthread_self(), "vornak_recv");
  std::unique_lock lock(readsMutex_);
  while (true) {
    readsQueued_.wait(lock, [this] { return stopReads_ || readsDone_ < reads_.size(); });
    if (stopReads_) {
      return;
    }
    // While `receiving_`, the owner neither completes this read nor moves it.
    QueuedRead& read = reads_[readsDone_];
    if (endedBy_) {
      read.error = std::exchange(endedBy_, {});
      ++readsDone_;
      wakeOwner();
      continue;
    }
    uint8_t* at = read.data + read.received;
    const std::size_t room = read.size - read.received;
    receiving_ = true;
    lock.unlock();
    const ssize_t received = room == 0 ? 0 : ::recv(descriptor, at, room, MSG_DONTWAIT);
    const int failure = received < 0 ? errno : 0;
    lock.lock();
    receiving_ = false;
    if (received > 0 || room == 0) {
      read.received += static_cast<std::size_t>(received);  // 0 for a read of no bytes
      if (read.received == read.size) {
        ++readsDone_;
      }
      wakeOwner();
      continue;
    }
    if (received == 0 || (failure != EINTR && failure != EAGAIN && failure != EWOULDBLOCK)) {
      // The end of the stream, or a failure: a read that has bytes ends with them and the next
      // one with the end, as the loop's own reads do. The system tells a failure once.
      const auto error = received == 0 ? boost::system::error_code(boost::asio::error::eof)
                                       : boost::system::error_code(failure, boost::asio::error::get_system_category());
      (read.received == 0 ? read.error : endedBy_) = error;
      ++readsDone_;
      wakeOwner();
      continue;
    }
    if (failure == EINTR) {
      continue;
    }
    // Nothing more has arrived. An owner that looked during the receive left what the read holds
    // to it, and waits: it is woken for it. Then the reader waits for the socket, or for the end;
    // the owner may complete what the read holds meanwhile, and the next turn takes whichever read
    // is then the one to receive into.
    if (read.received > 0) {
      wakeOwner();
    }
    lock.unlock();
    pollfd watched[] = {{descriptor, POLLIN, 0}, {wake, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0 && errno != EINTR) {
      // The wait itself failed (its table refused memory, say): tried again a little later.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    lock.lock();
  }
}

void HandleTcp::wakeOwner() noexcept {
  if (!ownerWaiting_ || wakePosted_) {
    return;
  }
  try {
    boost::asio::post(context_, boost::asio::bind_allocator(WakeAllocator<char>(wakeRoom_), [this] {
                        std::lock_guard lock(readsMutex_);
                        wakePosted_ = false;
                      }));
    wakePosted_ = true;
  } catch (const std::bad_alloc&) {
    // Only a record larger than its room: the owner collects the bytes when its wait ends.
  }
}

std::size_t HandleTcp::collectReads(bool thenWait) noexcept {
  std::lock_guard lock(readsMutex_);
  if (!receiving_ && readsDone_ < reads_.size() && reads_[readsDone_].received > 0) {
    ++readsDone_;  // ends here, as a read on this thread would have; the reader goes on into the next
  }
  const std::size_t done = readsDone_;
  for (; readsDone_ > 0; --readsDone_) {
    const QueuedRead& read = reads_.front();
    read.event->handleTransfer(read.error, read.received);
    reads_.pop_front();
  }
  ownerWaiting_ = thenWait && done == 0;
  return done;
}

std::size_t HandleTcp::endWait() noexcept {
  {
    std::lock_guard lock(readsMutex_);
    ownerWaiting_ = false;
  }
  return collectReads();
}

void HandleTcp::forgetParentsReader() noexcept {
  reader_.detach();
  // Made anew, not destroyed: what they hold of the parent's threads would keep this process's
  // own from being woken, or from taking the lock.
  new (&readsMutex_) std::mutex;
  new (&readsQueued_) std::condition_variable;
  receiving_ = false;
  ::close(wake_);
  wake_ = -1;
}

void HandleTcp::stopReading() noexcept {
  if (reader_.joinable() && readerProcess_ != ::getpid()) {
    forgetParentsReader();
  }
  {
    std::lock_guard lock(readsMutex_);
    stopReads_ = true;
  }
  readsQueued_.notify_one();
  if (reader_.joinable()) {
    ::eventfd_write(wake_, 1);
    try {
      reader_.join();
    } catch (const std::system_error&) {
      reader_.detach();
    }
  }
  std::lock_guard lock(readsMutex_);
  // What was received stays readable, as with the loop's own reads; the rest is cancelled.
  for (std::size_t i = 0; i < reads_.size(); ++i) {
    const QueuedRead& read = reads_[i];
    if (i < readsDone_ || read.received > 0) {
      read.event->handleTransfer(read.error, read.received);
    } else {
      read.event->handleTransfer(boost::asio::error::operation_aborted, 0);
    }
  }
  reads_.clear();
  readsDone_ = 0;
  endedBy_.clear();
  receiving_ = false;
  ownerWaiting_ = false;
  if (wake_ >= 0) {
    ::close(wake_);
    wake_ = -1;
  }
  stopReads_ = false;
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
  // Before the descriptor goes: the reader must not receive from a number the system gives out again.
  stopReading();
  deadline_.cancel();
  if (socket_.is_open()) {
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, error);
    socket_.close(error);
  }
  return error;
}

}  // namespace vornak::ethernet
