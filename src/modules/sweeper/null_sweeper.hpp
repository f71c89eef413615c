#pragma once

#include <memory>
#include <string>
#include <vector>

#include "modules/common/core_module.hpp"
#include "modules/common/module_node_props.hpp"
#include "utils/shared_maker.hpp"

namespace vornak::detail {

// The sweep module before its devices are known: it lists the parameters and refuses every
// other operation, since what a sweep can do depends on the instrument family.
class NullSweeper final : public CoreModule, public utils::SharedMaker<NullSweeper> {
public:
  NullSweeper(const std::string& name, threading::ExceptionHandler& handler) : CoreModule(name, handler) {}

  void pre() override { requestLoopStop(); }

protected:
  void doExecute() override { throwEmptySweeper(); }
  void doTrigger() override { throwEmptySweeper(); }
  void doFinish() override { throwEmptySweeper(); }
  bool doFinished() override { throwEmptySweeper(); }
  double doProgress() override { throwEmptySweeper(); }
  bool doTimestamp(uint64_t&) override { throwEmptySweeper(); }
  void doSubscribe(const std::string&) override { throwEmptySweeper(); }
  void doUnsubscribe(const std::string&) override { throwEmptySweeper(); }
  std::vector<std::string> doListNodes(const std::string& path, uint32_t flags) override;
  std::string doListNodesJson(const std::string& path, uint32_t flags) override;
  void doSet(const std::string&, const std::string&) override { throwEmptySweeper(); }
  void doSet(const std::string&, int64_t) override { throwEmptySweeper(); }
  void doSet(const std::string&, double) override { throwEmptySweeper(); }
  void doSet(const std::string&, std::complex<double>) override { throwEmptySweeper(); }
  void doSet(const std::string&, const CoreVectorData&) override { throwEmptySweeper(); }
  CoreNodeTree doGetNodes(const std::string&) override { throwEmptySweeper(); }
  int64_t doGetInt(const std::string&) override { throwEmptySweeper(); }
  double doGetDouble(const std::string&) override { throwEmptySweeper(); }
  std::complex<double> doGetComplex(const std::string&) override { throwEmptySweeper(); }
  std::string doGetString(const std::string&) override { throwEmptySweeper(); }
  CoreVectorData doGetVector(const std::string&) override { throwEmptySweeper(); }
  void doSave(const std::string&) override { throwEmptySweeper(); }
  void doSaveNodes(const CoreNodeTree&, const std::string&, const FileFormatProperties&, const DeviceType&) override {
    throwEmptySweeper();
  }
  void doReadNodes(CoreNodeTree&) override { throwEmptySweeper(); }
  void doReadAndCache(const std::string&) override { throwEmptySweeper(); }
  void doSelectNextNode(std::string&, QVValueType_enum&, uint64_t&) override { throwEmptySweeper(); }
  CoreNodeTree::value_type doCurrentEntry() override { throwEmptySweeper(); }
  PointerRepository& doModuleEventRepository() override { throwEmptySweeper(); }

private:
  [[noreturn]] static void throwEmptySweeper();
  const ModuleNodeProps& nodeProps();

  std::unique_ptr<ModuleNodeProps> nodeProps_;
};

}  // namespace vornak::detail
