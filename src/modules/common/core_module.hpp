#pragma once

#include <complex>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "modules/common/pointer_repository.hpp"
#include "device/types/device_type.hpp"
#include "qvInterface/qvCore/nodes/FileFormatProperties.hpp"
#include "qvInterface/qvCore/files/hdf5/HDF5Loader.hpp"
#include "qvInterface/qvCore/nodes/CoreNodeTree.hpp"
#include "qvInterface/qvCore/nodes/QvNode.hpp"
#include "qvInterface/qvCore/waves/CoreVectorData.hpp"
#include "qvTypes.h"
#include "threading/runnable.hpp"

namespace vornak {

// The public face of a measurement module. Each operation holds the module's API mutex while
// the module's implementation runs, so callers never meet the worker thread half-way through
// a change. The mutex is recursive: implementations call public operations of their own
// module (a getter reads through getNodes, a save sets its own save parameters).
class CoreModule : public threading::Runnable {
  template <class F>
  decltype(auto) locked(F&& f) {
    std::lock_guard lock(apiMutex_);
    return f();
  }

public:
  static constexpr std::chrono::milliseconds joinTimeout{10000};

  CoreModule(std::string name, threading::ExceptionHandler& handler)
      : threading::Runnable(std::move(name), handler, joinTimeout) {}

  // The first step of the module's end, which never waits: from here on the module does no more
  // of its work (it measures nothing and writes nothing to a device), its threads' waits for the
  // server end within a stop-check slice, and what callers asked of it before (queued writes, a
  // save) is still served. `requestStop`, then `stop`, complete the end. Any thread may call it,
  // without the API mutex, while another thread is inside a call of the module.
  virtual void requestEnd() {}

  void execute() { locked([this] { doExecute(); }); }
  void trigger() { locked([this] { doTrigger(); }); }
  void finish() { locked([this] { doFinish(); }); }
  bool finished() {
    return locked([this] {
      raiseReported();
      return doFinished();
    });
  }
  double progress() {
    return locked([this] {
      raiseReported();
      return doProgress();
    });
  }
  bool timestamp(uint64_t& stamp) { return locked([&] { return doTimestamp(stamp); }); }
  void subscribe(const std::string& path) { locked([&] { doSubscribe(path); }); }
  void unsubscribe(const std::string& path) { locked([&] { doUnsubscribe(path); }); }
  void save(const std::string& fileName) { locked([&] { doSave(fileName); }); }
  void saveNodes(const CoreNodeTree& tree, const std::string& fileName, const FileFormatProperties& properties,
                 const DeviceType& deviceType) {
    locked([&] { doSaveNodes(tree, fileName, properties, deviceType); });
  }
  std::vector<std::string> listNodes(const std::string& path, uint32_t flags) {
    return locked([&] { return doListNodes(path, flags); });
  }
  std::string listNodesJson(const std::string& path, uint32_t flags) {
    return locked([&] { return doListNodesJson(path, flags); });
  }
  CoreNodeTree getNodes(const std::string& path) { return locked([&] { return doGetNodes(path); }); }
  int64_t getInt(const std::string& path) { return locked([&] { return doGetInt(path); }); }
  double getDouble(const std::string& path) { return locked([&] { return doGetDouble(path); }); }
  std::complex<double> getComplex(const std::string& path) { return locked([&] { return doGetComplex(path); }); }
  std::string getString(const std::string& path) { return locked([&] { return doGetString(path); }); }
  CoreVectorData getVector(const std::string& path) { return locked([&] { return doGetVector(path); }); }
  void set(const std::string& path, const std::string& value) { locked([&] { doSet(path, value); }); }
  void set(const std::string& path, int64_t value) { locked([&] { doSet(path, value); }); }
  void set(const std::string& path, double value) { locked([&] { doSet(path, value); }); }
  void set(const std::string& path, std::complex<double> value) { locked([&] { doSet(path, value); }); }
  void set(const std::string& path, const CoreVectorData& value) { locked([&] { doSet(path, value); }); }
  void readNodes(CoreNodeTree& tree) { locked([&] { doReadNodes(tree); }); }
  // Loads module results saved as an HDF5 file into `tree` (see loadHDF5file).
  std::vector<std::string> loadIntoNodes(CoreNodeTree& tree, const std::string& fileName, uint64_t timestampBase,
                                         const std::string& moduleName, const std::string& device,
                                         const DeviceType& deviceType) {
    return locked([&] { return loadHDF5file(tree, fileName, timestampBase, moduleName, device, deviceType); });
  }
  void readAndCache(const std::string& path) { locked([&] { doReadAndCache(path); }); }
  void selectNextNode(std::string& path, QVValueType_enum& type, uint64_t& count) {
    locked([&] { doSelectNextNode(path, type, count); });
  }
  // The read-result entry (path and node) the iteration stands on.
  CoreNodeTree::value_type currentEntry() { return locked([this] { return doCurrentEntry(); }); }
  std::shared_ptr<QvNode> currentNode() { return currentEntry().second; }
  // The lock covers handing the repository out, not its later use.
  PointerRepository& moduleEventRepository() {
    return locked([this]() -> PointerRepository& { return doModuleEventRepository(); });
  }

protected:
  // Raises, once, a failure of the module found off the caller's thread, so that a caller who
  // only watches `finished` or `progress` meets it too.
  virtual void raiseReported() {}
  virtual void doExecute() = 0;
  virtual void doTrigger() = 0;
  virtual void doFinish() = 0;
  virtual bool doFinished() = 0;
  virtual double doProgress() = 0;
  virtual bool doTimestamp(uint64_t& stamp) = 0;
  virtual void doSubscribe(const std::string& path) = 0;
  virtual void doUnsubscribe(const std::string& path) = 0;
  virtual std::vector<std::string> doListNodes(const std::string& path, uint32_t flags) = 0;
  virtual std::string doListNodesJson(const std::string& path, uint32_t flags) = 0;
  virtual void doSet(const std::string& path, const std::string& value) = 0;
  virtual void doSet(const std::string& path, int64_t value) = 0;
  virtual void doSet(const std::string& path, double value) = 0;
  virtual void doSet(const std::string& path, std::complex<double> value) = 0;
  virtual void doSet(const std::string& path, const CoreVectorData& value) = 0;
  virtual CoreNodeTree doGetNodes(const std::string& path) = 0;
  virtual int64_t doGetInt(const std::string& path) = 0;
  virtual double doGetDouble(const std::string& path) = 0;
  virtual std::complex<double> doGetComplex(const std::string& path) = 0;
  virtual std::string doGetString(const std::string& path) = 0;
  virtual CoreVectorData doGetVector(const std::string& path) = 0;
  virtual void doSave(const std::string& fileName) = 0;
  virtual void doSaveNodes(const CoreNodeTree& tree, const std::string& fileName,
                           const FileFormatProperties& properties, const DeviceType& deviceType) = 0;
  virtual void doReadNodes(CoreNodeTree& tree) = 0;
  virtual void doReadAndCache(const std::string& path) = 0;
  virtual void doSelectNextNode(std::string& path, QVValueType_enum& type, uint64_t& count) = 0;
  virtual CoreNodeTree::value_type doCurrentEntry() = 0;
  virtual PointerRepository& doModuleEventRepository() = 0;

private:
  std::recursive_mutex apiMutex_;
};

}  // namespace vornak
