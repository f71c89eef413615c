/*
 * Runs a tree of Runnables, each with a detail::Runner that owns its thread, and starts, stops and
 * joins them from the top down. A parent owns its children through children_, while a child points
 * back weakly; each start also reports its runner to the ancestors, so that their stop can join
 * it. stopping_ keeps start and new children out from a stop request until stop or startAgain has
 * finished. stopMutex_ is taken before stateMutex_, and a parent's before its child's. Calls on
 * children go through a snapshot, without childrenMutex_ held.
 */
#include "threading/runnable.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <ios>
#include <system_error>

#include <boost/exception/errinfo_nested_exception.hpp>
#include <boost/exception_ptr.hpp>

#include "foundation/Exception.hpp"
#include "foundation/never_destroyed.hpp"
#include "logging/log_record.hpp"
#include "threading/join_timeout_exception.hpp"
#include "threading/runner.hpp"
#include "logging/exception_logging.hpp"

namespace vornak::threading {
namespace {

// Nice value of a thread that asked for high priority: clearly ahead of ordinary work, far
// from the -20 that would let one busy thread crowd out the rest of the machine.
constexpr int highPriorityNiceValue = -5;

void setSchedulingPolicy(int policy, int priority) {
  sched_param parameters{};
  parameters.sched_priority = priority;
  // The pthread call returns its error code and does not set errno.
  if (const int rc = pthread_setschedparam(pthread_self(), policy, &parameters); rc != 0) {
    QV_THROW(Exception(std::system_category().message(rc)));
  }
}

void raiseNiceness() {
  // On Linux a thread id given here changes that one thread, not the whole process.
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), highPriorityNiceValue) == 0) {
    return;
  }
  // Copied at once, because later calls such as logging may overwrite errno.
  const int error = errno;
  if (error == EPERM || error == EACCES) {
    logging::debug() << "Not permitted to raise the priority of this thread; it keeps its "
                        "normal priority.";
    return;
  }
  QV_THROW(Exception(std::system_category().message(error)));
}

const std::string& shownName(const std::string& name) {
  static const auto& anonymous = neverDestroyed<std::string>("Runnable");
  return name.empty() ? anonymous : name;
}

}  // namespace

Runnable::Runnable(std::string name, ExceptionHandler& handler,
                   std::chrono::milliseconds joinTimeout)
    : name_(std::move(name)), exceptionHandler_(handler), joinTimeout_(joinTimeout) {}

// Nothing may leave a destructor, so the outer handler also covers failures of the logging itself.
// Parts of derived classes are already gone here, so their overrides of stop no longer take part.
Runnable::~Runnable() {
  try {
    try {
      Runnable::stop();
    } catch (const JoinTimeoutException&) {
      logging::debug() << shownName(name_) << " failed to join its children.";
    }
    logging::trace() << shownName(name_) << " exiting.";
  } catch (...) {
    logException(logging::Severity::debug, std::current_exception(), "Runnable dtor");
  }
}

void Runnable::start() {
  // Checked without the lock first, because a running stop holds stateMutex_ through its joins and
  // start should not wait for that. The second check catches a stop that began while this call
  // waited for the lock.
  if (stopping_) {
    return;
  }
  std::lock_guard state(stateMutex_);
  if (stopping_) {
    return;
  }
  std::shared_ptr<detail::Runner> runner;
  {
    std::lock_guard lock(runnerMutex_);
    if (!runner_) {
      // Created on the first start and reused by later ones. The runner gets a weak pointer, so it
      // does not keep the Runnable alive by itself; shared_from_this throws when no shared_ptr
      // owns this object.
      runner_ = std::make_shared<detail::Runner>(std::weak_ptr<Runnable>(shared_from_this()), name_,
                                                 joinTimeout_, exceptionHandler_);
    }
    runner_->start();
    runner = runner_;
  }
  for (const auto& entry : childrenSnapshot()) {
    entry.second->start();
  }
  if (auto parent = lockParent()) {
    // Lets the ancestors join this thread even if this Runnable has left their tree by the time
    // they stop.
    parent->trackRunner(runner);
  }
}

