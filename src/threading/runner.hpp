#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "threading/exception_handler.hpp"

namespace vornak::threading {

class Runnable;

namespace detail {

// The operating-system thread of one Runnable: calls `pre` once, `run` until a stop is
// requested, then `post`, and hands every failure to the Runnable's exception handler.
class Runner {
public:
  Runner(std::weak_ptr<Runnable> runnable, std::string name, std::chrono::milliseconds joinTimeout,
         ExceptionHandler& exceptionHandler);
  // Joins the thread; a thread that does not end within the join time-out, or the thread that
  // runs this destructor itself, is detached.
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Launches a new loop thread unless a loop is running.
  void start();
  bool isRunning() const;
  void stop();
  // Ends the loop after the current pass and the waits of `pre` and `run` at once: a wait of
  // this thread that asks its stop check ends with WaitStopped, which ends the loop quietly.
  void requestStop();
  // Ends the loop after the current pass, whose waits go on.
  void requestLoopEnd();
  // Waits at most the join time-out for the loop to return (JoinTimeoutException otherwise),
  // then joins. Does nothing on the loop thread itself.
  void joinThread();
  void joinThreadAfterLoopReturn();
  bool isThisThreadRunnersThread() const;
  bool isStopRequested() const;
  bool hasThrown() const;

private:
  // What the loop thread uses. The thread owns it together with the Runner, so a thread that
  // was detached after a join time-out never touches a destroyed Runner.
  struct LoopState;

  static void loop(const std::shared_ptr<LoopState>& state);
  // `pre`, then `run` until a stop, with the stop request, or the runnable's own end of its waits
  // (`Runnable::endsOwnWaits`), as the thread's stop check.
  static void runPasses(Runnable& runnable, LoopState& state, const std::shared_ptr<Runnable>& held);
  void waitLoopReturn(std::shared_future<void> loopReturned) const;

  std::shared_ptr<LoopState> state_;
  std::string name_;
  std::chrono::milliseconds joinTimeout_;
  std::thread thread_;
  std::mutex joinMutex_;
  std::shared_future<void> loopReturned_;
  mutable std::shared_mutex threadMutex_;
};

}  // namespace detail
}  // namespace vornak::threading
