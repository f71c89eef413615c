#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "modules/common/chunk_name_generator.hpp"
#include "modules/common/core_module.hpp"
#include "modules/common/exec_locked.hpp"
#include "modules/common/module_node_props.hpp"
#include "modules/common/module_param.hpp"
#include "modules/common/module_subscription.hpp"
#include "modules/common/served_request.hpp"
#include "qvInterface/qvCore/grids/PathSignalPair.hpp"
#include "threading/exception_carrier.hpp"
#include "threading/exception_handler.hpp"
#include "threading/task_queue.hpp"

namespace vornak {

class ClientSession;
class ModuleSave;

namespace detail {
// The handler a module's thread reports to: the module sees the failure that ends its thread
// on the way to the session's carrier. A base of the module, so that it exists before the
// thread starts and after it ends.
class ModuleThreadFailureRelay : public threading::ExceptionHandler {
protected:
  explicit ModuleThreadFailureRelay(threading::ExceptionHandler& next) : next_(next) {}
  threading::ExceptionHandler& next_;
};
}  // namespace detail

// The message of a failure, for a module that shows it in a parameter.
std::string describeFailure(const std::exception_ptr& failure);

// The base of every threaded module. No caller thread changes a module's measurement state:
// a parameter write is checked on the caller's thread and queued for the module thread;
// execute, finish and subscriptions of device nodes are requests the module thread serves at
// the start of its next pass (`handleExternalRequests`) while the caller waits up to 5 s; a
// failed queued write reaches the caller at a later call. Parameter reads, listings and
// module-node subscriptions run on the caller's thread under the module's locks. A concrete
// module stops its thread in its own destructor, before the members its `run` uses go.
//
// How every module fails. A thread that ends on a failure leaves a finished module: its
// failure reaches the session's carrier (the next call raises it), what it recorded is handed
// to the next read (`readRecordings`), and `execute`, `subscribe` and `unsubscribe` start the
// thread again, in its place in the tree of threads, on a connection that still works, or
// raise the failure again. A module whose connection to the server is lost ends its run at its
// next pass, whatever its own passes catch. A time base the server reports that a module
// cannot count with (`deviceTimeBase`) ends the run the same way, naming the device and the
// value. Failures found off the caller's thread that are not the thread's end (a save that
// wrote nothing, a refused write to the device, a subscription the server or the module
// refused, a recording module executed with nothing to record) are raised once, by the
// module's next call (`reportToNextCall`).
class BasicCoreModule : private detail::ModuleThreadFailureRelay, public CoreModule {
public:
  using ParamMap = std::map<std::string, std::shared_ptr<ModuleParam>>;
  using SubscriptionTable = std::unordered_map<std::string, PathSubscriptionInfo>;

  // The module's work ends at once, and nothing is waited for: the module thread's waits end
  // within a stop-check slice (a server that stopped answering holds it no longer), long work
  // ends early (`endRequested`), and from then on every pass of the thread only serves what
  // callers asked before (queued writes, requests, reads, a save) and does none of the module's
  // work. Modules that this one drives as children end alike.
  void requestEnd() override;
  // Asks the end (`requestEnd`), waits until the module thread has applied the queued writes
  // (at once unless a step of the module's own that does not wait for the server holds the
  // thread, at most 5 s), then, for a module that saves, has the save that "save/save" asked for
  // handed to the save thread and waits until that thread has written every save asked for (as
  // long as its writer makes progress; 9 s without any end the wait), then asks the thread to
  // stop: a stop is always asked for, whatever came before. Once the module thread has ended on
  // a failure, queued writes and saves are applied and written on the caller's thread. A queued
  // write that the running thread did not apply is dropped; such writes are thrown after the
  // stop was asked for, naming each, as is every save that was not written, naming its file
  // (both in one message when both happen). On the module thread itself (a thread that ends on
  // a failure) nothing is waited for: nobody else would apply the writes. A caller that stops
  // waiting (WaitStopped) leaves the module ending; calling this again completes the end.
  void requestStop() override;
  // While the module ends (`requestEnd`).
  bool endsOwnWaits() const override;
  void start() override;
  // Releases a reader waiting for results when the thread ends.
  void post() override;

  // Built on first use from the parameter map; callers hold the API mutex.
  const ModuleNodeProps& nodeProps();
  const std::string& baseDirectory() const { return baseDirectory_; }
  const std::string& sessionDirectoryName() const { return sessionDirectoryName_; }
  std::string getLocalPath(const std::string& path) const;

