#pragma once

#include <complex>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "api/common/pointer_repository.hpp"
#include "qvInterface/qvCore/CoreNodeTree.hpp"
#include "qvInterface/qvCore/CoreVectorData.hpp"
#include "qvInterface/qvCore/QvNode.hpp"
#include "qvInterface/qvCore/qvTypes.h"
#include "threading/runnable.hpp"

namespace vornak {

// The public face of a measurement module. Each operation holds the module's API mutex while
// the module's implementation runs, so callers never meet the worker thread half-way through
// a change.
class CoreModule : public threading::Runnable {
  template <class F>
  decltype(auto) locked(F&& f) {
    std::lock_guard lock(apiMutex_);
    return f();
  }

public:
  using threading::Runnable::Runnable;

  void execute() { locked([this] { doExecute(); }); }
  void trigger() { locked([this] { doTrigger(); }); }
  void finish() { locked([this] { doFinish(); }); }
  bool finished() { return locked([this] { return doFinished(); }); }
  double progress() { return locked([this] { return doProgress(); }); }
  void subscribe(const std::string& path) { locked([&] { doSubscribe(path); }); }
  void unsubscribe(const std::string& path) { locked([&] { doUnsubscribe(path); }); }
  void save(const std::string& fileName) { locked([&] { doSave(fileName); }); }
  std::vector<std::string> listNodes(const std::string& path, uint32_t flags) {
    return locked([&] { return doListNodes(path, flags); });
  }
  std::string listNodesJson(const std::string& path, uint32_t flags) {
    return locked([&] { return doListNodesJson(path, flags); });
  }
  CoreNodeTree getNodes(const std::string& path) { return locked([&] { return doGetNodes(path); }); }
  int64_t getInt(const std::string& path) { return locked([&] { return doGetInt(path); }); }
  double getDouble(const std::string& path) { return locked([&] { return doGetDouble(path); }); }
  std::string getString(const std::string& path) { return locked([&] { return doGetString(path); }); }
  CoreVectorData getVector(const std::string& path) { return locked([&] { return doGetVector(path); }); }
  void set(const std::string& path, const std::string& value) { locked([&] { doSet(path, value); }); }
  void set(const std::string& path, int64_t value) { locked([&] { doSet(path, value); }); }
  void set(const std::string& path, double value) { locked([&] { doSet(path, value); }); }
  void set(const std::string& path, std::complex<double> value) { locked([&] { doSet(path, value); }); }
  void set(const std::string& path, const CoreVectorData& value) { locked([&] { doSet(path, value); }); }
  void readNodes(CoreNodeTree& tree) { locked([&] { doReadNodes(tree); }); }
  void readAndCache(const std::string& path) { locked([&] { doReadAndCache(path); }); }
  void selectNextNode(std::string& path, QVValueType_enum& type, uint64_t& count) {
    locked([&] { doSelectNextNode(path, type, count); });
  }
  std::shared_ptr<QvNode> currentNode() { return locked([this] { return doCurrentNode(); }); }
  // The lock covers handing the repository out, not its later use.
  PointerRepository& moduleEventRepository() {
    return locked([this]() -> PointerRepository& { return eventRepository_; });
  }

protected:
  virtual void doExecute() = 0;
  virtual void doTrigger() = 0;
  virtual void doFinish() = 0;
  virtual bool doFinished() = 0;
  virtual double doProgress() = 0;
  virtual void doSubscribe(const std::string& path) = 0;
  virtual void doUnsubscribe(const std::string& path) = 0;
  virtual void doSave(const std::string& fileName) = 0;
  virtual std::vector<std::string> doListNodes(const std::string& path, uint32_t flags) = 0;
  virtual std::string doListNodesJson(const std::string& path, uint32_t flags) = 0;
  virtual CoreNodeTree doGetNodes(const std::string& path) = 0;
  virtual int64_t doGetInt(const std::string& path) = 0;
  virtual double doGetDouble(const std::string& path) = 0;
  virtual std::string doGetString(const std::string& path) = 0;
  virtual CoreVectorData doGetVector(const std::string& path) = 0;
  virtual void doSet(const std::string& path, const std::string& value) = 0;
  virtual void doSet(const std::string& path, int64_t value) = 0;
  virtual void doSet(const std::string& path, double value) = 0;
  virtual void doSet(const std::string& path, std::complex<double> value) = 0;
  virtual void doSet(const std::string& path, const CoreVectorData& value) = 0;
  virtual void doReadNodes(CoreNodeTree& tree) = 0;
  virtual void doReadAndCache(const std::string& path) = 0;
  virtual void doSelectNextNode(std::string& path, QVValueType_enum& type, uint64_t& count) = 0;
  virtual std::shared_ptr<QvNode> doCurrentNode() = 0;

  // Held by every public operation; the worker thread takes it around its own changes.
  std::mutex& apiMutex() noexcept { return apiMutex_; }

private:
  std::mutex apiMutex_;
  PointerRepository eventRepository_;
};

}  // namespace vornak