void Runnable::requestStop() {
  if (stopping_) {
    return;
  }
  std::unique_lock stopLock(stopMutex_, std::try_to_lock);
  // Somebody else is already stopping or ending this subtree, so there is nothing left to ask for.
  if (!stopLock) {
    return;
  }
  std::lock_guard state(stateMutex_);
  stopping_ = true;
  // Its own thread first: a child whose stop fails (a module that reports what its end did not
  // do) leaves this one asked all the same.
  if (auto runner = currentRunner()) {
    runner->requestStop();
  }
  requestChildrenStop();
  // The Runnable stays in its parent's tree and keeps its children: a thread that ended on a
  // failure may be started again, and the tree is how a later stop reaches it.
}

void Runnable::stop() {
  // Set before any lock is taken, so that a start arriving from now on gives up.
  stopping_ = true;
  std::unique_lock stopLock(stopMutex_, std::try_to_lock);
  if (!stopLock) {
    // The thread that holds the lock may be waiting for this very loop to end.
    if (isLoopThread()) {
      return;
    }
    stopLock.lock();
  }
  std::string errors;
  {
    std::lock_guard state(stateMutex_);
    // Time-outs are collected as text, so one thread that hangs does not keep the others from
    // being stopped. They are thrown only after the tree has been taken apart and stopping_
    // cleared.
    errors += tryStopRunner();
    try {
      stopChildren();
    } catch (const JoinTimeoutException& e) {
      errors += e.what();
    }
    try {
      affirmStops();
    } catch (const JoinTimeoutException& e) {
      errors += e.what();
    }
    removeStopped();
    stopping_ = false;
  }
  checkTimeoutError(errors);
}

void Runnable::startAgain() {
  // Throws before start when any thread of the subtree timed out, so nothing is started then.
  // Otherwise stopping_ is clear again throughout the subtree, and start reaches the children
  // because they were kept.
  checkTimeoutError(endForStartAgain());
  start();
}

std::string Runnable::endForStartAgain() {
  std::lock_guard stopLock(stopMutex_);
  std::lock_guard state(stateMutex_);
  // Keeps `start` and new children out until the subtree has ended.
  stopping_ = true;
  std::string errors = tryStopRunner();
  for (const auto& entry : childrenSnapshot()) {
    // A child asked to stop through its own override (a save thread wakes up for it) ends.
    entry.second->requestStop();
    errors += entry.second->endForStartAgain();
  }
  stopping_ = false;
  return errors;
}

bool Runnable::hasThrown() const {
  const auto runner = currentRunner();
  return runner && runner->hasThrown();
}

bool Runnable::isStopRequested() const {
  const auto runner = currentRunner();
  // Before the first start there is no runner to ask, so a stop requested that early shows through
  // stopping_.
  return runner ? runner->isStopRequested() : stopping_.load();
}

bool Runnable::isRunning() const {
  const auto runner = currentRunner();
  return runner && runner->isRunning();
}

// Exceptions other than QVIOException match no handler here and pass through unchanged. A
// translated one carries the original as its nested exception.
void Runnable::translateRethrow(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const QVIOException& e) {
    if (e.code() == QV_ERROR_CONNECTION) {
      // A lost connection stays one, so that every front door reports it as such.
      throw;
    }
    QVDeviceException translated(e.what());
    translated << boost::errinfo_nested_exception(boost::exception_ptr(error));
    QV_THROW(translated);
  }
}

void Runnable::addChild(const std::shared_ptr<Runnable>& child) {
  if (!child || stopping_) {
    return;
  }
  {
    std::unique_lock lock(childrenMutex_);
    // A child that is already present keeps its entry. The lock ends before the parent is set,
    // since that takes the child's own locks.
    children_.try_emplace(child.get(), child);
  }
  setThisAsParentOf(*child);
}

void Runnable::addStartChild(const std::shared_ptr<Runnable>& child) {
  if (!child) {
    return;
  }
  addChild(child);
  if (!child->isRunning()) {
    child->start();
  }
}

