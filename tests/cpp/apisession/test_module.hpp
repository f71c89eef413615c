#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/common/module_map.hpp"
#include "modules/common/core_module.hpp"
#include "qvInterface/qvCore/Exception.hpp"

namespace vornak::test {

// What the test modules of one test share with the test.
struct ModuleProbe {
  std::atomic<bool> failNext{false};  // the next loop of any module reports a failure
  std::atomic<bool> failed{false};    // set once that failure is in the carrier
  std::map<std::string, int64_t> integers;
  std::map<std::string, double> doubles;
  CoreVectorData vector;  // what getVector returns and setVector stores
  std::vector<std::string> levels;  // "connect ..." lines of the sessions modules were given
  int live = 0;
};

// A module that keeps its parameters in the probe; its worker thread only waits, or leaves
// one failure in the carrier when the test asks for it.
class TestModule final : public CoreModule {
public:
  TestModule(threading::ExceptionHandler& handler, std::shared_ptr<ModuleProbe> probe)
      : CoreModule("test module", handler, std::chrono::milliseconds(10000)), probe_(std::move(probe)) {
    ++probe_->live;
  }
  ~TestModule() override { --probe_->live; }

  void run() override {
    if (probe_->failNext.exchange(false)) {
      exceptionHandler().handleException(std::make_exception_ptr(Exception("module thread broke")));
      probe_->failed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // Waits until the failure asked for has reached the carrier.
  static void failAndWait(ModuleProbe& probe) {
    probe.failNext = true;
    while (!probe.failed) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

protected:
  void doExecute() override {}
  void doTrigger() override {}
  void doFinish() override {}
  bool doFinished() override { return true; }
  double doProgress() override { return 1.0; }
  void doSubscribe(const std::string&) override {}
  void doUnsubscribe(const std::string&) override {}
  void doSave(const std::string&) override {}
  std::vector<std::string> doListNodes(const std::string&, uint32_t) override { return {}; }
  std::string doListNodesJson(const std::string&, uint32_t) override { return "{}"; }
  CoreNodeTree doGetNodes(const std::string&) override { return {}; }
  int64_t doGetInt(const std::string& path) override { return probe_->integers.at(path); }
  double doGetDouble(const std::string& path) override { return probe_->doubles.at(path); }
  std::string doGetString(const std::string&) override { return {}; }
  CoreVectorData doGetVector(const std::string&) override { return probe_->vector; }
  void doSet(const std::string&, const std::string&) override {}
  void doSet(const std::string& path, int64_t value) override { probe_->integers[path] = value; }
  void doSet(const std::string& path, double value) override { probe_->doubles[path] = value; }
  void doSet(const std::string&, std::complex<double>) override {}
  void doSet(const std::string&, const CoreVectorData& value) override { probe_->vector = value; }
  void doReadNodes(CoreNodeTree&) override {}
  void doReadAndCache(const std::string&) override {}
  void doSelectNextNode(std::string&, QVValueType_enum&, uint64_t&) override {}
  std::shared_ptr<QvNode> doCurrentNode() override { return nullptr; }

private:
  std::shared_ptr<ModuleProbe> probe_;
};

inline detail::ModuleMakers testModuleMakers(std::shared_ptr<ModuleProbe> probe) {
  detail::ModuleMakers makers;
  makers.module = [probe](CoreModuleType, threading::ExceptionCarrier& carrier, ClientSession& session,
                          const std::string&, const std::string&) -> std::shared_ptr<CoreModule> {
    probe->levels.push_back(std::to_string(static_cast<int>(session.apiLevel())));
    auto module = std::make_shared<TestModule>(carrier, probe);
    module->start();
    return module;
  };
  return makers;
}

}  // namespace vornak::test
