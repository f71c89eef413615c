#include "utils/shared_work.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <pthread.h>
#include <unistd.h>

namespace vornak::utils {
namespace {

// The helper ends after this long without a job.
constexpr std::chrono::seconds helperIdle{2};

void spinPause() noexcept {
#if defined(__x86_64__)
  _mm_pause();
#endif
}

class Helper {
public:
  static Helper& instance() {
    // Never destroyed: the thread may still wait on it while the process exits.
    static Helper* helper = new Helper;
    return *helper;
  }

  // False when another job has the helper, or it has no thread: the caller runs alone.
  bool run(std::size_t pieces, SharedWork::Call call, void* context) {
    std::unique_lock job(job_, std::try_to_lock);
    if (!job.owns_lock()) {
      return false;
    }
    const auto generation = wake(pieces, call, context);
    if (!generation) {
      return false;
    }
    work(*generation, pieces, call, context);
    // Only the pieces the helper has begun are left. A helper that lost its core meanwhile gets
    // the caller's, on a machine with fewer cores than busy threads.
    for (std::size_t spins = 0; done_.load(std::memory_order_acquire) < pieces; ++spins) {
      if (spins < spinsBeforeYielding) {
        spinPause();
      } else {
        std::this_thread::yield();
      }
    }
    return true;
  }

private:
  static constexpr std::uint64_t indexMask = 0xFFFFFFFF;
  // About as long as a piece of a poll's column writes takes.
  static constexpr std::size_t spinsBeforeYielding = 4096;

  // Publishes the job and wakes the thread, starting it if need be: the job's generation, none
  // when the thread could not start.
  std::optional<std::uint64_t> wake(std::size_t pieces, SharedWork::Call call, void* context) {
    std::lock_guard lock(mutex_);
    // Threads of the parent process do not serve a forked child.
    if (pid_ != ::getpid()) {
      pid_ = ::getpid();
      running_ = false;
    }
    if (!running_) {
      try {
        // The thread starts from the generation before this job's, so that it serves this one.
        std::thread([this, seen = published_] { serve(seen); }).detach();
        running_ = true;
      } catch (const std::system_error&) {
        return std::nullopt;
      }
    }
    call_ = call;
    context_ = context;
    pieces_ = pieces;
    done_.store(0, std::memory_order_relaxed);
    const std::uint64_t generation = (next_.load(std::memory_order_relaxed) >> 32) + 1;
    next_.store(generation << 32, std::memory_order_release);
    published_ = generation;
    wake_.notify_one();
    return generation;
  }

  // Runs pieces of the job of `generation` until none is left. A piece is claimed only while its
  // job is the one published: a job whose caller has moved on to the next one leaves its index
  // untouched.
  void work(std::uint64_t generation, std::size_t pieces, SharedWork::Call call, void* context) noexcept {
    std::uint64_t claimed = next_.load(std::memory_order_acquire);
    while ((claimed >> 32) == generation && (claimed & indexMask) < pieces) {
      if (next_.compare_exchange_weak(claimed, claimed + 1, std::memory_order_acq_rel)) {
        call(context, claimed & indexMask);
        done_.fetch_add(1, std::memory_order_release);
        claimed = next_.load(std::memory_order_acquire);
      }
    }
  }

  void serve(std::uint64_t seen) {
    ::pthread_setname_np(::pthread_self(), "vornak_writes");
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!wake_.wait_for(lock, helperIdle, [&] { return published_ != seen; })) {
        running_ = false;
        return;
      }
      seen = published_;
      const std::size_t pieces = pieces_;
      auto* const call = call_;
      void* const context = context_;
      lock.unlock();
      work(seen, pieces, call, context);
      lock.lock();
    }
  }

  std::mutex job_;  // held by the caller whose job the helper has
  std::mutex mutex_;
  std::condition_variable wake_;
  std::uint64_t published_ = 0;  // the generation of the last job, under mutex_
  SharedWork::Call call_ = nullptr;
  void* context_ = nullptr;
  std::size_t pieces_ = 0;
  // The job's generation above its next unclaimed piece.
  std::atomic<std::uint64_t> next_{0};
  std::atomic<std::size_t> done_{0};
  bool running_ = false;
  pid_t pid_ = 0;
};

}  // namespace

void SharedWork::run(std::size_t pieces, Call call, void* context) {
  if (pieces > 1 && Helper::instance().run(pieces, call, context)) {
    return;
  }
  for (std::size_t k = 0; k < pieces; ++k) {
    call(context, k);
  }
}

}  // namespace vornak::utils