void Runnable::addStartChild(std::shared_ptr<Runnable>&& child) {
  if (!child || stopping_) {
    return;
  }
  std::shared_ptr<Runnable> stored;
  {
    std::unique_lock lock(childrenMutex_);
    // std::move is only a cast, so child.get() still reads the pointer before it is moved from.
    // Afterwards `child` may be empty, which is why the work goes on with the entry in the map.
    stored = children_.try_emplace(child.get(), std::move(child)).first->second;
  }
  setThisAsParentOf(*stored);
  if (!stored->isRunning()) {
    stored->start();
  }
}

void Runnable::setThisAsParentOf(Runnable& child) {
  // Empty while the constructor runs, because no shared_ptr owns the object yet.
  auto self = weak_from_this().lock();
  if (!self) {
    QV_THROW(Exception("Attempt to add a child Runnable from parent's ctor"));
  }
  child.setParent(std::move(self));
}

void Runnable::setParent(std::weak_ptr<Runnable>&& parent) {
  // Keeps the link from changing in the middle of the child's own start or stop. parentMutex_ is
  // needed as well, for lockParent, which reads the link without this lock.
  std::lock_guard state(stateMutex_);
  std::lock_guard lock(parentMutex_);
  parent_ = std::move(parent);
}

// Does not stop the child; a thread it has already started stays tracked here, and this Runnable's
// stop still joins it. The caller must hold its own shared_ptr to the child, which is used after
// the map has let go of it.
void Runnable::removeChild(Runnable& child) {
  eraseChild(child);
  child.setParent({});
}

Runnable::Children Runnable::children() const { return childrenSnapshot(); }

std::size_t Runnable::numChildren() const {
  std::shared_lock lock(childrenMutex_);
  return children_.size();
}