  // For tests: makes the module thread pause for `duration` at the start of its next pass and
  // returns once it has begun to pause (QVAPIException when the thread does not get there
  // within 10 s).
  void holdNextPassForTest(std::chrono::milliseconds duration);

  // Starts a running measurement over; nothing while the module is finished or ends.
  void restart();

  // The failure that ended the module thread; null while it runs or after a new start.
  std::exception_ptr threadFailure() const;

  // A mark that moves while the module thread gets on with its work: each pass it begins and
  // each request of its session to the server. A caller waiting for the thread gives up only
  // once the mark has stood still for a while (the thread hangs inside one step), not because
  // the thread's own work keeps it from serving.
  std::uint64_t threadProgress() const;

protected:
  // `directory` empty selects the default folder of module files.
  BasicCoreModule(std::string name, threading::ExceptionCarrier& carrier, ClientSession& session,
                  const std::string& directory, std::string sessionDirectoryName);
  ~BasicCoreModule() override;

  // The serving pass; every pass of a module's `run` begins with it.
  void handleExternalRequests();
  bool getTimeStampImpl(uint64_t& stamp, uint64_t newTime);
  ClientSession& session() { return session_; }
  DeviceType deviceType(const std::string& path);
  // Seconds per tick of the device that `path` names or lies below, as the server reports it;
  // a time base the module cannot count with is refused (`usableTimeBase`).
  double deviceTimeBase(const std::string& path);
  // Waits up to 5 s for the queued writes; "Timeout during set in <name> module." when they
  // are not applied by then.
  void flushSetQueue();

  // The module thread's side of subscriptions; `internal` marks the module's own.
  void subscribeSignal(const std::string& path, bool internal);
  void unsubscribeSignal(const std::string& path, bool internal);
  void subscribeModuleNode(const std::string& path);
  void unsubscribeModuleNode(const std::string& path);

  // The read of a module whose thread records results (its `readSpecifics`): the module
  // thread hands them over through `handOverRecordings` at its next serving (every pass
  // serves reads as it begins, and a module may call `serveRead` at further points); once
  // the thread has ended, on a failure or a stop, the caller takes them itself, and a restart
  // waits until it has. A read that the running thread does not serve within `timeout` is
  // withdrawn, takes nothing away and throws QVAPIException `timeoutMessage`.
  void readRecordings(CoreNodeTree& tree, std::chrono::milliseconds timeout = std::chrono::seconds(8),
                      const std::string& timeoutMessage = "Timeout during read.");
  // The module thread's side of `readRecordings`.
  void serveRead();
  // Whether the caller runs on the module thread (a hand-over served by it) rather than on a
  // caller's thread (a hand-over after the thread ended).
  bool onModuleThread() const;
  // For long work of the module thread, between its steps: the module is being stopped, so the
  // work ends early instead of holding the stop, also while queued writes are still applied.
  bool endRequested() const { return ending_ || isStopRequested(); }
  // For failures found off the caller's thread that do not end the module thread: the next
  // call of the module (a write, a read, a subscription, an execute) raises it, once.
  void reportToNextCall(std::exception_ptr failure);

  // Hooks of the concrete modules.
  // Whether the module records what a caller subscribes, so that a run without a usable
  // subscription records nothing: such a run ends, and the next call says why.
  virtual bool recordsSubscriptions() const { return false; }
  virtual void readSpecifics(CoreNodeTree& tree) {}
  // Moves what the module thread recorded into a reader's tree, as a read returns it. Runs on
  // the module thread when it serves a read, or on the caller's thread once the thread has
  // ended; never on both at once.
  virtual void handOverRecordings(CoreNodeTree& tree) {}
  // On the module thread, when it ends on `failure`, before a caller can see the module
  // finished: a module that shows its state in parameters says so there.
  virtual void onThreadFailure(const std::exception_ptr& failure) {}
  virtual void onFinish() {}
  virtual void subscribePrepare() {}
  // No value refuses the node or signal; a value (an empty owner too) accepts it.
  virtual std::optional<std::shared_ptr<ModuleSigInfo>> subscribeDetail(const PathSignalPair& pair, bool internal) {
    return std::shared_ptr<ModuleSigInfo>();
  }
  virtual void unsubscribeDetail(const PathSignalPair& pair, const std::shared_ptr<ModuleSigInfo>& info,
                                 bool internal) {}
  // For `subscribeDetail`: refuses the node or signal, saying why; a caller's refused
  // subscription is raised by the module's next call with that reason.
  std::nullopt_t refuseSubscription(std::string why);
  virtual void resetState() {}
  // A module that saves: hands its results to its `ModuleSave::handleSaving`. Every pass of
  // the module calls it, and so does the serving of a save (`save`, the end of the module).
  virtual void serveSaves() {}
  // A module whose results a caller may copy while the module thread works (they have a lock
  // of their own, which the thread never holds while it waits for the server) copies them, with
  // the device they were measured on, and returns true: its saves never wait for the thread.
  virtual bool copyResultsBeside(CoreNodeTree& copy, DeviceType& device) { return false; }
  virtual void saveLookupImpl(const CoreNodeTree& tree, const std::string& fileName,
                              const FileFormatProperties& properties, const DeviceType& deviceType) {}

