#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "modules/common/core_module.hpp"
#include "threading/exception_carrier.hpp"
#include "utils/shared_maker.hpp"

namespace vornak {

class ClientSession;

namespace detail {

// Where the devices of a sweep come from: a node path (its device part or, for a device
// wildcard, every device whose nodes it matches) or a list of serials.
struct DevicesFromPath {
  const std::string& text;
};
struct DevicesFromList {
  const std::string& text;
};
using DeviceSource = std::variant<DevicesFromPath, DevicesFromList>;

// The implementation that sweeps the devices named; QVAPIException for a set of families that
// no implementation sweeps alone.
std::shared_ptr<CoreModule> makeSweeperModule(const std::vector<std::string>& devices, const std::string& name,
                                              threading::ExceptionCarrier& carrier, ClientSession& session,
                                              const std::string& baseDirectory, const std::string& extraString);

}  // namespace detail

// The sweep module that users hold. What a sweep does depends on the instrument family, so
// the module forwards every operation to an implementation chosen once, by the first set of
// "device" (or of a "gridnode" naming a device) or the first subscription. Until then it
// lists its parameters and refuses everything else.
class Sweeper final : public CoreModule, public utils::SharedMaker<Sweeper> {
public:
  // `carrier` and `session` must outlive the module.
  Sweeper(threading::ExceptionCarrier& carrier, ClientSession& session, std::string baseDirectory,
          std::string extraString);
  ~Sweeper() override;

  std::shared_ptr<CoreModule> impl() { return impl_; }
  std::shared_ptr<const CoreModule> impl() const { return impl_; }

  bool hasThrown() const override { return impl_->hasThrown(); }
  bool isStopRequested() const override { return impl_->isStopRequested(); }
  bool isRunning() const override { return impl_->isRunning(); }
  void pre() override;
  void requestEnd() override {
    std::lock_guard lock(implMutex_);
    impl_->requestEnd();
  }

protected:
  void doExecute() override { impl_->execute(); }
  void doTrigger() override { impl_->trigger(); }
  void doFinish() override { impl_->finish(); }
  bool doFinished() override { return impl_->finished(); }
  double doProgress() override { return impl_->progress(); }
  bool doTimestamp(uint64_t& stamp) override { return impl_->timestamp(stamp); }
  void doSubscribe(const std::string& path) override;
  void doUnsubscribe(const std::string& path) override { impl_->unsubscribe(path); }
  std::vector<std::string> doListNodes(const std::string& path, uint32_t flags) override {
    return impl_->listNodes(path, flags);
  }
  std::string doListNodesJson(const std::string& path, uint32_t flags) override {
    return impl_->listNodesJson(path, flags);
  }
  void doSet(const std::string& path, const std::string& value) override;
  void doSet(const std::string& path, int64_t value) override { impl_->set(path, value); }
  // Refuses an infinite "start" or "stop", which the parameter would clamp to the largest
  // double and the sweep then write to the device.
  void doSet(const std::string& path, double value) override;
  void doSet(const std::string& path, std::complex<double> value) override { impl_->set(path, value); }
  void doSet(const std::string& path, const CoreVectorData& value) override { impl_->set(path, value); }
  CoreNodeTree doGetNodes(const std::string& path) override { return impl_->getNodes(path); }
  int64_t doGetInt(const std::string& path) override { return impl_->getInt(path); }
  double doGetDouble(const std::string& path) override { return impl_->getDouble(path); }
  std::complex<double> doGetComplex(const std::string& path) override { return impl_->getComplex(path); }
  std::string doGetString(const std::string& path) override { return impl_->getString(path); }
  CoreVectorData doGetVector(const std::string& path) override { return impl_->getVector(path); }
  void doSave(const std::string& fileName) override { impl_->save(fileName); }
  void doSaveNodes(const CoreNodeTree& tree, const std::string& fileName, const FileFormatProperties& properties,
                   const DeviceType& deviceType) override {
    impl_->saveNodes(tree, fileName, properties, deviceType);
  }
  void doReadNodes(CoreNodeTree& tree) override { impl_->readNodes(tree); }
  void doReadAndCache(const std::string& path) override { impl_->readAndCache(path); }
  void doSelectNextNode(std::string& path, QVValueType_enum& type, uint64_t& count) override {
    impl_->selectNextNode(path, type, count);
  }
  CoreNodeTree::value_type doCurrentEntry() override { return impl_->currentEntry(); }
  PointerRepository& doModuleEventRepository() override { return impl_->moduleEventRepository(); }

private:
  void makeImpl(const detail::DeviceSource& source);

  // Written only under the API mutex (and `implMutex_`), so forwarding under the API mutex
  // reads it without `implMutex_`.
  std::shared_ptr<CoreModule> impl_;
  bool implPending_ = true;
  std::mutex implMutex_;
  threading::ExceptionCarrier& carrier_;
  ClientSession& session_;
  std::string baseDirectory_;
  std::string extraString_;
};

}  // namespace vornak
