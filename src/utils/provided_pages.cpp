#include "utils/provided_pages.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

namespace vornak::utils {

void giveBackFreeHeapPages() noexcept {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

void providePages(void* begin, std::size_t bytes) noexcept {
  if (bytes == 0) {
    return;
  }
  // A page that holds a byte of the range is the caller's to write, so it is mapped and
  // writable, and providing it changes nothing that its other bytes hold.
  static const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto first = reinterpret_cast<std::uintptr_t>(begin) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(begin) + bytes + page - 1) / page * page;
  madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
}

// The memory of one owner as the thread sees it. Its mutex is held while a piece of it is
// provided, so that settling waits for that piece and no longer.
struct PagesAhead::Target {
  std::mutex mutex;
  // Requests of an earlier generation were dropped by a stop. Neither a stop nor a range asked
  // for takes the mutex, which a thread holds for a whole piece: the writer does not wait for
  // it. A thread checks the generation under the mutex before each piece, so a settle, which
  // takes the mutex after its stop, sees no piece begun after it.
  std::atomic<std::uint64_t> generation = 0;
  std::uint8_t* reached = nullptr;
  // A thread provides one of its ranges; under the provider's mutex.
  bool served = false;
};

namespace {

// Provided in pieces of this many bytes: a settle waits for one piece at most (half a
// millisecond or so), and the owners take turns at this pace.
constexpr std::size_t piece = std::size_t{1} << 20;
// A thread provides fresh memory at 1.5 to 2 GB/s, less than a stream of samples fills it: two
// keep ahead of one writer, on the ranges of its several columns at once.
constexpr std::size_t threads = 2;
// A thread ends after this long without work.
constexpr std::chrono::seconds idle{2};

struct Request {
  std::shared_ptr<PagesAhead::Target> target;
  std::uint64_t generation;
  std::uint8_t* begin;
  std::uint8_t* end;
};

class Provider {
public:
  static Provider& instance() {
    // Never destroyed: the thread may still wait on it while the process exits.
    static Provider* provider = new Provider;
    return *provider;
  }

  void push(Request request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
    // Threads of the parent process do not serve a forked child.
    if (pid_ != ::getpid()) {
      pid_ = ::getpid();
      running_ = 0;
    }
    if (running_ < threads && requests_.size() > waiting_) {
      try {
        std::thread([this] { serve(); }).detach();
        ++running_;
      } catch (const std::system_error&) {
        // Without a thread of their own the pages come as they are written.
      }
    }
    wake_.notify_one();
  }

private:
  void serve() {
    ::pthread_setname_np(::pthread_self(), "vornak_pages");
    std::unique_lock lock(mutex_);
    while (true) {
      // The oldest request of an owner that no other thread serves: an owner's ranges are
      // provided one after the other, in the order asked for.
      auto next = requests_.end();
      ++waiting_;
      const bool work = wake_.wait_for(lock, idle, [&] {
        next = std::find_if(requests_.begin(), requests_.end(),
                            [](const Request& request) { return !request.target->served; });
        return next != requests_.end();
      });
      --waiting_;
      if (!work) {
        --running_;
        return;
      }
      Request request = std::move(*next);
      requests_.erase(next);
      request.target->served = true;
      lock.unlock();
      provide(request);
      lock.lock();
      request.target->served = false;
      wake_.notify_one();
    }
  }

  // One piece at a time, each under the target's lock, so that a settle between two pieces
  // stops the rest.
  static void provide(Request& request) {
    for (std::uint8_t* at = request.begin; at < request.end;) {
      std::lock_guard lock(request.target->mutex);
      if (request.target->generation != request.generation) {
        return;
      }
      const std::size_t bytes = std::min<std::size_t>(piece, static_cast<std::size_t>(request.end - at));
      providePages(at, bytes);
      at += bytes;
      request.target->reached = at;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Request> requests_;
  std::size_t running_ = 0;
  std::size_t waiting_ = 0;  // of the threads running
  pid_t pid_ = 0;
};

}  // namespace

PagesAhead::PagesAhead() : target_(std::make_shared<Target>()) {}

PagesAhead::~PagesAhead() { settle(); }

void PagesAhead::provide(void* begin, std::size_t bytes) {
  if (bytes == 0) {
    return;
  }
  const std::uint64_t generation = target_->generation.load(std::memory_order_relaxed);
  auto* first = static_cast<std::uint8_t*>(begin);
  Provider::instance().push({target_, generation, first, first + bytes});
}

void PagesAhead::stop() noexcept { target_->generation.fetch_add(1, std::memory_order_relaxed); }

void* PagesAhead::settle() noexcept {
  stop();
  // The piece being provided, if any, ends before the lock is had.
  std::lock_guard lock(target_->mutex);
  return std::exchange(target_->reached, nullptr);
}

}  // namespace vornak::utils