void Runnable::requestChildrenStop() {
  // Every child is asked, also after one whose stop failed; the first failure comes after.
  std::exception_ptr failure;
  for (const auto& entry : childrenSnapshot()) {
    try {
      entry.second->requestStop();
    } catch (...) {
      if (!failure) {
        failure = std::current_exception();
      }
    }
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
}

void Runnable::requestLoopStop() {
  std::lock_guard lock(runnerMutex_);
  if (runner_) {
    runner_->requestLoopEnd();
  }
}

void Runnable::setPriority(Priority priority) {
  // Without a runner no thread has been started yet. The change applies to the calling thread, and
  // a failure is logged instead of being passed on.
  if (!currentRunner()) {
    return;
  }
  try {
    setPriorityOfCurrentThread(priority);
  } catch (const std::exception& e) {
    logging::debug() << "Failed to change priority of runnable " << name_ << ": " << e.what();
  } catch (...) {
    logging::debug() << "Failed to change priority of runnable " << name_ << ".";
  }
}

void Runnable::setPriorityOfCurrentThread(Priority priority) {
  switch (priority) {
    case Priority::normal:
    // Gets the same as normal; only high changes the nice value.
    case Priority::elevated:
      setSchedulingPolicy(SCHED_OTHER, 0);
      return;
    case Priority::high:
      setSchedulingPolicy(SCHED_OTHER, 0);
      raiseNiceness();
      return;
  }
}

void Runnable::print(std::ostream& os) const {
  // Held while doPrint reads children_. An override must not call numChildren or children, which
  // would lock childrenMutex_ again on the same thread.
  std::shared_lock lock(childrenMutex_);
  doPrint(os);
}

void Runnable::printChildren(std::ostream& os) const {
  std::shared_lock lock(childrenMutex_);
  doPrint(os);
  for (const auto& entry : children_) {
    os << '\n';
    entry.second->printChildren(os);
  }
}

void Runnable::doPrint(std::ostream& os) const {
  const auto flags = os.flags();
  os << std::boolalpha;
  os << "-- Runnable Log Data Start --------------------------\n"
     << "Runnable:       " << name_ << '\n'
     << "Children:       " << children_.size() << '\n'
     << "Status:  Threw: " << hasThrown() << '\n'
     << "       Stopped: " << isStopRequested() << '\n'
     << "       Running: " << isRunning() << '\n'
     << "-- Runnable Log Data End   --------------------------";
  os.flags(flags);
}

// Passes the runner up to the root: when C starts below B below A, B records it and then A does.
// It must not take stateMutex_, which a parent may hold while it waits for the child that is
// calling.
void Runnable::trackRunner(const std::weak_ptr<detail::Runner>& runner) {
  auto parent = lockParent();
  std::lock_guard lock(descendantRunnersMutex_);
  bool known = false;
  for (const auto& tracked : descendantRunners_) {
    // Neither ordered before the other means the same owner, which also works for expired
    // pointers. A restarted Runnable reuses its runner, so without this check it would be listed
    // twice.
    if (!tracked.owner_before(runner) && !runner.owner_before(tracked)) {
      known = true;
      break;
    }
  }
  if (!known) {
    descendantRunners_.push_back(runner);
  }
  if (parent) {
    parent->trackRunner(runner);
  }
}

std::string Runnable::tryStopRunner() {
  auto runner = currentRunner();
  if (!runner) {
    return {};
  }
  try {
    runner->stop();
  } catch (const JoinTimeoutException& e) {
    return e.what();
  }
  return {};
}

void Runnable::stopChildren() {
  std::string errors;
  // The snapshot is essential: each child's stop erases the child from children_ through
  // removeStopped, which needs childrenMutex_ exclusively.
  for (const auto& entry : childrenSnapshot()) {
    try {
      entry.second->stop();
    } catch (const JoinTimeoutException& e) {
      errors += e.what();
    }
  }
  checkTimeoutError(errors);
}

void Runnable::affirmStops() {
  std::vector<std::weak_ptr<detail::Runner>> runners;
  {
    std::lock_guard lock(descendantRunnersMutex_);
    // Takes the list out so that the joins, which may last up to their time-outs, do not block
    // trackRunner. Runners that no longer exist are skipped below.
    runners.swap(descendantRunners_);
  }
  std::string errors;
  for (const auto& tracked : runners) {
    if (auto runner = tracked.lock()) {
      try {
        runner->joinThread();
      } catch (const JoinTimeoutException& e) {
        errors += e.what();
      }
    }
  }
  checkTimeoutError(errors);
}

// Cuts the links in both directions, so a later start of this Runnable starts it alone until
// children are added again.
void Runnable::removeStopped() {
  std::shared_ptr<Runnable> parent;
  {
    std::lock_guard lock(parentMutex_);
    parent = parent_.lock();
    parent_.reset();
  }
  if (parent) {
    parent->eraseChild(*this);
  }
  Children dropped;
  {
    std::unique_lock lock(childrenMutex_);
    dropped.swap(children_);
  }
  // `dropped` goes out of scope without the lock: a child released here may be destroyed, and
  // its destructor calls back into this Runnable.
}

void Runnable::eraseChild(const Runnable& child) {
  // Declared outside the lock for the same reason as `dropped` in removeStopped: the child may be
  // destroyed with the node. An unknown child gives an empty node and changes nothing.
  Children::node_type node;
  {
    std::unique_lock lock(childrenMutex_);
    node = children_.extract(&child);
  }
}

// The copied pointers keep the children alive while the caller works through them; a child added
// meanwhile is not included.
Runnable::Children Runnable::childrenSnapshot() const {
  std::shared_lock lock(childrenMutex_);
  return children_;
}

std::shared_ptr<Runnable> Runnable::lockParent() const {
  std::lock_guard lock(parentMutex_);
  return parent_.lock();
}

// Copies the pointer so that a long join runs without runnerMutex_, and isRunning and the like
// still answer meanwhile.
std::shared_ptr<detail::Runner> Runnable::currentRunner() const {
  std::lock_guard lock(runnerMutex_);
  return runner_;
}

bool Runnable::isLoopThread() const {
  const auto runner = currentRunner();
  return runner && runner->isThisThreadRunnersThread();
}

void Runnable::checkTimeoutError(const std::string& text) {
  // Empty text means that no thread timed out.
  if (!text.empty()) {
    QV_THROW(JoinTimeoutException(text));
  }
}

}  // namespace vornak::threading