  // Module operations.
  void doExecute() override;
  void doTrigger() override {}
  void doFinish() override;
  bool doFinished() override { return finished_; }
  void raiseReported() override { rethrowDeferred(); }
  bool doTimestamp(uint64_t&) override { return true; }
  void doSubscribe(const std::string& path) override;
  void doUnsubscribe(const std::string& path) override;
  std::vector<std::string> doListNodes(const std::string& path, uint32_t flags) override;
  std::string doListNodesJson(const std::string& path, uint32_t flags) override;
  void doSet(const std::string& path, const std::string& value) override;
  void doSet(const std::string& path, int64_t value) override;
  void doSet(const std::string& path, double value) override;
  void doSet(const std::string& path, std::complex<double> value) override;
  void doSet(const std::string& path, const CoreVectorData& value) override;
  CoreNodeTree doGetNodes(const std::string& path) override;
  int64_t doGetInt(const std::string& path) override;
  double doGetDouble(const std::string& path) override;
  std::complex<double> doGetComplex(const std::string& path) override;
  std::string doGetString(const std::string& path) override;
  CoreVectorData doGetVector(const std::string& path) override;
  // A module that saves hands what it holds now to its save thread before this returns: on
  // the module thread at the start of its next pass, before a new file name starts a running
  // measurement over, or on the caller's thread once the module thread has ended.
  void doSave(const std::string& fileName) override;
  void doSaveNodes(const CoreNodeTree& tree, const std::string& fileName, const FileFormatProperties& properties,
                   const DeviceType& deviceType) override {
    saveLookupImpl(tree, fileName, properties, deviceType);
  }
  void doReadNodes(CoreNodeTree& tree) override;
  void doReadAndCache(const std::string& path) override;
  void doSelectNextNode(std::string& path, QVValueType_enum& type, uint64_t& count) override;
  CoreNodeTree::value_type doCurrentEntry() override;
  PointerRepository& doModuleEventRepository() override { return eventRepository_; }

  std::atomic<bool> finished_{true};
  std::string baseDirectory_;
  std::string sessionDirectoryName_;
  std::atomic<bool> interrupt_{false};
  bool clearHistory_ = false;
  std::uint64_t historyLength_ = 100000;
  std::mutex moduleMutex_;
  std::shared_ptr<ChunkNameGenerator> chunkNameGenerator_ = std::make_shared<ChunkNameGenerator>();
  SubscriptionTable subscriptions_;
  std::mutex paramMutex_;
  ParamMap params_;

private:
  friend class ModuleSave;

