#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "io/protocol/session/main_client_connection_factory.hpp"
#include "modules/common/basic_core_module.hpp"
#include "modules/common/module_param_factory.hpp"
#include "modules/common/module_save.hpp"
#include "qvInterface/qvCore/session/ClientSession.hpp"
#include "qvInterface/qvCore/nodes/CoreNode.hpp"
#include "foundation/Exception.hpp"
#include "threading/exception_carrier.hpp"
#include "threading/stop_check.hpp"
#include "utils/shared_maker.hpp"
#include "support/message_of.hpp"

namespace vornak::test {

// What a test module did, in order, as the test reads it.
class Journal {
public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

// A threaded module with one parameter of each kind and the save parameters. Its results are
// one demodulator node with one value; change handlers, resets and subscription hooks are
// journalled.
class ParamModule final : public BasicCoreModule, public utils::SharedMaker<ParamModule> {
public:
  static constexpr const char* moduleName = "testModule";

  ParamModule(threading::ExceptionCarrier& carrier, ClientSession& session, const std::string& directory,
              std::shared_ptr<Journal> journal)
      : BasicCoreModule(moduleName, carrier, session, directory, ""), journal_(std::move(journal)) {
    ModuleParamFactory factory(params_, paramMutex_);
    factory.makeParam(x_, "x", ParamLimits<double>{2.0, 100.0, nullptr, nullptr}, 5.0, *this, &ParamModule::onX,
                      paramOrdinary);
    factory.makeParam(count_, "count", ParamLimits<long long>{-1000, 1000, nullptr, nullptr}, 0LL, &countMember_,
                      *this, &ParamModule::onCount, paramOrdinary);
    factory.makeParam(name_, "name", ParamLimits<std::string>{}, std::string("start"), *this, &ParamModule::onName,
                      paramOrdinary);
    factory.makeParam(status_, "status", ParamLimits<long long>{}, 0LL, paramOrdinary | paramReadOnly);
    factory.makeParam(history_, "historylength", ParamLimits<long long>{0, 1000000, nullptr, nullptr},
                      &historyLength_, paramOrdinary);
    factory.makeParam(wave_, "wave", ParamLimits<std::vector<double>>{}, std::vector<double>{1.0, 2.0}, *this,
                      &ParamModule::onWave, paramOrdinary);
    save_ = std::make_unique<ModuleSave>(carrier, sessionDirectoryName_, *this, baseDirectory_, "testscan", "test");
    auto node = std::make_shared<qvData<CoreDouble>>(false, CoreDouble(1, 0.5));
    node->getLastChunkHeader()->createdtimestamp = 1;
    results_.insert("/dev1234/demods/0/sample", node);
  }
  ~ParamModule() override { stopQuietly(); }

  // Stops the thread before the members it uses go.
  void stopQuietly() {
    try {
      stop();
    } catch (const std::exception&) {
    }
  }

