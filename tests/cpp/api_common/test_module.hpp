#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/common/module_map.hpp"
#include "foundation/Exception.hpp"
#include "modules/common/basic_core_module.hpp"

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

// A threaded module whose numeric and vector parameters live in the probe, written at once
// rather than by the module thread, so that tests see them without waiting; its thread serves
// requests, or leaves one failure in the carrier when the test asks for it.
class TestModule final : public BasicCoreModule {
public:
  TestModule(threading::ExceptionCarrier& carrier, ClientSession& session, std::shared_ptr<ModuleProbe> probe)
      : BasicCoreModule("test module", carrier, session, "/tmp", ""), probe_(std::move(probe)) {
    ++probe_->live;
  }
  ~TestModule() override { --probe_->live; }

  void run() override {
    handleExternalRequests();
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
  double doProgress() override { return 1.0; }
  int64_t doGetInt(const std::string& path) override { return probe_->integers.at(path); }
  double doGetDouble(const std::string& path) override { return probe_->doubles.at(path); }
  CoreVectorData doGetVector(const std::string&) override { return probe_->vector; }
  void doSet(const std::string& path, int64_t value) override { probe_->integers[path] = value; }
  void doSet(const std::string& path, double value) override { probe_->doubles[path] = value; }
  void doSet(const std::string&, const CoreVectorData& value) override { probe_->vector = value; }
  using BasicCoreModule::doSet;

private:
  std::shared_ptr<ModuleProbe> probe_;
};

inline detail::ModuleMakers testModuleMakers(std::shared_ptr<ModuleProbe> probe) {
  detail::ModuleMakers makers;
  makers.module = [probe](CoreModuleType, threading::ExceptionCarrier& carrier, ClientSession& session,
                          const std::string&, const std::string&) -> std::shared_ptr<CoreModule> {
    probe->levels.push_back(std::to_string(static_cast<int>(session.apiLevel())));
    auto module = std::make_shared<TestModule>(carrier, session, probe);
    module->start();
    return module;
  };
  return makers;
}

}  // namespace vornak::test