  template <class Value>
  void queueSet(const std::string& path, const std::shared_ptr<ModuleParam>& param, Value value);
  std::shared_ptr<ModuleParam> findParam(const std::string& path);
  // Raises a failed queued write, else a failure handed over by `reportToNextCall`, once each.
  void rethrowFailedSet();
  void rethrowDeferred();
  // `handOverRecordings` for a read: a save that finds nothing afterwards says that a read
  // took the results.
  void handOverTo(CoreNodeTree& tree);
  // Before serving an execute: a time base of a recorded device that the module cannot count
  // with is refused by every execute, not only by the call that met it first.
  void checkRecordedTimeBases();
  // Takes `failure` back when it still waits for the next call; whether it did.
  bool takeReported(const std::exception_ptr& failure);
  // Whether `failure` still waits for the next call.
  bool isReported(const std::exception_ptr& failure);
  // For a caller's thread: the module thread starts the run over at its next pass.
  void restartAtNextPass() { restartAsked_ = true; }
  // A run that a save's new name started over failed to start: the save went out all the same,
  // and the next call raises the failure, as it would for a write of the name.
  void reportRestartFailure(std::exception_ptr failure);
  // After serving an execute: a recording module without a usable subscription ends its run.
  void checkSomethingToRecord();
  // A caller's subscription that gave the module no signal to record.
  void reportRefusedSubscription(const PathSignalPair& pair, const std::string& why);
  void doHandleException(const std::exception_ptr& error) override;
  // Before a request that needs the module thread: after a failure, starts the thread again
  // on a working connection, or raises the failure again.
  void restartAfterFailure();
  // At the start of every pass: ends the run once the connection that worked is gone.
  void checkConnection();
  // Runs `take` on the caller's thread if the module thread has ended, with a restart held
  // off meanwhile; false, without running it, while the thread runs.
  template <class Take>
  bool whileThreadEnded(Take&& take);
  void handleSubscribeUnsubscribe(AsymmetricLock<std::string>& slot, const std::string& path, bool subscribe);
  void handleSubscribeUnsubscribeModuleNode(const std::string& path, bool subscribe, const char* message);
  void holdIfAsked();
  // Applies queued writes on the caller's thread once the module thread has ended.
  void applyWritesAfterThreadEnded();
  // Has the save served (`ModuleSave::serveRequest`) and waits for it, as a read waits.
  void requestSave(const std::optional<std::string>& fileName);
  // The module thread's side of `requestSave`.
  void serveSave();
  // For `requestStop`: serves the save "save/save" asked for and waits until every save is
  // written; what was not written comes back.
  std::exception_ptr finishSaves();
  // For `requestStop`: waits until the module thread has applied the queued writes, then drops
  // those it did not apply; the local paths of the writes that were not made come back, unless
  // the thread had ended before the module's end began (its failure was raised then).
  std::vector<std::string> finishWrites(bool threadRan);
  // The end of a serving pass while the module ends: the rest of the pass is the module's work.
  [[noreturn]] void endServingPass();

  ClientSession& session_;
  PointerRepository eventRepository_;
  std::unique_ptr<ModuleNodeProps> nodeProps_;
  CoreNodeTree readCache_;
  std::uint32_t readCacheState_ = 0;
  CoreNodeTree::iterator currentEntry_;
  AsymmetricLock<detail::NoType> finishSlot_;
  AsymmetricLock<std::string> subscribeSlot_;
  AsymmetricLock<std::string> unsubscribeSlot_;
  AsymmetricLock<detail::NoType> executeSlot_;
  std::unique_ptr<threading::TaskQueue> setQueue_ = std::make_unique<threading::TaskQueue>();

  mutable std::mutex failureMutex_;
  std::exception_ptr threadFailure_;
  // Failures for the next calls, oldest first: each is raised once, none replaces another.
  std::deque<std::exception_ptr> deferredFailures_;
  std::uint64_t droppedFailures_ = 0;
  std::atomic<bool> restartAsked_{false};
  // Set once a caller's end of the module has waited for its saves: a second end waits for
  // nothing.
  std::atomic<bool> savesFinished_{false};
  // Held while the thread is started again after a failure, and by `whileThreadEnded`.
  std::mutex threadStartMutex_;
  std::atomic<std::thread::id> threadId_{};
  std::atomic<std::uint64_t> passesBegun_{0};
  std::atomic<bool> ending_{false};
  // While the module ends, its thread's waits end from this time on (steady clock ticks): from
  // the start while it works, a grace after a serving pass began while it serves
  // (`handleExternalRequests`).
  std::atomic<std::chrono::steady_clock::rep> waitsEndFrom_{0};
  // The reason `subscribeDetail` gave for its last refusal; empty when it gave none.
  std::string subscriptionRefusal_;
  // Set at the first pass that finds the session connected: a session that never was (a
  // module made for tests or listings) is no lost connection.
  bool sawConnection_ = false;

  // A read waiting for the module thread, into the reader's tree.
  ServedRequest<CoreNodeTree*> readRequest_;

  // The save of the module, set by `ModuleSave` while it exists; null for a module that does
  // not save.
  ModuleSave* moduleSave_ = nullptr;
  // A save waiting for the module thread, under its file name (none: the current one).
  ServedRequest<std::optional<std::string>> saveRequest_;

  std::mutex holdMutex_;
  std::condition_variable holdStarted_;
  std::chrono::milliseconds holdFor_{0};
  bool holding_ = false;
};

}  // namespace vornak
