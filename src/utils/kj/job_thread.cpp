#include "utils/kj/job_thread.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <pthread.h>
#include <unistd.h>

#include <kj/debug.h>
#include <kj/exception.h>

#include "foundation/never_destroyed.hpp"

namespace vornak::kj_asio {

namespace {

struct Job {
  enum class Stage { queued, running, ended };

  kj::Function<void()> work;
  kj::Own<kj::CrossThreadPromiseFulfiller<void>> fulfiller;
  Stage stage = Stage::queued;
};

}  // namespace

struct JobThread::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::shared_ptr<Job>> jobs;
  bool stopping = false;
  std::thread thread;
  pid_t process = 0;  // that started the thread: a forked child has none

  bool inForkedChild() const noexcept { return thread.joinable() && process != ::getpid(); }

  void serve() {
    ::pthread_setname_np(::pthread_self(), "vornak_jobs");
    std::unique_lock lock(mutex);
    while (true) {
      changed.wait(lock, [this] { return stopping || !jobs.empty(); });
      if (jobs.empty()) {
        return;
      }
      const std::shared_ptr<Job> job = std::move(jobs.front());
      jobs.pop_front();
      job->stage = Job::Stage::running;
      lock.unlock();
      kj::Maybe<kj::Exception> failure = kj::runCatchingExceptions([&job] { job->work(); });
      // What the job holds goes here, before its promise can settle.
      job->work = kj::Function<void()>();
      lock.lock();
      job->stage = Job::Stage::ended;
      auto fulfiller = kj::mv(job->fulfiller);
      lock.unlock();
      changed.notify_all();
      settle(*fulfiller, kj::mv(failure));
      lock.lock();
    }
  }

  static void settle(kj::CrossThreadPromiseFulfiller<void>& fulfiller, kj::Maybe<kj::Exception>&& failure) {
    KJ_IF_MAYBE(exception, failure) {
      fulfiller.reject(kj::mv(*exception));
    } else {
      fulfiller.fulfill();
    }
  }

  // The job's promise is dropped: a job that has not begun never will, one that runs is waited
  // for.
  void abandon(Job& job) noexcept {
    if (inForkedChild()) {
      return;  // no thread here runs the job, nor ends it
    }
    std::unique_lock lock(mutex);
    if (job.stage == Job::Stage::queued) {
      const auto queued = std::find_if(jobs.begin(), jobs.end(),
                                       [&job](const std::shared_ptr<Job>& each) { return each.get() == &job; });
      if (queued != jobs.end()) {
        jobs.erase(queued);
      }
      job.stage = Job::Stage::ended;
      return;
    }
    changed.wait(lock, [&job] { return job.stage == Job::Stage::ended; });
  }
};

JobThread::JobThread() : state_(std::make_shared<State>()) {}

JobThread::~JobThread() {
  if (state_->inForkedChild()) {
    // The thread stayed with the parent: joining it would wait for good, and so would
    // destroying the condition it may have waited on at the fork. The copy is left as it is.
    state_->thread.detach();
    neverDestroyed<std::shared_ptr<State>>(std::move(state_));
    return;
  }
  std::deque<std::shared_ptr<Job>> abandoned;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    for (const auto& job : state_->jobs) {
      job->stage = Job::Stage::ended;
    }
    abandoned.swap(state_->jobs);
  }
  state_->changed.notify_all();
  // A fulfiller that goes unfulfilled leaves its promise waiting for good.
  for (const auto& job : abandoned) {
    job->fulfiller->reject(KJ_EXCEPTION(DISCONNECTED, "the thread of the job ended before the job began"));
  }
  if (state_->thread.joinable()) {
    state_->thread.join();
  }
}

kj::Promise<void> JobThread::run(kj::Function<void()> work) {
  auto paf = kj::newPromiseAndCrossThreadFulfiller<void>();
  auto job = std::make_shared<Job>();
  job->work = kj::mv(work);
  job->fulfiller = kj::mv(paf.fulfiller);
  bool queued = false;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->thread.joinable()) {
      try {
        // The thread ends before the state does: the destructor joins it.
        state_->thread = std::thread([state = state_.get()] { state->serve(); });
        state_->process = ::getpid();
      } catch (const std::system_error&) {
      }
    }
    if (state_->thread.joinable()) {
      state_->jobs.push_back(job);
      queued = true;
    }
  }
  if (!queued) {
    // No thread could start: the job runs here, and the session goes on at the loop's pace.
    job->stage = Job::Stage::ended;
    State::settle(*job->fulfiller, kj::runCatchingExceptions([&job] { job->work(); }));
    return kj::mv(paf.promise);
  }
  state_->changed.notify_all();
  return paf.promise.attach(kj::defer([state = state_, job = kj::mv(job)] { state->abandon(*job); }));
}

}  // namespace vornak::kj_asio