  void pre() override { save_->addStart(*this); }
  void run() override {
    handleExternalRequests();
    std::exception_ptr failure;
    {
      std::lock_guard lock(testMutex_);
      failure = std::exchange(failNextPass_, nullptr);
      if (std::exchange(emptyResults_, false)) {
        results_.clear();
        results_.insert("/dev1234/demods/0/sample", std::make_shared<qvData<CoreDouble>>(true));
      }
    }
    if (failure) {
      std::rethrow_exception(failure);
    }
    if (recording_) {
      // One value a pass, as a module thread records what it measures.
      auto& node = recorded_["/dev1234/demods/0/count"];
      if (!node) {
        node = std::make_shared<qvData<CoreDouble>>(false);
      }
      auto& values = static_cast<qvData<CoreDouble>&>(*node);
      values.growBy(1);
      const auto pass = passes_.load() + 1;
      values.getLastDataChunk().data.emplace_back(pass, static_cast<double>(pass));
      passes_.store(pass);
    }
    serveSaves();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // Returns once the module thread has applied every queued write.
  void waitForWrites() { flushSetQueue(); }
  const SubscriptionTable& subscriptions() const { return subscriptions_; }
  ModuleSave& moduleSave() { return *save_; }
  long long countMember() const { return countMember_; }
  void refuseSignalsContaining(std::string text) { refused_ = std::move(text); }
  // From now on a run without a usable subscription records nothing.
  void recordWhatIsSubscribed() { recordsWhatIsSubscribed_ = true; }
  // The module thread's next pass ends it with `failure`, as a lost connection or a failed
  // allocation would; the module is held meanwhile.
  void failNextPass(std::exception_ptr failure) {
    std::lock_guard lock(testMutex_);
    failNextPass_ = std::move(failure);
  }
  // From now on every pass records one chunk of one value, the number of the pass, which reads
  // hand over.
  void startRecording() { recording_ = true; }
  // From the next pass on, the results are a node that holds no chunk.
  void emptyResults() {
    std::lock_guard lock(testMutex_);
    emptyResults_ = true;
  }
  // From now on a restart drops the results, as a measurement that starts over does.
  void clearResultsOnReset() { resetClearsResults_ = true; }
  using BasicCoreModule::threadFailure;
  // From now on a write of "name" waits, as it is applied, as a wait for a server that stopped
  // answering does: until a stop or the module's end cuts it short.
  void makeNameWritesWaitForever() { nameWritesWait_ = true; }
  // Whether a write of "name" waits now.
  bool nameWriteWaits() const { return nameWriteWaiting_; }
  // Values recorded so far; the n-th value has timestamp n.
  std::uint64_t recordedPasses() const { return passes_.load(); }
  // The executes that callers began: each holds the module's API mutex from then until it
  // returns.
  std::uint64_t executesBegun() const { return executesBegun_.load(); }

protected:
  void doExecute() override {
    ++executesBegun_;
    BasicCoreModule::doExecute();
  }
  double doProgress() override { return 0.0; }
  bool recordsSubscriptions() const override { return recordsWhatIsSubscribed_; }
  void readSpecifics(CoreNodeTree& tree) override { readRecordings(tree); }
  void handOverRecordings(CoreNodeTree& tree) override {
    for (auto& [path, node] : recorded_) {
      tree[path] = node;
    }
    recorded_.clear();
  }
  void resetState() override {
    journal_->add("reset");
    if (resetClearsResults_) {
      results_.clear();
    }
  }
  void serveSaves() override { save_->handleSaving(results_, LazyDeviceType(DeviceType())); }
  std::optional<std::shared_ptr<ModuleSigInfo>> subscribeDetail(const PathSignalPair& pair, bool internal) override {
    journal_->add("offer " + pair.path + " " + pair.signalString);
    if (!refused_.empty() && pair.signalString.find(refused_) != std::string::npos) {
      return refuseSubscription("the test module takes no signal with '" + refused_ + "'.");
    }
    return std::shared_ptr<ModuleSigInfo>();
  }
  void unsubscribeDetail(const PathSignalPair& pair, const std::shared_ptr<ModuleSigInfo>&, bool) override {
    journal_->add("drop " + pair.path + " " + pair.signalString);
  }

private:
  void onX() { journal_->add("x"); }
  void onCount() { journal_->add("count"); }
  void onName() {
    if (nameWritesWait_) {
      nameWriteWaiting_ = true;
      threading::sleepStoppable(std::chrono::hours(1));
    }
    journal_->add("name");
  }
  void onWave() { journal_->add("wave"); }

  std::shared_ptr<Journal> journal_;
  long long countMember_ = 0;
  std::string refused_;
  std::atomic<bool> recordsWhatIsSubscribed_{false};
  std::mutex testMutex_;
  std::exception_ptr failNextPass_;
  bool emptyResults_ = false;
  std::atomic<bool> recording_{false};
  std::atomic<bool> resetClearsResults_{false};
  std::atomic<std::uint64_t> passes_{0};
  std::atomic<std::uint64_t> executesBegun_{0};
  std::atomic<bool> nameWritesWait_{false};
  std::atomic<bool> nameWriteWaiting_{false};
  CoreNodeTree recorded_;
  std::shared_ptr<ModuleParamDouble> x_;
  std::shared_ptr<ModuleParamInt> count_;
  std::shared_ptr<ModuleParamString> name_;
  std::shared_ptr<ModuleParamInt> status_;
  std::shared_ptr<ModuleParamInt> history_;
  std::shared_ptr<ModuleParamVector<double>> wave_;
  std::unique_ptr<ModuleSave> save_;
  CoreNodeTree results_;
};

// A started test module on a session that is never connected.
struct ModuleUnderTest {
  explicit ModuleUnderTest(const std::string& directory = "/tmp") {
    module = ParamModule::makeShared(carrier, session, directory, journal);
    module->start();
  }
  ~ModuleUnderTest() { module->stopQuietly(); }

  threading::ExceptionCarrier carrier{1024};
  ClientSession session{"127.0.0.1", 1, makeClientConnection(DataServerKind::unknown), QV_API_LEVEL6};
  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
  std::shared_ptr<ParamModule> module;
};

}  // namespace vornak::test
