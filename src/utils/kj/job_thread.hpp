#pragma once

#include <memory>

#include <kj/async.h>
#include <kj/function.h>

namespace vornak::kj_asio {

// One thread of its own that runs jobs in the order they are given, for an event loop that
// must not spend its own time on them: the loop goes on receiving while a job runs. Each job's
// promise settles on the loop that gave the job, once it has run, with what it threw. Dropping
// that promise takes back a job that has not begun and waits for one that has, so that what a
// job reads may go with its promise. The thread starts with the first job; a job given when
// no thread can be started runs at once, on the caller's thread.
class JobThread {
public:
  JobThread();
  JobThread(const JobThread&) = delete;
  JobThread& operator=(const JobThread&) = delete;
  // Takes back the jobs that have not begun, waits for the one that runs, and ends the thread;
  // in a forked child, whose copy has no thread, it leaves the parent's alone.
  ~JobThread();

  kj::Promise<void> run(kj::Function<void()> job);

private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vornak::kj_asio
