#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "threading/exception_handler.hpp"

namespace vornak::threading {

namespace detail {
class Runner;
}  // namespace detail

// A named unit of work on a thread of its own: `pre` once, `run` until a stop is requested,
// `post` once. Runnables form a tree; starting or stopping a parent starts or stops its
// children, and a parent's stop makes sure every thread started below it has ended.
// Failures of the hooks go to the ExceptionHandler, never out of the thread. A Runnable keeps
// its place in the tree until it is stopped: one whose thread ended on a failure can be
// started again (`startAgain`), and its ancestors' stops reach the new threads.
//
// A Runnable must be owned by a std::shared_ptr before it is started or given children.
class Runnable : public std::enable_shared_from_this<Runnable> {
public:
  // Scheduling requests. `high` raises the thread's priority within normal time-sharing
  // scheduling where the process is permitted to; it never switches to a real-time policy,
  // which could starve the rest of the machine.
  enum class Priority : int { normal = 0, elevated = 1, high = 2 };

  using Children = std::map<const Runnable*, std::shared_ptr<Runnable>>;

  static constexpr std::chrono::milliseconds defaultJoinTimeout{10000};

  Runnable(std::string name, ExceptionHandler& handler, std::chrono::milliseconds joinTimeout);
  virtual ~Runnable();
  Runnable(const Runnable&) = delete;
  Runnable& operator=(const Runnable&) = delete;

  // Starts this thread, then the children. Does nothing while a stop is pending.
  virtual void start();
  // Asks this Runnable and its children to stop, without waiting. The tree stays as it is
  // until `stop` or `startAgain`. A child whose own override fails is reported after every
  // child was asked.
  virtual void requestStop();
  // Stops and joins this Runnable, its children and every thread started below it. Throws one
  // JoinTimeoutException with the texts of all threads that did not end in time.
  virtual void stop();
  // Joins the ended threads of this Runnable and of its children and starts them again, in
  // the same place of the tree. Throws one JoinTimeoutException, and starts nothing, when a
  // thread of the subtree does not end within its join time-out.
  void startAgain();
  virtual bool hasThrown() const;
  virtual bool isStopRequested() const;
  virtual bool isRunning() const;
  // Whether the runnable ends the waits of its own thread now, short of a stop: an owner that
  // is ending it needs it to come round to the start of a pass (to serve what the owner waits
  // for) while it may be waiting for a peer that stopped answering. The thread's stop check then
  // says stop, and a pass that a stopped wait cut short is followed by the next one instead of
  // ending the loop. Asked on the runnable's thread at every look of its waits.
  virtual bool endsOwnWaits() const { return false; }

  virtual void pre() {}
  virtual void run() {}
  virtual void post() {}
  // Rethrows `error`; an input/output failure surfaces as a failure of the device, but for a
  // lost connection, which keeps its class and code.
  [[noreturn]] virtual void translateRethrow(const std::exception_ptr& error);

  void addChild(const std::shared_ptr<Runnable>& child);
  void addStartChild(const std::shared_ptr<Runnable>& child);
  void addStartChild(std::shared_ptr<Runnable>&& child);
  void setThisAsParentOf(Runnable& child);
  void setParent(std::weak_ptr<Runnable>&& parent);
  void removeChild(Runnable& child);
  Children children() const;
  std::size_t numChildren() const;
  void requestChildrenStop();
  // Ends the loop after the current `run`; stop state, children and parent stay as they are.
  void requestLoopStop();

  // Meant for the Runnable's own thread (module threads call it from `pre`).
  void setPriority(Priority priority);
  static void setPriorityOfCurrentThread(Priority priority);

  const std::string& name() const { return name_; }
  const Runnable* id() const { return this; }

  void print(std::ostream& os) const;
  void printChildren(std::ostream& os) const;
  static Runnable& dereference(const Children::value_type& entry) { return *entry.second; }

protected:
  // Writes the status block; the caller holds `childrenMutex_` shared.
  virtual void doPrint(std::ostream& os) const;
  ExceptionHandler& exceptionHandler() const { return exceptionHandler_; }

private:
  void trackRunner(const std::weak_ptr<detail::Runner>& runner);
  std::string tryStopRunner();
  void stopChildren();
  // `startAgain`'s half that ends the subtree's threads; returns the join time-out texts.
  std::string endForStartAgain();
  void affirmStops();
  void removeStopped();
  void eraseChild(const Runnable& child);
  Children childrenSnapshot() const;
  std::shared_ptr<Runnable> lockParent() const;
  std::shared_ptr<detail::Runner> currentRunner() const;
  bool isLoopThread() const;
  static void checkTimeoutError(const std::string& text);

  const std::string name_;
  ExceptionHandler& exceptionHandler_;
  const std::chrono::milliseconds joinTimeout_;
  std::shared_ptr<detail::Runner> runner_;
  mutable std::mutex runnerMutex_;
  Children children_;
  mutable std::shared_mutex childrenMutex_;
  std::weak_ptr<Runnable> parent_;
  mutable std::mutex parentMutex_;
  std::vector<std::weak_ptr<detail::Runner>> descendantRunners_;
  std::mutex descendantRunnersMutex_;
  std::atomic<bool> stopping_{false};
  std::mutex stopMutex_;
  mutable std::mutex stateMutex_;
};

}  // namespace vornak::threading
